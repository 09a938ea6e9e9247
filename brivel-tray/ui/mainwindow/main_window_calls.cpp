// What the tray's core asks of the main window (TrayWindows), carried out
// on the window thread: the history, the popups, the title, hidden mode,
// the menu, the icons and balloons, and the hosted windows.
#include "brivel-tray/ui/mainwindow/main_window.h"

#include <windowsx.h>

#include <algorithm>
#include <utility>

#include "brivel-tray/network/transaction.h"
#include "brivel-tray/systeminfo/machine_source.h"
#include "brivel-tray/ui/common/bitmap.h"
#include "brivel-tray/ui/common/fonts.h"
#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/taskbar.h"
#include "brivel-tray/ui/common/text.h"
#include "brivel-tray/ui/mainwindow/message_model.h"
#include "brivel-tray/ui/mainwindow/placement.h"
#include "common/base/utf.h"
#include "common/sys/win_support.h"

namespace brivel::tray::ui {

base::Result<void> MainWindow::OnWindow(const std::function<void()>& work) {
  if (!Window::Run(work)) return base::Fail("the main window is gone");
  return {};
}

void MainWindow::SetMessageList(std::vector<MessageListItem> items) {
  Post([this, items = std::move(items)]() mutable { ApplyMessageList(std::move(items)); });
}

void MainWindow::ApplyMessageList(std::vector<MessageListItem> items) {
  overlay_.Apply(items);
  const std::string kept = keyboard_.Message();
  if (auto shown = view_.SetRows(BuildMessageModel(std::move(items), calendar_)); !shown) {
    options_.log.Error(GetTransactionID(), "SetMessageListFailed", "showing the message list failed: %v",
                       shown.error());
  }
  // The keyboard stays with its message wherever the message now is; when
  // it is gone, with the first message.
  keyboard_.Find(kept);
  if (focus_.Shown()) {
    focus_.Keep(static_cast<int>(FocusParts().size()));
    RepaintFocus();
  }
}

base::Result<void> MainWindow::MessageBoxShow(const MessageBoxRequest& request) {
  options_.log.Info(request.MessageID, "Calling MessageBoxShow to for message with id: %s and message: %s",
                    request.MessageID, request.Text);
  base::Result<void> shown;
  if (auto ran = OnWindow([&] {
        shown = request.Icon == kWarningIcon ? popups_->ShowRebootWindow(request) : popups_->ShowMessageWindow(request);
      });
      !ran) {
    return ran;
  }
  return shown;
}

void MainWindow::MessageBoxClose() {
  Post([this] { popups_->HidePopups(); });
}

void MainWindow::SetTitle(std::string title) {
  Post([this, title = std::move(title)]() mutable { ApplyTitle(std::move(title)); });
}

void MainWindow::ApplyTitle(std::string title) {
  const auto repaint = header_.SetTitle(std::move(title), options_.fonts.HistoryHeaderFont.get());
  if (repaint) InvalidateRect(Handle(), &*repaint, FALSE);
}

void MainWindow::SetHiddenMode(bool hidden) {
  Post([this, hidden] { notificationIcon_.SetHidden(hidden); });
}

void MainWindow::Quit() {
  // Remembered first: a quit that comes while the window is still being
  // made (the platform's stop event) is carried out once it exists.
  quitRequested_ = true;
  // Destroyed from its own message loop, never inside another message's
  // handling: the procedure that posts this may still be running.
  if (HWND window = Handle(); window != nullptr) PostMessageW(window, kQuitMessage, 0, 0);
}

// The menu.

void MainWindow::CleanMenu(std::uint64_t generation) {
  Post([this, generation] { menu_.Reset(generation); });
}

HMENU MainWindow::MenuOf(MenuHandle handle) const {
  auto menu = menu_.Resolve(handle);
  return menu ? *menu : nullptr;
}

base::Result<int> MainWindow::AddMenuItem(MenuHandle parent, std::string title, std::string) {
  base::Result<int> id = base::Fail("not added");
  if (auto ran = OnWindow([&] { id = menu_.AddItem(parent, title); }); !ran) return base::Fail(ran.error());
  return id;
}

base::Result<MenuHandle> MainWindow::AddMenu(MenuHandle parent, std::string title, std::string) {
  base::Result<MenuHandle> handle = base::Fail("not added");
  if (auto ran = OnWindow([&] { handle = menu_.AddSubmenu(parent, title); }); !ran) return base::Fail(ran.error());
  return handle;
}

base::Result<void> MainWindow::AddSeparator(MenuHandle parent) {
  base::Result<void> added;
  if (auto ran = OnWindow([&] { added = menu_.AddSeparator(parent); }); !ran) return ran;
  return added;
}

base::Result<void> MainWindow::ShowMenu(std::optional<POINT> at) {
  // A second request while the menu is open (the icon clicked again) is
  // the same menu.
  if (menu_.Showing() || !menu_.Exists()) return {};
  POINT cursor{};
  if (at) {
    cursor = *at;
  } else if (!GetCursorPos(&cursor)) {
    return base::Fail(sys::LastError("GetCursorPos"));
  }
  SetForegroundWindow(Handle());
  const std::optional<MenuCommand> chosen = menu_.Track(Handle(), cursor);
  // Lets the menu close when the user clicks elsewhere next time.
  if (HWND window = Handle(); window != nullptr) PostMessageW(window, WM_NULL, 0, 0);
  if (chosen) SendMenuCommand(*chosen);
  return {};
}

void MainWindow::ShowMenuOrLog(std::optional<POINT> at) {
  if (auto shown = ShowMenu(at); !shown) {
    options_.log.Error(GetTransactionID(), "ShowMenuFailed", "showing the menu failed: %v", shown.error());
  }
}

void MainWindow::SendMenuCommand(MenuCommand command) {
  if (!commands_.Send(command)) {
    options_.log.Error(GetTransactionID(), "MenuCommandDropped", "menu entry %d was dropped: the menu task is not reading",
                       command.ID);
  }
}

bool MainWindow::Answer(MessageParams params) {
  const MessageParams handed = params;
  if (!answers_.Send(std::move(params))) {
    options_.log.Error(handed.MessageID, "AnswerDropped",
                       "the answer to message %s was dropped: the popover task is not reading", handed.MessageID);
    return false;
  }
  // The history shows the answer at once, wherever it was given.
  if (overlay_.Record(handed)) ShowAnswerInHistory(handed.MessageID, handed.ReplyText);
  return true;
}

void MainWindow::ShowAnswerInHistory(const std::string& id, const std::string& text) {
  MessageTable& table = view_.Table();
  for (std::size_t i = 0; i < table.Count(); ++i) {
    auto* row = dynamic_cast<MessageTableItem*>(table.Item(i));
    if (row != nullptr && row->MessageId() == id) row->ShowAnswer(text, static_cast<int>(i));
  }
}

// Icons and the notification area.

base::Result<void> MainWindow::LoadIcon(const std::filesystem::path& file) {
  // Reading and decoding may take a while: on the calling task.
  auto bytes = loadIcon(file, options_.log);
  if (!bytes) return base::Fail(bytes.error());
  base::Result<void> made;
  if (auto ran = OnWindow([&] {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
        auto icon = CreateIcon({data, bytes->size()});
        if (!icon) {
          made = base::Fail(icon.error());
          return;
        }
        loadedIcon_ = std::move(*icon);
      });
      !ran) {
    return ran;
  }
  return made;
}

void MainWindow::ApplyIcon() {
  Post([this] {
    if (loadedIcon_) SetIcon(std::move(loadedIcon_));
  });
}

void MainWindow::SetIcon(UniqueIcon icon) {
  HICON handle = icon.get();
  notificationIcon_.SetImage(handle);
  Window::SetIcon(handle);
  popups_->SetIcon(handle);
  infoWindows_->SetIcon(handle);
  icon_ = std::move(icon);
}

void MainWindow::SetTooltip(std::string text) {
  Post([this, text = std::move(text)] { notificationIcon_.SetTooltip(text); });
}

void MainWindow::ShowBalloon(std::string text, std::string title, int timeoutMs, BalloonIcon icon) {
  ShowBalloonThen(std::move(text), std::move(title), timeoutMs, icon, nullptr);
}

void MainWindow::ShowBalloonThen(std::string text, std::string title, int timeoutMs, BalloonIcon icon,
                                 std::function<void()> gone) {
  Post([this, text = std::move(text), title = std::move(title), timeoutMs, icon, gone = std::move(gone)]() mutable {
    const BalloonSymbol symbol = icon == BalloonIcon::kError ? BalloonSymbol::kError : BalloonSymbol::kInfo;
    const bool shown = notificationIcon_.ShowBalloon(text, title, timeoutMs, symbol);
    if (!gone) return;
    if (!shown) {
      gone();
      return;
    }
    EndBalloon();  // an earlier balloon's wait ends with it
    balloonGone_ = std::move(gone);
    // The shell may keep a balloon up longer than asked (it shows balloons
    // for at least the user's notification time): the wait is what was asked.
    SetTimer(Handle(), kBalloonTimerID, static_cast<UINT>(std::max(timeoutMs, 0)), nullptr);
  });
}

void MainWindow::EndBalloon() {
  KillTimer(Handle(), kBalloonTimerID);
  if (std::function<void()> gone = std::exchange(balloonGone_, nullptr); gone) gone();
}

// The hosted windows.

void MainWindow::LoadRebootNotificationIcon(const model::Configuration& config) {
  Post([this, config] { popups_->LoadRebootNotificationIcon(config); });
}

void MainWindow::ShowTicketWindow() {
  Post([this] { infoWindows_->ShowTicketWindow(); });
}

void MainWindow::ShowListView(ListViewRequest request) {
  Post([this, request = std::move(request)]() mutable { infoWindows_->ShowListView(std::move(request)); });
}

void MainWindow::ShowCustomMessage(std::string caption, std::string title, std::string text) {
  Post([this, caption = std::move(caption), title = std::move(title), text = std::move(text)]() mutable {
    infoWindows_->ShowCustomMessage(std::move(caption), std::move(title), std::move(text));
  });
}

std::vector<model::KeyValue> MainWindow::BuildSystemInfo() {
  return options_.systemInfo ? options_.systemInfo() : tray::BuildSystemInfo(options_.log);
}

}  // namespace brivel::tray::ui
