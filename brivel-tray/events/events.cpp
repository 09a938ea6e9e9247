#include "brivel-tray/events/events.h"

#include <algorithm>
#include <charconv>

#include "brivel-tray/network/transaction.h"

namespace brivel::tray {
namespace {

std::string ParameterOr(const model::UIEvent& event, std::string_view key, std::string_view fallback = {}) {
  const std::string* value = event.FindParameter(key);
  return value && !value->empty() ? *value : std::string(fallback);
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// Only messages meant for the history are listed there; a "task" message
// pops up and is gone.
bool IsListedMessage(const model::UIEvent& event) {
  if (event.Name != model::kEventMessage) return false;
  const std::string* icon = event.FindParameter("icon");
  return icon && (*icon == kIconMessage || *icon == kIconWarning);
}

// A decimal integer, whole text, with an optional sign.
std::optional<std::int64_t> ParseInt64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

bool buildRequiresReply(const std::optional<model::StringMap>& parameters) {
  const std::string* value = model::FindValue(parameters, "requiresReply");
  if (!value) return false;
  for (const std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (*value == yes) return true;
  }
  return false;
}

std::vector<std::string> buildReplyOptions(const std::optional<model::StringMap>& parameters) {
  if (const std::string* options = model::FindValue(parameters, "replyOptions2")) return Split(*options, '~');
  if (const std::string* options = model::FindValue(parameters, "replyOptions")) return Split(*options, ',');
  return {};
}

EventProcessor::EventProcessor(TrayWindows& windows, Menu& menu, Quitter& quitter, PollValues& values,
                               OutgoingQueue outgoing, const Resources& resources,
                               std::string account, SystemActions actions, const base::TimeSource& clock,
                               const logger::Log& log, EventOptions options)
    : windows_(windows),
      menu_(menu),
      quitter_(quitter),
      values_(values),
      outgoing_(std::move(outgoing)),
      resources_(resources),
      account_(std::move(account)),
      actions_(std::move(actions)),
      clock_(clock),
      log_(log),
      options_(std::move(options)),
      handlerQueue_(base::MakeChannel<model::UIEvent>(kMessageHandlerQueueCapacity)),
      popover_(options_.popover ? options_.popover : base::MakeChannel<MessageParams>(kPopoverQueueCapacity)),
      timer_(log, options_.timerExtension) {}

EventProcessor::~EventProcessor() {
  handlerQueue_->Close();
  popover_->Close();
  slot_.Close();
  if (handlerTask_.joinable()) handlerTask_.join();
  if (popoverTask_.joinable()) popoverTask_.join();
}

void EventProcessor::StartMessageHandler() {
  if (!handlerTask_.joinable()) handlerTask_ = std::jthread([this] { messageHandler(); });
}

void EventProcessor::StartPopoverTask() {
  if (popoverTask_.joinable()) return;
  popoverTask_ = std::jthread([this] {
    while (auto params = popover_->Receive()) HandlePopover(*params);
  });
}

void EventProcessor::ProcessEvents(std::vector<model::UIEvent> events, std::optional<model::UIEvent> extra) {
  if (extra) processEvent(*extra);
  bool changed = forceUpdate_.exchange(false);
  std::vector<MessageListItem> history;
  std::map<std::int64_t, bool> known;
  for (const model::UIEvent& event : events) {
    if (event.IsNew) processEvent(event);
    const bool listed = IsListedMessage(event);
    if (listed) {
      MessageListItem item{.ID = ParameterOr(event, "id"),
                           .RequiresReply = buildRequiresReply(event.Parameters),
                           .ReplyOptions = buildReplyOptions(event.Parameters),
                           .Text = ParameterOr(event, "text"),
                           .Icon = ParameterOr(event, "icon"),
                           .Date = event.Date};
      if (const std::string* reply = model::FindValue(event.Replies, account_)) {
        item.ReplyText = *reply;
        item.ReplySent = *reply != kReadMark;
      }
      history.push_back(std::move(item));
      const auto before = known_.find(event.Date);
      if (before == known_.end() || !before->second) changed = true;
    }
    // Dates are the queue's keys. Should a reply give one to two events
    // all the same, the date stays listed while any of them is, so that
    // the listed message's going is still noticed.
    known[event.Date] = known[event.Date] || listed;
  }
  for (const auto& [date, listed] : known_) {
    if (listed && !known.contains(date)) changed = true;
  }
  if (changed) windows_.SetMessageList(std::move(history));
  known_ = std::move(known);
}

void EventProcessor::processEvent(const model::UIEvent& event) {
  if (options_.eventPause.count() > 0) std::this_thread::sleep_for(options_.eventPause);
  const std::string txid = GetTransactionID();
  log_.Info(txid, "processEvent event %+v", event);
  if (event.Name == model::kEventMessage) {
    (void)handlerQueue_->Send(event);
  } else if (event.Name == kEventRestart) {
    restartApp();
  } else if (event.Name == model::kEventRefreshConfig) {
    RefreshConfig();
  } else if (event.Name == model::kEventClose) {
    timer_.StopGlobalTimer(txid);
    HidePopups();
  }
}

void EventProcessor::RefreshConfig() {
  const std::string txid = GetTransactionID();
  auto config = loadConfiguration(resources_.UserFolder(), resources_.ConfigurationPath(), options_.fetch, log_);
  if (!config) {
    log_.Error(txid, "LoadConfigurationFailed", "error in loading refreshConfig event %+v", config.error());
    quitter_.Quit();
    return;
  }
  const bool wasHidden = menu_.RememberedHiddenMode();
  menu_.RememberHiddenMode(config->HiddenMode);
  if (config->HiddenMode) {
    log_.Info(txid, "brivel policy disabled");
    windows_.SetHiddenMode(true);
    windows_.LoadRebootNotificationIcon(*config);
  } else if (wasHidden) {
    // Coming back from hidden mode takes a fresh start, icon and menu included.
    log_.Info(txid, "brivel policy enabled, brivel tray getting restarted");
    restartApp();
  } else {
    log_.Info(txid, "refresh brivel tray config : %+v", *config);
    menu_.Refresh(*config);
  }
}

void EventProcessor::HidePopups() {
  slot_.EndAny([this] { windows_.MessageBoxClose(); });
}

bool EventProcessor::HidePopup(const std::string& messageID) {
  return slot_.End(messageID, [this] { windows_.MessageBoxClose(); });
}

void EventProcessor::PopupDismissed(const std::string& messageID) {
  // The expiry stops in the same step, so that it can never belong to the
  // popup that comes next.
  (void)slot_.End(messageID, [this, &messageID] {
    timer_.StopGlobalTimer(messageID);
    windows_.MessageBoxClose();
  });
}

void EventProcessor::messageHandler() {
  while (auto event = handlerQueue_->Receive()) {
    const std::string id = ParameterOr(*event, "id");
    log_.Info(id, "messageHandler event %+v", *event);
    if (!slot_.Take(id)) return;
    ShowMessage(*event);
  }
}

void EventProcessor::ShowMessage(const model::UIEvent& event) {
  // The message's identifier serves as the transaction of its popup's lines.
  const std::string txid = ParameterOr(event, "id");
  bool expires = false;
  // A "ValidTo" that is not a decimal number says nothing about expiry.
  if (const std::string* validTo = event.FindParameter("ValidTo")) {
    if (const std::optional<std::int64_t> until = ParseInt64(*validTo)) {
      const std::int64_t now =
          std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
      if (*until < now) {
        (void)slot_.End(txid, {});
        return;
      }
      const std::int64_t longest = std::chrono::duration_cast<std::chrono::seconds>(kTimerLongest).count();
      const std::chrono::seconds remaining(std::min(*until - now, longest));
      // Armed before the popup shows, so that an expiry can never miss it.
      timer_.SetGlobalTimer(txid, remaining, [this, txid]() -> base::Result<void> {
        (void)HidePopup(txid);
        return {};
      });
      expires = true;
    }
  }
  MessageBoxRequest request{.Icon = ParameterOr(event, "icon", kIconMessage),
                            .Title = ParameterOr(event, "title", kDefaultPopupTitle),
                            .Text = ParameterOr(event, "text"),
                            .RequiresReply = buildRequiresReply(event.Parameters),
                            .ReplyOptions = buildReplyOptions(event.Parameters),
                            .MessageID = txid};
  if (auto shown = windows_.MessageBoxShow(request); !shown) {
    // The code is the line's own words; the error's text is the message,
    // passed as an argument so that a '%' in it is printed, not read.
    log_.Error(txid, "messageHandler MessageBoxShow failed with error %s", "%s", shown.error().Text());
    (void)slot_.End(txid, [this, txid, expires] {
      if (expires) timer_.StopGlobalTimer(txid);
    });
    return;
  }
  // Ended while it was being put up (an expiry due at once, a "close"): the
  // hide may have reached the window before the show did.
  if (!slot_.HeldFor(txid)) windows_.MessageBoxClose();
}

void EventProcessor::Send(model::UIEvent event) { (void)outgoing_->Send(std::move(event)); }

void EventProcessor::HandlePopover(const MessageParams& params) {
  log_.Info(kPollTransactionID, "popoverCh %+v", params);
  timer_.StopGlobalTimer(kPollTransactionID);
  const auto messageRC = [&] {
    return model::UIEvent{.Name = std::string(model::kEventMessageRC),
                          .Parameters = model::StringMap{{"MessageId", params.MessageID},
                                                         {"UserName", account_},
                                                         {"RC", params.ReplyText}}};
  };
  switch (params.Action) {
    case MessageType::MessageTypeReply: {
      const auto previous = replies_.find(params.MessageID);
      const bool answered = previous != replies_.end() && previous->second != kReadMark;
      // One real answer per message, after any number of read marks; a read
      // mark after the answer must not make room for a second answer.
      if (!answered) {
        replies_[params.MessageID] = params.ReplyText;
        Send(messageRC());
      }
      if (params.ReplyText == kReadMark) (void)HidePopup(params.MessageID);
      return;
    }
    case MessageType::MessageTypeRebootReply:
      Send(messageRC());
      (void)HidePopup(params.MessageID);
      return;
    case MessageType::MessageTypeTicket: {
      const TicketSettings tickets = menu_.Tickets();
      const bool serviceDesk = values_.ChatAvailable() && tickets.helpDeskTicket;
      Send(TicketEvent(params, tickets, serviceDesk ? kAssignToServiceDesk : kAssignToMsp));
      return;
    }
  }
}

model::UIEvent EventProcessor::TicketEvent(const MessageParams& params, const TicketSettings& tickets,
                                           std::string_view assignTo) {
  return model::UIEvent{
      .Name = std::string(kTicketEvent),
      .Parameters = model::StringMap{
          {"Title", tickets.keyword.empty() ? params.Title : tickets.keyword + " " + params.Title},
          {"Description", params.Description},
          {"AssignTo", std::string(assignTo)}}};
}

bool EventProcessor::TicketFits(const MessageParams& params) const {
  // Measured with the longer assignee: the chat may come while the ticket
  // is on its way.
  return FitsInOneRequest(TicketEvent(params, menu_.Tickets(), kAssignToServiceDesk), account_);
}

void EventProcessor::restartApp() {
  const std::string txid = GetTransactionID();
  log_.Info(txid, "Starting brivel tray");
  if (auto path = actions_.executablePath(); !path) {
    log_.Error(txid, "RestartAppFailed",
               "Error while restarting the tray app, could not find the executable file. Error: %+v", path.error());
  } else if (auto started = actions_.startProgram(*path, std::string(kRestartArgument)); !started) {
    log_.Error(txid, "RestartAppFailed", "error in restarting the tray app %+v", started.error());
  }
  quitter_.Quit();
}

}  // namespace brivel::tray
