// Event processing: what the tray does with each poll's message list, the
// message popups shown one at a time with their expiry, and the events the
// user's answers and tickets become.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brivel-tray/config/configuration.h"
#include "brivel-tray/config/resources.h"
#include "brivel-tray/events/menu.h"
#include "brivel-tray/events/popup_slot.h"
#include "brivel-tray/events/quit.h"
#include "brivel-tray/events/system_actions.h"
#include "brivel-tray/events/tray_windows.h"
#include "brivel-tray/network/client.h"
#include "brivel-tray/events/global_timer.h"
#include "brivel-tray/network/poll_values.h"
#include "common/base/channel.h"
#include "common/base/time.h"
#include "common/logger/logger.h"
#include "model/ui_event.h"

namespace brivel::tray {

inline constexpr std::string_view kRestartArgument = "Restarted Brivel Tray";
inline constexpr std::string_view kDefaultPopupTitle = "New Message";
inline constexpr std::string_view kIconMessage = "message";
inline constexpr std::string_view kEventRestart = "restart";
inline constexpr std::string_view kTicketEvent = "Ticket";
inline constexpr std::string_view kAssignToServiceDesk = "ServiceDesk";
inline constexpr std::string_view kAssignToMsp = "MSP";

// Each new event costs the polling task this much first, so that a burst
// of events cannot flood the user with popups and restarts.
inline constexpr std::chrono::milliseconds kEventPause{1000};
inline constexpr std::size_t kMessageHandlerQueueCapacity = 10000;

// Answers travel from the window thread to the popover task. The window
// thread must never wait for a task that may be calling into the windows,
// so the queue buffers; the task still handles one answer at a time, in
// order.
using PopoverQueue = std::shared_ptr<base::Channel<MessageParams>>;
inline constexpr std::size_t kPopoverQueueCapacity = 64;

// "requiresReply" read as a boolean the way the plugin service writes it:
// "1", "t", "T", "TRUE", "true", "True" are true, anything else false.
[[nodiscard]] bool buildRequiresReply(const std::optional<model::StringMap>& parameters);
// "replyOptions2" split at '~' if present, else "replyOptions" split at
// ','; pieces are kept as they are, empty ones included.
[[nodiscard]] std::vector<std::string> buildReplyOptions(const std::optional<model::StringMap>& parameters);

struct EventOptions {
  std::chrono::milliseconds eventPause = kEventPause;
  std::chrono::milliseconds timerExtension = kTimerExtension;
  // How configuration reloads fetch icons named by web address.
  FetchFile fetch;
  // The queue the windows put answers on, when the windows were made
  // before the processor; empty: the processor makes its own.
  PopoverQueue popover;
};

class EventProcessor {
 public:
  EventProcessor(TrayWindows& windows, Menu& menu, Quitter& quitter, PollValues& values, OutgoingQueue outgoing, const Resources& resources, std::string account, SystemActions actions,
                 const base::TimeSource& clock, const logger::Log& log, EventOptions options);
  // Ends the message-handler and popover tasks.
  ~EventProcessor();
  EventProcessor(const EventProcessor&) = delete;
  EventProcessor& operator=(const EventProcessor&) = delete;

  void StartMessageHandler();
  void StartPopoverTask();

  // The handler of each successful poll, on the polling task: acts on the
  // new events and hands the history to the main window when it changed.
  void ProcessEvents(std::vector<model::UIEvent> events, std::optional<model::UIEvent> extra);
  // Acts on one new event.
  void processEvent(const model::UIEvent& event);
  // The main window was shown: hand it the history at the next poll even if
  // nothing changed. Safe from any thread.
  void ForceUpdate() { forceUpdate_ = true; }

  // Where the windows put the user's answers and tickets.
  [[nodiscard]] const PopoverQueue& Popover() const { return popover_; }
  // What the popover task does with one request.
  void HandlePopover(const MessageParams& params);

  // Whether the "Ticket" event of a ticket form's request fits in one
  // request to the plugin service; one that does not would be dropped on
  // the way, so the form refuses it. Safe from any thread.
  [[nodiscard]] bool TicketFits(const MessageParams& params) const;

  // The user closed a popup that asks for nothing (a reboot notice without
  // choices): it goes, its expiry stops and the next popup may come, with
  // nothing sent. Safe from any thread.
  void PopupDismissed(const std::string& messageID);

  // Starts a new copy of the tray and quits this one, also when the start fails.
  void restartApp();

  [[nodiscard]] bool PopupShowing() const { return slot_.Held(); }
  [[nodiscard]] const GlobalTimer& Timer() const { return timer_; }

 private:
  void messageHandler();
  void ShowMessage(const model::UIEvent& event);
  // Hides whatever popup shows ("close").
  void HidePopups();
  // Hides the popup only while it is the one on screen: an answer or read
  // mark that arrives after its popup already went (closed, expired) must
  // not end the next one. True when this call ended it.
  bool HidePopup(const std::string& messageID);
  void Send(model::UIEvent event);
  [[nodiscard]] static model::UIEvent TicketEvent(const MessageParams& params, const TicketSettings& tickets,
                                                  std::string_view assignTo);
  void RefreshConfig();

  TrayWindows& windows_;
  Menu& menu_;
  Quitter& quitter_;
  PollValues& values_;
  OutgoingQueue outgoing_;
  const Resources& resources_;
  const std::string account_;
  const SystemActions actions_;
  const base::TimeSource& clock_;
  const logger::Log log_;
  const EventOptions options_;

  // Used by the polling task alone: the previous poll's events by date, and
  // whether each was a listed message.
  std::map<std::int64_t, bool> known_;
  std::atomic<bool> forceUpdate_{true};
  // Used by the popover task alone: the last answer sent per message.
  std::map<std::string, std::string> replies_;

  std::shared_ptr<base::Channel<model::UIEvent>> handlerQueue_;
  PopoverQueue popover_;
  PopupSlot slot_;  // also names the message whose popup is on screen
  // Its callbacks use the slot and the windows: it goes before them.
  GlobalTimer timer_;
  std::jthread handlerTask_;  // last: they use everything above
  std::jthread popoverTask_;
};

}  // namespace brivel::tray
