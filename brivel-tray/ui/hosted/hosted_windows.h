// The windows that other folders make and the main window hosts: the
// message popup and the reboot popup (PopupHost), the ticket window, the
// list view and the custom message window (InfoWindowHost). The main window
// makes them on the window thread while it starts, through the factories
// it is given, calls them on that thread only, and ends them before its own
// fonts. Without a factory the main window uses a stand-in that shows
// nothing and says so.
//
// The hosts themselves and the factory that start-up hands the main window
// are in hosted_factory.h; the main window needs this interface only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "brivel-tray/config/resources.h"
#include "brivel-tray/events/tray_windows.h"
#include "brivel-tray/ui/common/fonts.h"
#include "brivel-tray/ui/common/layout.h"
#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/win32.h"
#include "common/base/error.h"
#include "common/logger/logger.h"
#include "model/tray_config.h"

namespace brivel::tray::ui {

// What a hosted window is made with. Everything referred to lives as long
// as the hosted windows.
struct HostContext {
  HINSTANCE instance = nullptr;
  HWND mainWindow = nullptr;
  // The main window's fonts, made for `dpi`.
  const MessageFontsDict& fonts;
  int dpi = kBaseDpi;
  // Titles of the popups and of the ticket window, links.
  COLORREF colour = colour::kDim;
  // The configuration at start; the reboot popup takes its bitmap from it.
  const model::Configuration& configuration;
  const Resources& resources;
  const logger::Log& log;
  // Hands an answer, a read mark or a ticket to the popover task. It never
  // waits for the task and keeps the order of what it is given; false when
  // it refused the request (the task stopped reading), so that a form can
  // say it was not sent. Window thread only.
  std::function<bool(MessageParams)> answer;
};

// The two popups. Every call comes on the window thread.
class PopupHost {
 public:
  virtual ~PopupHost() = default;
  // The message popup (every icon key but "warning").
  [[nodiscard]] virtual base::Result<void> ShowMessageWindow(const MessageBoxRequest& request) = 0;
  // The reboot popup (icon key "warning").
  [[nodiscard]] virtual base::Result<void> ShowRebootWindow(const MessageBoxRequest& request) = 0;
  // Hides the reboot popup, then the message popup; nothing when neither
  // shows.
  virtual void HidePopups() = 0;
  // The reboot popup's bitmap from a newly applied configuration.
  virtual void LoadRebootNotificationIcon(const model::Configuration& config) = 0;
  // The small and big icon of every popup window; the main window keeps
  // the icon alive until the next call and until the host is gone.
  virtual void SetIcon(HICON icon) = 0;
};

// The ticket window, the list view and the custom message window. Every
// call comes on the window thread.
class InfoWindowHost {
 public:
  virtual ~InfoWindowHost() = default;
  virtual void ShowTicketWindow() = 0;
  virtual void ShowListView(ListViewRequest request) = 0;
  virtual void ShowCustomMessage(std::string caption, std::string title, std::string text) = 0;
  // As for PopupHost.
  virtual void SetIcon(HICON icon) = 0;
};

// Called once on the window thread, after the main window and its list
// exist; a failure ends the main window's start with that error.
using PopupHostFactory = std::function<base::Result<std::unique_ptr<PopupHost>>(const HostContext&)>;
using InfoWindowHostFactory = std::function<base::Result<std::unique_ptr<InfoWindowHost>>(const HostContext&)>;

// Stand-ins for a host that no factory made: the popups fail to show, the
// other windows say in the log that they are missing.
[[nodiscard]] std::unique_ptr<PopupHost> MissingPopupHost();
[[nodiscard]] std::unique_ptr<InfoWindowHost> MissingInfoWindowHost(const logger::Log& log);

}  // namespace brivel::tray::ui
