// The main window's icon in the notification area, as the window sees it:
// it shows unless the tray is in hidden mode, comes back when the shell
// starts again ("TaskbarCreated"), and leaves the shell when it goes.
// Failures are logged; the window goes on without the icon. Window thread
// only.
#pragma once

#include <cstdint>
#include <string>

#include "brivel-tray/ui/common/win32.h"
#include "brivel-tray/ui/systray/systray.h"
#include "common/base/error.h"
#include "common/logger/logger.h"

namespace brivel::tray::ui {

class NotificationIcon {
 public:
  NotificationIcon(ShellNotify shell, const logger::Log& log) : tray_(std::move(shell)), log_(log) {}
  ~NotificationIcon() { Remove(); }
  NotificationIcon(const NotificationIcon&) = delete;
  NotificationIcon& operator=(const NotificationIcon&) = delete;

  // Ties the icon to `window`, hidden until hidden mode ends.
  [[nodiscard]] base::Result<void> Init(HWND window);
  // Only a change reaches the shell: adding an icon that is there already
  // is an error, and so is deleting one that is not.
  void SetHidden(bool hidden);
  void Remove();
  // True when `message` was the shell's "TaskbarCreated", after which the
  // icon is back unless hidden.
  bool RouteTaskbarCreated(UINT message);

  void SetImage(HICON icon);
  void SetTooltip(const std::string& text);
  // False when there was nothing to show it on: no icon (hidden mode), or
  // the shell refused.
  bool ShowBalloon(const std::string& text, const std::string& title, int timeoutMs, BalloonSymbol symbol);

  [[nodiscard]] bool Shown() const { return shown_; }

 private:
  WinTray tray_;
  const logger::Log& log_;
  bool hidden_ = true;
  bool shown_ = false;
};

}  // namespace brivel::tray::ui
