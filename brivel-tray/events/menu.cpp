/*
 * Builds the tray menu from a configuration and carries out its entries' actions. Refresh loads
 * the icon and asks the windows for each entry. It fills a Table that maps window entry IDs to
 * configured items, then publishes the table whole under mu_ with a new generation. Clicks arrive
 * as MenuCommands on the queue. The menu task handles them one at a time, and RunMenuCommand looks
 * each one up in the table current at that moment. Address entries get their query extended by
 * buildURL from the account, the latest poll values and a chat token.
 */
#include "brivel-tray/events/menu.h"

#include "brivel-tray/network/transaction.h"
#include "common/protocol/url.h"

namespace brivel::tray {
namespace {

constexpr std::string_view kOsParameter = "OS";
constexpr std::string_view kOsWindows = "windows";

// A missing parameter and an empty one both give the empty string.
std::string Parameter(const model::MenuItem& item, std::string_view key) {
  const std::string* value = item.FindParameter(key);
  return value ? *value : std::string();
}

}  // namespace

// AddEntries also calls this for submenus, so a "Create Ticket" entry at any depth sets the
// tickets, and the last one in order wins. With no such entry, `tickets` keeps what the caller
// passed in.
void filterMenuItems(const std::vector<model::MenuItem>& items, bool chatAvailable, TicketSettings& tickets,
                     const std::function<void(const model::MenuItem&)>& add) {
  for (const model::MenuItem& item : items) {
    // An entry without "OS" is always shown. Any other value, including "Windows" with a capital
    // letter, hides it.
    if (const std::string* os = item.FindParameter(kOsParameter); os && *os != kOsWindows) continue;
    if (item.Title == kHelpDeskChatTitle && !chatAvailable) continue;
    if (item.Title == kCreateTicketTitle && item.Parameters) {
      tickets.helpDeskTicket = Parameter(item, "HelpDeskChatTicket") == "true";
      tickets.keyword = Parameter(item, "Keyword");
    }
    add(item);
  }
}

std::string buildURL(const std::optional<model::StringMap>& parameters, const UrlValues& values,
                     const logger::Log& log) {
  const std::string txid = GetTransactionID();
  const std::string* text = model::FindValue(parameters, "URL");
  // A missing "URL" gives an empty result with no log line. Only a URL that fails to parse is
  // logged.
  if (!text) return {};
  auto url = protocol::ParseUrl(*text);
  if (!url) {
    log.Error(txid, "BuildURLFailed", "error in parsing url %+v", url.error());
    return {};
  }
  const std::string* userData = model::FindValue(parameters, "UserData");
  // Without "UserData" the configured text is returned as written, not re-encoded.
  if (!userData || userData->empty()) return *text;

  // A query that does not read whole keeps what did.
  protocol::QueryValues query = url->Query();
  std::string_view names = *userData;
  // Splits on commas. For example, "userName,five9" adds userName, then data and auth. An unknown
  // or empty name, such as one from ",," or one with surrounding spaces, adds nothing.
  for (;;) {
    const std::size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    if (name == "userName") {
      query.Add("userName", values.account);
    } else if (name == "endpointID") {
      query.Add("endpointID", values.endpointID);
    } else if (name == "five9") {
      // An empty chatToken function counts as a failure. In either case neither "data" nor "auth"
      // is added, and the address is still built.
      if (auto token = values.chatToken ? values.chatToken() : base::Result<std::string>(base::Fail("no chat token"))) {
        query.Add("data", *token);
        query.Add("auth", values.chatAuth);
      } else {
        log.Warn(txid, "the chat token cannot be made, the address goes without it: %v", token.error());
      }
    }
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  url->raw_query = protocol::EncodeQuery(query);
  return url->String();
}

Menu::Menu(TrayWindows& windows, const Resources& resources, PollValues& values, OutgoingQueue outgoing,
           Quitter& quitter, const ChatKey& chatKey, std::string account, SystemActions actions,
           const base::TimeSource& clock, const logger::Log& log, MenuQueue queue)
    : windows_(windows),
      resources_(resources),
      values_(values),
      outgoing_(std::move(outgoing)),
      quitter_(quitter),
      chatKey_(chatKey),
      account_(std::move(account)),
      actions_(std::move(actions)),
      clock_(clock),
      log_(log),
      queue_(queue ? std::move(queue) : base::MakeChannel<MenuCommand>(kMenuQueueCapacity)) {}

Menu::~Menu() {
  // Closing the queue lets the task's Receive loop end, so the join can return. The join keeps the
  // task from outliving the members it uses.
  queue_->Close();
  if (task_.joinable()) task_.join();
}

void Menu::StartMenuTask() {
  // A second call does nothing while the task exists.
  if (task_.joinable()) return;
  task_ = std::jthread([this] {
    while (auto command = queue_->Receive()) RunMenuCommand(*command);
  });
}

bool Menu::RememberedHiddenMode() const {
  // Refresh writes this from another task, hence the lock.
  std::lock_guard lock(mu_);
  return hiddenMode_;
}

void Menu::RememberHiddenMode(bool hidden) {
  std::lock_guard lock(mu_);
  hiddenMode_ = hidden;
}

TicketSettings Menu::Tickets() const {
  std::lock_guard lock(mu_);
  return tickets_;
}

std::shared_ptr<const Menu::Table> Menu::CurrentTable() const {
  std::lock_guard lock(mu_);
  // The caller keeps the table as it was: a later Refresh replaces table_, but this pointer keeps
  // the old table alive.
  return table_;
}

UrlValues Menu::CurrentUrlValues() const {
  UrlValues values{account_, values_.EndpointID(), values_.ChatAuth(), {}};
  // The token is made only when called, so its timestamp is the moment the address is built. It
  // captures this, so the Menu must outlive any use of the returned values.
  values.chatToken = [this, endpointID = values.endpointID] {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch());
    return chatKey_.Encode(
        model::Five9Data{.Timestamp = now.count(), .EndpointID = endpointID, .OsUserName = account_});
  };
  return values;
}

bool Menu::LoadIcon(const std::string& iconName) {
  const std::string txid = GetTransactionID();
  // An empty name, a file that cannot be found, or an image that fails to load each fall back to
  // the default icon. The result says whether either icon loaded.
  if (!iconName.empty()) {
    auto path = resources_.FindResourceFile(iconName);
    if (!path) {
      log_.Error(txid, "FindResourceFiledFailed", "finding custom icon file failed with err : %+v", path.error());
    } else {
      log_.Info(txid, "loading custom icon from path : %s", base::PathToUtf8(*path));
      auto loaded = windows_.LoadIcon(*path);
      if (loaded) return true;
      log_.Error(txid, "LoadIconFailed", "loading custom icon %s failed: %+v", base::PathToUtf8(*path),
                 loaded.error());
    }
  }
  log_.Info(txid, "default icon name : %s", iconName);
  auto path = resources_.FindResourceFile(kDefaultIconName);
  if (!path) {
    log_.Error(txid, "FindResourceFiledFailed", "finding default icon file failed with err : %+v", path.error());
    return false;
  }
  log_.Info(txid, "loading default icon from path : %s", base::PathToUtf8(*path));
  auto loaded = windows_.LoadIcon(*path);
  if (!loaded) {
    log_.Error(txid, "LoadIconFailed", "loading default icon %s failed: %+v", base::PathToUtf8(*path),
               loaded.error());
  }
  return loaded.has_value();
}

void Menu::Refresh(const model::Configuration& config) {
  const std::string txid = GetTransactionID();
  const std::string iconName = getIconFileName(config.IconFile);
  log_.Info(txid, "config icon file name %s", iconName);
  windows_.LoadRebootNotificationIcon(config);
  const bool iconLoaded = LoadIcon(iconName);

  // The new table is built outside the lock and published only once complete, so a click sees
  // either the old menu or the whole new one.
  auto table = std::make_shared<Table>();
  TicketSettings tickets;
  {
    std::lock_guard lock(mu_);
    hiddenMode_ = config.HiddenMode;
    // The generation is taken under the lock and given to CleanMenu. Clicks on the menu being
    // replaced then carry an older number, and RunMenuCommand drops them.
    table->generation = ++generation_;
    // Starts from the previous settings, which change only when the configuration has a "Create
    // Ticket" entry with parameters.
    tickets = tickets_;
  }
  windows_.SetHiddenMode(config.HiddenMode);
  windows_.CleanMenu(table->generation);
  if (iconLoaded) {
    log_.Info(txid, "applying brivel icon");
    windows_.ApplyIcon();
  }
  // In hidden mode the tooltip is left as it was; the title is set either way.
  if (!config.HiddenMode) windows_.SetTooltip(config.IconTooltip);
  windows_.SetTitle(config.IconTooltip);

  // The built-in entries are asked for before the configured ones.
  AddBuiltIns(config, *table);
  table->contactDetailsLines = config.ContactDetails;
  AddEntries(kTopMenu, config.Menu, true, *table, tickets);

  std::lock_guard lock(mu_);
  table_ = std::move(table);
  tickets_ = std::move(tickets);
}

void Menu::ShowIcon(const model::Configuration& config) {
  // The image and tooltip go into the icon before it is added, so that it
  // never shows without them.
  if (LoadIcon(getIconFileName(config.IconFile))) windows_.ApplyIcon();
  windows_.SetTooltip(config.IconTooltip);
  windows_.SetHiddenMode(false);
}

void Menu::AddBuiltIns(const model::Configuration& config, Table& table) {
  // The title doubles as the tooltip. On failure the ID keeps its kNoContactDetails or
  // kNoSystemInformation value.
  const auto add = [&](std::string_view title, int& id) {
    auto added = windows_.AddMenuItem(kTopMenu, std::string(title), std::string(title));
    if (added) {
      id = *added;
    } else {
      log_.Error(GetTransactionID(), "AddMenuItemFailed", "adding menu entry %s failed: %v", title, added.error());
    }
  };
  if (!config.ContactDetails.empty()) add(kContactDetailsTitle, table.contactDetails);
  if (config.ShowSystemInformation) add(kSystemInformationTitle, table.systemInformation);
}

void Menu::AddEntries(MenuHandle parent, const std::vector<model::MenuItem>& items, bool topLevel, Table& table,
                      TicketSettings& tickets) {
  // Only plain entries go into table.items, keyed by the ID the window returned; submenus and
  // top-level separators have no action. A failed submenu skips its children, and any failure is
  // logged without stopping the rest.
  filterMenuItems(items, values_.ChatAvailable(), tickets, [&](const model::MenuItem& item) {
    base::Result<void> added;
    if (item.Action == model::kActionSubmenu) {
      auto submenu = windows_.AddMenu(parent, item.Title, item.Tooltip);
      if (submenu) {
        AddEntries(*submenu, item.Menu, false, table, tickets);
      } else {
        added = base::Fail(submenu.error());
      }
    } else if (item.Action == model::kActionSeparator && topLevel) {
      added = windows_.AddSeparator(parent);
    } else {
      // Inside a submenu a separator is an entry with its title, which does nothing.
      auto id = windows_.AddMenuItem(parent, item.Title, item.Tooltip);
      if (id) {
        table.items[*id] = item;
      } else {
        added = base::Fail(id.error());
      }
    }
    if (!added) {
      log_.Error(GetTransactionID(), "AddMenuItemFailed", "adding menu entry %s failed: %v", item.Title,
                 added.error());
    }
  });
}

void Menu::RunMenuCommand(const MenuCommand& command) {
  const std::shared_ptr<const Table> table = CurrentTable();
  // For example, a click made on generation 3 that arrives after generation 4 was published is
  // dropped here.
  if (command.Generation != table->generation) {
    // The menu was rebuilt while it was open: its numbers now name other entries.
    log_.Info(GetTransactionID(), "ignoring entry %d of a menu that has since been rebuilt", command.ID);
    return;
  }
  // The built-in IDs are checked before the configured items.
  if (command.ID == table->contactDetails) {
    windows_.ShowListView({std::string(kContactDetailsTitle), std::string(kContactDetailsHeader),
                           table->contactDetailsLines, kListValueColour});
    return;
  }
  if (command.ID == table->systemInformation) {
    windows_.ShowListView({std::string(kSystemInformationTitle), std::string(kSystemInformationTitle),
                           windows_.BuildSystemInfo(), kListValueColour});
    return;
  }
  const auto it = table->items.find(command.ID);
  // An ID that is not in the table runs a default-constructed entry.
  ExecMenuCommand(it == table->items.end() ? model::MenuItem() : it->second);
}

void Menu::ExecMenuCommand(const model::MenuItem& item) {
  const std::string txid = GetTransactionID();
  // The Action is compared with each known action in turn; one that matches none of them does
  // nothing.
  if (item.Action == model::kActionRun) {
    const std::string program = Parameter(item, "Command");
    if (auto ran = actions_.runCommand(program); !ran) {
      log_.Warn(txid, "running %s failed: %v", program, ran.error());
    }
  } else if (item.Action == model::kActionQuit) {
    quitter_.Quit();
  } else if (item.Action == model::kActionTask) {
    (void)outgoing_->Send(model::UIEvent{.Name = std::string(kTaskEvent), .Parameters = item.Parameters});
  } else if (item.Action == model::kActionText) {
    windows_.ShowCustomMessage(Parameter(item, "Caption"), Parameter(item, "Title"), Parameter(item, "Text"));
  } else if (item.Action == model::kActionTicket) {
    windows_.ShowTicketWindow();
  } else if (item.Action == model::kActionOpenUrl) {
    const std::string url = buildURL(item.Parameters, CurrentUrlValues(), log_);
    // buildURL has already logged a parse failure, and an empty result opens nothing.
    if (url.empty()) return;
    // The built address may carry the chat credentials: the log names the
    // configured address only.
    const std::string configured = Parameter(item, "URL");
    // The check applies to the built address, after the query parameters were added.
    if (!IsOpenableAddress(url)) {
      log_.Error(txid, "OpenUrlRefused", "not opening %s: files and paths are opened by \"Run\", not as addresses",
                 configured);
      return;
    }
    if (auto opened = actions_.openUrl(url); !opened) {
      log_.Warn(txid, "opening %s failed: %v", configured, opened.error());
    }
  }
}

}  // namespace brivel::tray
