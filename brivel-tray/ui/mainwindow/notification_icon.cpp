/*
 * Wraps a WinTray so that the window's icon is added to or deleted from the shell only on a
 * change. `shown_` tracks whether the shell holds the icon, and `hidden_` tracks whether it
 * should. Init must come first. After that, SetHidden adds or removes the icon,
 * RouteTaskbarCreated resyncs `shown_` after a shell restart, and the destructor removes the icon.
 */
#include "brivel-tray/ui/mainwindow/notification_icon.h"

#include "brivel-tray/network/transaction.h"

namespace brivel::tray::ui {

base::Result<void> NotificationIcon::Init(HWND window) {
  if (auto filled = tray_.Init(window); !filled) return filled;
  // The icon starts hidden and is first added by a later SetHidden(false).
  tray_.SetHidden(true);
  return {};
}

void NotificationIcon::SetHidden(bool hidden) {
  hidden_ = hidden;
  tray_.SetHidden(hidden);
  if (hidden && shown_) {
    Remove();
  } else if (!hidden && !shown_) {
    if (auto added = tray_.Add(); added) {
      shown_ = true;
    } else {
      log_.Error(GetTransactionID(), "AddIconFailed", "adding the notification-area icon failed: %v", added.error());
    }
  }
}

void NotificationIcon::Remove() {
  // `shown_` is cleared before the delete, so a failed delete is logged once and not tried again.
  if (!shown_ || !tray_.Filled()) return;
  shown_ = false;
  if (auto deleted = tray_.Delete(); !deleted) {
    log_.Warn(GetTransactionID(), "removing the notification-area icon failed: %v", deleted.error());
  }
}

bool NotificationIcon::RouteTaskbarCreated(UINT message) {
  if (!tray_.RouteTaskbarCreated(message)) return false;
  // `shown_` is set from `hidden_` alone; no add result is checked here.
  shown_ = !hidden_;
  return true;
}

void NotificationIcon::SetImage(HICON icon) {
  // Failures are logged only while the icon is shown.
  if (auto set = tray_.SetIcon(icon); !set && shown_) {
    log_.Warn(GetTransactionID(), "setting the notification-area icon failed: %v", set.error());
  }
}

void NotificationIcon::SetTooltip(const std::string& text) {
  if (auto set = tray_.SetTooltip(text); !set && shown_) {
    log_.Warn(GetTransactionID(), "setting the tooltip failed: %v", set.error());
  }
}

bool NotificationIcon::ShowBalloon(const std::string& text, const std::string& title, int timeoutMs,
                                   BalloonSymbol symbol) {
  if (!shown_ || tray_.Hidden()) return false;
  if (auto set = tray_.SetInfo("", text, title, static_cast<std::uint32_t>(timeoutMs), symbol); !set) {
    log_.Warn(GetTransactionID(), "showing a balloon failed: %v", set.error());
    return false;
  }
  return true;
}

}  // namespace brivel::tray::ui
