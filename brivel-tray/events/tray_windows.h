// What the tray's core asks of its windows. The windows come as one object
// that implements this interface; the core never touches a window itself.
//
// Every operation may be called from any of the core's tasks (the polling
// loop, the message handler, the menu and popover tasks). The implementation
// carries each call out on the window thread: operations with a result wait
// for it there, the others may only post the work. The core holds none of
// its own locks while it calls an operation that waits, so a window that
// calls back into the core (a popover request, a dismissal, ForceUpdate)
// cannot deadlock with it; MessageBoxClose, which never waits, is called
// under the popup slot's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/base/format.h"
#include "model/tray_config.h"

namespace brivel::tray {

// One row of the message history as the core builds it. The group headers
// that the window adds itself use the header fields.
struct MessageListItem {
  std::string HeaderText{};
  bool ShowSeparator = false;
  std::string ID{};
  bool RequiresReply = false;
  std::vector<std::string> ReplyOptions{};
  bool ReplySent = false;
  std::string ReplyText{};
  std::string Text{};
  std::string Icon{};     // "message" or "warning"
  std::int64_t Date = 0;  // milliseconds since 1970-01-01 UTC

  friend bool operator==(const MessageListItem&, const MessageListItem&) = default;
};

// What a popup shows. Icon "warning" (kIconWarning) selects the reboot
// popup, every other key the message popup.
struct MessageBoxRequest {
  std::string Icon{};
  std::string Title{};
  std::string Text{};
  bool RequiresReply = false;
  std::vector<std::string> ReplyOptions{};
  std::string MessageID{};

  friend bool operator==(const MessageBoxRequest&, const MessageBoxRequest&) = default;
};

inline constexpr std::string_view kIconWarning = "warning";

// The answer that means "seen", not "answered".
inline constexpr std::string_view kReadMark = "_READ_";

// A request the windows hand to the popover task.
enum class MessageType : int {
  MessageTypeReply = 0,        // an answer or read mark from a popup or the history
  MessageTypeRebootReply = 1,  // a choice in the reboot popup
  MessageTypeTicket = 2,       // a ticket from the ticket window
};

struct MessageParams {
  MessageType Action = MessageType::MessageTypeReply;
  std::string MessageID{};
  std::string ReplyText{};
  std::string Title{};
  std::string Description{};

  friend bool operator==(const MessageParams&, const MessageParams&) = default;
};

inline void Describe(base::Describer& d, const MessageParams& params) {
  d.Field("Action", static_cast<int>(params.Action));
  d.Field("MessageID", params.MessageID);
  d.Field("ReplyText", params.ReplyText);
  d.Field("Title", params.Title);
  d.Field("Description", params.Description);
}

// A click on a menu entry: its identifier and the number of the menu that
// was shown, so that a click on a menu that has since been rebuilt can be
// told from a click on the new one.
struct MenuCommand {
  int ID = 0;
  std::uint64_t Generation = 0;

  friend bool operator==(const MenuCommand&, const MenuCommand&) = default;
};

// A submenu as the windows know it; kTopMenu is the menu itself.
using MenuHandle = int;
inline constexpr MenuHandle kTopMenu = 0;

// The contact details and the system report are shown by the list window.
struct ListViewRequest {
  std::string Title{};
  std::string Header{};
  std::vector<model::KeyValue> Items{};
  std::uint32_t ValueColour = 0;  // COLORREF, 0x00BBGGRR

  friend bool operator==(const ListViewRequest&, const ListViewRequest&) = default;
};

enum class BalloonIcon { kInfo, kError };

class TrayWindows {
 public:
  virtual ~TrayWindows() = default;

  // Main window and popups.
  virtual void SetMessageList(std::vector<MessageListItem> items) = 0;
  [[nodiscard]] virtual base::Result<void> MessageBoxShow(const MessageBoxRequest& request) = 0;
  // Hides both popups. Never waits (on the window thread it hides at once)
  // and never calls back into the core: the core calls it while it holds
  // the popup slot.
  virtual void MessageBoxClose() = 0;
  virtual void SetTitle(std::string title) = 0;
  // Removes the notification-area icon (hidden) or adds it back.
  virtual void SetHiddenMode(bool hidden) = 0;
  // Destroys the main window, which ends the message loop.
  virtual void Quit() = 0;

  // The menu. Entries are numbered 0, 1, 2, ... in the order they are
  // appended, from 0 again after CleanMenu; `generation` names the new menu
  // in the MenuCommand of its clicks.
  virtual void CleanMenu(std::uint64_t generation) = 0;
  [[nodiscard]] virtual base::Result<int> AddMenuItem(MenuHandle parent, std::string title, std::string tooltip) = 0;
  [[nodiscard]] virtual base::Result<MenuHandle> AddMenu(MenuHandle parent, std::string title,
                                                         std::string tooltip) = 0;
  [[nodiscard]] virtual base::Result<void> AddSeparator(MenuHandle parent) = 0;

  // The notification-area icon and the windows' icon: LoadIcon reads an
  // icon file (PNG or ICO) and keeps it; ApplyIcon shows the one last loaded.
  [[nodiscard]] virtual base::Result<void> LoadIcon(const std::filesystem::path& file) = 0;
  virtual void ApplyIcon() = 0;
  virtual void SetTooltip(std::string text) = 0;
  virtual void ShowBalloon(std::string text, std::string title, int timeoutMs, BalloonIcon icon) = 0;
  // The reboot popup takes its bitmap from the configuration.
  virtual void LoadRebootNotificationIcon(const model::Configuration& config) = 0;

  // The other windows.
  virtual void ShowTicketWindow() = 0;
  virtual void ShowListView(ListViewRequest request) = 0;
  virtual void ShowCustomMessage(std::string caption, std::string title, std::string text) = 0;
  // The system information report; it may take seconds, and is built on the
  // calling task, not on the window thread.
  [[nodiscard]] virtual std::vector<model::KeyValue> BuildSystemInfo() = 0;
};

}  // namespace brivel::tray
