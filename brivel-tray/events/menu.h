// The tray's menu: built from the configuration, with the commands behind
// its entries. Refresh also applies the configuration's icon, tooltip and
// hidden mode.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brivel-tray/config/chat_token.h"
#include "brivel-tray/config/resources.h"
#include "brivel-tray/events/quit.h"
#include "brivel-tray/events/system_actions.h"
#include "brivel-tray/events/tray_windows.h"
#include "brivel-tray/network/client.h"
#include "brivel-tray/network/poll_values.h"
#include "common/base/channel.h"
#include "common/base/time.h"
#include "common/logger/logger.h"
#include "model/tray_config.h"

namespace brivel::tray {

inline constexpr std::string_view kContactDetailsTitle = "Contact details";
inline constexpr std::string_view kContactDetailsHeader = "Contact info";
inline constexpr std::string_view kSystemInformationTitle = "System information";
inline constexpr std::string_view kHelpDeskChatTitle = "Help Desk Chat";
inline constexpr std::string_view kCreateTicketTitle = "Create Ticket";
inline constexpr std::string_view kDefaultIconName = "default_icon.png";
inline constexpr std::uint32_t kListValueColour = 0x666666;
inline constexpr std::string_view kTaskEvent = "Task";
// Identifiers of the built-in entries while the menu has none.
inline constexpr int kNoContactDetails = -1;
inline constexpr int kNoSystemInformation = -2;

// Clicks travel from the window thread to the menu task. The window thread
// must never wait for a task that may be calling into the windows, so the
// queue buffers; the task still carries out one command at a time, in order.
using MenuQueue = std::shared_ptr<base::Channel<MenuCommand>>;
inline constexpr std::size_t kMenuQueueCapacity = 64;

// What the "Create Ticket" entry says about tickets.
struct TicketSettings {
  bool helpDeskTicket = false;  // its "HelpDeskChatTicket" is exactly "true"
  std::string keyword;          // its "Keyword"
};

// Calls `add` for each entry that is shown, in list order: "OS" must be
// exactly "windows" when present, "Help Desk Chat" needs the chat, and a
// "Create Ticket" entry with parameters sets the ticket settings.
void filterMenuItems(const std::vector<model::MenuItem>& items, bool chatAvailable, TicketSettings& tickets,
                     const std::function<void(const model::MenuItem&)>& add);

// What an address may be given besides its own text.
struct UrlValues {
  std::string account;     // "DOMAIN\user"
  std::string endpointID;  // from the latest poll reply
  std::string chatAuth;    // from the latest poll reply
  // The chat token for the current moment; an error when it cannot be made.
  std::function<base::Result<std::string>()> chatToken;
};

// The address an "OpenUrl" entry opens: its "URL" with the query
// parameters that "UserData" lists ("userName", "endpointID", "five9")
// added and the query re-encoded in name order. Empty when there is no
// "URL" or it does not parse (logged).
[[nodiscard]] std::string buildURL(const std::optional<model::StringMap>& parameters, const UrlValues& values,
                                   const logger::Log& log);

class Menu {
 public:
  Menu(TrayWindows& windows, const Resources& resources, PollValues& values, OutgoingQueue outgoing,
       Quitter& quitter, const ChatKey& chatKey, std::string account, SystemActions actions,
       const base::TimeSource& clock, const logger::Log& log, MenuQueue queue = nullptr);
  // Stops the menu task; a command in progress finishes first.
  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  // Applies a configuration: icon, hidden mode, tooltip, title and the
  // whole menu. Called at start and for each new configuration, by one task
  // at a time.
  void Refresh(const model::Configuration& config);
  // Only the icon, with its image and tooltip, and no menu: for a copy
  // that shows a notice from it before it ends.
  void ShowIcon(const model::Configuration& config);

  // Where the window puts the clicks (the one given, when the window was
  // made first); the menu task reads it.
  [[nodiscard]] const MenuQueue& Queue() const { return queue_; }
  void StartMenuTask();

  // What the menu task does for one click.
  void RunMenuCommand(const MenuCommand& command);
  // Carries out a configured entry's action.
  void ExecMenuCommand(const model::MenuItem& item);

  // Hidden mode as last applied; true until the first refresh.
  [[nodiscard]] bool RememberedHiddenMode() const;
  void RememberHiddenMode(bool hidden);
  [[nodiscard]] TicketSettings Tickets() const;
  [[nodiscard]] UrlValues CurrentUrlValues() const;

 private:
  // The menu as built by one refresh, published whole once complete.
  struct Table {
    std::uint64_t generation = 0;
    std::map<int, model::MenuItem> items;
    int contactDetails = kNoContactDetails;
    int systemInformation = kNoSystemInformation;
    std::vector<model::KeyValue> contactDetailsLines;
  };

  [[nodiscard]] bool LoadIcon(const std::string& iconName);
  void AddBuiltIns(const model::Configuration& config, Table& table);
  void AddEntries(MenuHandle parent, const std::vector<model::MenuItem>& items, bool topLevel, Table& table,
                  TicketSettings& tickets);
  [[nodiscard]] std::shared_ptr<const Table> CurrentTable() const;

  TrayWindows& windows_;
  const Resources& resources_;
  PollValues& values_;
  OutgoingQueue outgoing_;
  Quitter& quitter_;
  const ChatKey& chatKey_;
  const std::string account_;
  const SystemActions actions_;
  const base::TimeSource& clock_;
  const logger::Log log_;
  MenuQueue queue_;

  mutable std::mutex mu_;  // guards table_, tickets_, hiddenMode_ and generation_
  std::shared_ptr<const Table> table_ = std::make_shared<const Table>();
  TicketSettings tickets_;
  bool hiddenMode_ = true;
  std::uint64_t generation_ = 0;

  std::jthread task_;  // last: it uses everything above
};

}  // namespace brivel::tray
