// Both popups as the main window hosts them: made on the window thread
// from what the main window gives its hosted windows, called there only.
// The message popup takes every icon key but "warning", the reboot popup
// that one; the main window routes (IsRebootNotice).
#pragma once

#include <memory>

#include "brivel-tray/ui/hosted/hosted_windows.h"
#include "brivel-tray/ui/messagewindow/message_window.h"
#include "brivel-tray/ui/rebootwindow/reboot_window.h"
#include "common/logger/logger.h"

namespace brivel::tray::ui {

class Popups final : public PopupHost {
 public:
  // Creates both popups, hidden. Answers go to `context.answer`; the close
  // box of a reboot notice without choices calls `dismissed`.
  [[nodiscard]] static base::Result<std::unique_ptr<Popups>> Create(const HostContext& context,
                                                                    RebootWindow::DismissHandler dismissed,
                                                                    RebootWindow::LocalClock clock = {});

  base::Result<void> ShowMessageWindow(const MessageBoxRequest& request) override;
  base::Result<void> ShowRebootWindow(const MessageBoxRequest& request) override;
  void HidePopups() override;
  // A bitmap that cannot be loaded is logged; the one in use stays.
  void LoadRebootNotificationIcon(const model::Configuration& config) override;
  void SetIcon(HICON icon) override;

  [[nodiscard]] MessageWindow& Message() { return message_; }
  [[nodiscard]] RebootWindow& Reboot() { return reboot_; }

 private:
  Popups(const logger::Log& log, RebootWindow::LocalClock clock) : log_(log), reboot_(std::move(clock)) {}

  const logger::Log log_;
  SystemFonts fonts_;
  MessageWindow message_;
  RebootWindow reboot_;
};

// The factory the main window is given. `dismissed` tells the core that the
// user closed a reboot notice without choices, so that it frees the popup
// slot; it runs on the window thread and must not wait.
[[nodiscard]] PopupHostFactory MakePopupHostFactory(RebootWindow::DismissHandler dismissed);

}  // namespace brivel::tray::ui
