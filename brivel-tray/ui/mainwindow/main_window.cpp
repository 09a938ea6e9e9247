/*
 * Runs the tray's main window: a borderless topmost popup with a painted header over an
 * owner-drawn history list, plus the notification-area icon, the popup and info-window hosts, and
 * two outboxes. Run creates the window and pumps messages until WM_QUIT, which OnDestroy posts.
 * Create builds the list, menu, hosts and images in order, and it checks for a quit that was
 * requested before the window existed. OnMessage sends each message to one handler; timers drive
 * hover clean-up, outbox flushing and the end of balloons. Closing only hides the window.
 */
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

// calendar_, notificationIcon_, menu_ and both outboxes read options_ after it was moved in. This
// works only because options_ is declared before them, and keyboard_ needs view_ built first in
// the same way.
MainWindow::MainWindow(MainWindowOptions options)
    : options_(std::move(options)),
      calendar_(options_.clock, options_.zone),
      notificationIcon_(options_.shell, options_.log),
      view_(MessageRowStyle{}),
      menu_(options_.log),
      keyboard_(view_.Table()),
      commands_(options_.menuQueue, kOutboxLimit),
      answers_(options_.popoverQueue, kOutboxLimit) {
  // Set before Create, so S() scales the window's size at this DPI.
  if (options_.dpi != 0) OverrideDpi(options_.dpi);
}

MainWindow::~MainWindow() {
  // While this object is whole: its procedure still handles the end.
  if (Handle() != nullptr && OnWindowThread()) Destroy();
}

base::Result<void> MainWindow::Run() {
  if (auto created = Create(); !created) return created;
  // A tray told to quit while it started has nothing to get ready for.
  if (options_.ready && !quitRequested_) options_.ready();
  MSG message;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // GetMessageW gives -1 on error and 0 for WM_QUIT, which ends the loop with success.
    if (got == -1) return base::Fail(sys::LastError("GetMessage"));
    if (got == 0) return {};
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

base::Result<void> MainWindow::Create() {
  // Checked first, since CreateHosted and LoadImages dereference it.
  if (options_.resources == nullptr) return base::Fail("the main window needs the resource folders");
  auto instance = GetInstance();
  if (!instance) return base::Fail(instance.error());
  auto created = CreateWindow({.instance = *instance,
                               .className = options_.className,
                               .style = WS_POPUP | WS_BORDER,
                               .exStyle = WS_EX_TOPMOST,
                               .width = S(options_.width),
                               .height = S(options_.height),
                               .background = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1))});
  if (!created) return created;
  // clientRect_ gives the list's size, the width for measuring rows, and the area to repaint.
  if (!GetClientRect(Handle(), &clientRect_)) return base::Fail(sys::LastError("GetClientRect"));

  const MessageFontsDict& fonts = options_.fonts;
  view_.Style() = {.instance = *instance,
                   .headerFont = fonts.MessageTitleFont.get(),
                   .textFont = fonts.MessageTitleFont.get(),
                   .linkFont = fonts.MessageTextFont.get(),
                   .hoverFont = fonts.MessageLinkFont.get(),
                   .linkColour = options_.colour,
                   .dpi = Dpi(),
                   .calendar = &calendar_,
                   .answer = [this](MessageParams params) { Answer(std::move(params)); }};
  // The list starts under the header, at the header's scaled height.
  const int listTop = S(kHeaderHeightPx);
  if (auto list = view_.Init(*instance, Handle(), 0, listTop, clientRect_.right + 1, clientRect_.bottom - listTop);
      !list) {
    return list;
  }
  menu_.Reset(0);
  if (!menu_.Exists()) return base::Fail(sys::LastError("CreatePopupMenu"));
  // The hosts come after the list and menu and before the images; any failure ends Create with
  // that error.
  if (auto hosted = CreateHosted(*instance); !hosted) return hosted;
  if (auto images = view_.LoadImages(*instance, *options_.resources); !images) return images;
  // Laid out only now, when the client width is known.
  header_.Layout(clientRect_.right, Dpi());
  // The table asks for the keyboard mark inside its list box each time it draws.
  view_.Table().SetFocusMark([this] { return MarkIn(view_.Table().ListBox()); });
  // In QA mode, the window is shown at once at the screen's origin.
  if (options_.qaMode) ShowAt(0, 0);
  // A Quit that found no window yet. One that came after the handle was
  // set has posted too: the second message finds the window gone.
  if (quitRequested_) PostMessageW(Handle(), kQuitMessage, 0, 0);
  return {};
}

base::Result<void> MainWindow::CreateHosted(HINSTANCE instance) {
  const HostContext context{.instance = instance,
                            .mainWindow = Handle(),
                            .fonts = options_.fonts,
                            .dpi = Dpi(),
                            .colour = options_.colour,
                            .configuration = options_.configuration,
                            .resources = *options_.resources,
                            .log = options_.log,
                            .answer = [this](MessageParams params) { return Answer(std::move(params)); }};
  // A factory error fails creation.
  if (options_.popups) {
    auto popups = options_.popups(context);
    if (!popups) return base::Fail(popups.error());
    popups_ = std::move(*popups);
  }
  // With no factory, or one that gave an empty host, the slot gets MissingPopupHost().
  if (!popups_) popups_ = MissingPopupHost();
  if (options_.infoWindows) {
    auto windows = options_.infoWindows(context);
    if (!windows) return base::Fail(windows.error());
    infoWindows_ = std::move(*windows);
  }
  // The info-window slot is filled the same way, with MissingInfoWindowHost.
  if (!infoWindows_) infoWindows_ = MissingInfoWindowHost(options_.log);
  return {};
}

// Showing the window.

void MainWindow::ShowAt(int x, int y) {
  // Called first, before the window is placed.
  if (options_.forceUpdate) options_.forceUpdate();
  std::optional<TaskbarPos> taskbar;
  // A taskbar hook in the options comes before the system's lookup. When neither finds the
  // taskbar, placement goes by the work area and the reason is logged.
  if (auto found = options_.taskbar ? options_.taskbar() : GetTaskBarPos(); found) {
    taskbar = *found;
  } else {
    options_.log.Debug(GetTransactionID(), "placing the main window by the work area: %v", found.error());
  }
  const POINT anchor{x, y};
  HMONITOR monitor = MonitorFromPoint(anchor, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  // The primary screen serves when the monitor's information can't be read.
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  int screenRight = work.right;
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) {
    work = info.rcWork;
    screenRight = info.rcMonitor.right;
  }
  RECT frame{};
  GetWindowRect(Handle(), &frame);
  // The current frame size, anchor, taskbar, work area and the monitor's right edge decide the
  // window's top-left corner.
  const Point at = PlaceMainWindow({.width = frame.right - frame.left,
                                    .height = frame.bottom - frame.top,
                                    .anchorX = x,
                                    .anchorY = y,
                                    .taskbar = taskbar,
                                    .workArea = {work.left, work.top, work.right, work.bottom},
                                    .screenRight = screenRight,
                                    .dpi = Dpi()});
  // SWP_NOSIZE moves the window without resizing it, and HWND_TOP raises it.
  SetWindowPos(Handle(), HWND_TOP, at.x, at.y, 0, 0, SWP_NOSIZE);
  SetForegroundWindow(Handle());
  ShowWindow(Handle(), SW_SHOW);
}

// The window procedure.

LRESULT MainWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Checked before the switch, so the icon's routing sees every message first and handles the
  // taskbar's re-creation.
  if (notificationIcon_.RouteTaskbarCreated(message)) return 0;
  switch (message) {
    case WM_CREATE: return OnCreate();
    case WM_CTLCOLORLISTBOX: return OnListColour(wParam, lParam);
    case WM_PAINT: return OnPaint();
    case WM_DRAWITEM: return OnDrawItem(lParam);
    case WM_MEASUREITEM: return OnMeasureItem(lParam);
    case WM_SYSCOMMAND: return OnSysCommand(wParam, lParam);
    case WM_TIMER: return OnTimer(wParam);
    case WM_MOUSEMOVE: return OnMouseMove(LOWORD(lParam), HIWORD(lParam));
    case WM_MOUSEWHEEL: return OnMouseWheel(wParam, lParam);
    case WM_LBUTTONDOWN: return OnLeftButtonDown(LOWORD(lParam), HIWORD(lParam));
    // Key down and key up both go to OnKey, which tells them apart by message.
    case WM_KEYDOWN: return OnKey(message, wParam);
    case WM_KEYUP: return OnKey(message, wParam);
    case WM_KILLFOCUS: return OnKillFocus(reinterpret_cast<HWND>(wParam));
    case WM_CLOSE: return OnClose();
    case WM_ENDSESSION: return OnEndSession(wParam != FALSE);
    case WM_DESTROY: return OnDestroy();
    case WmSystrayMessage: return OnTrayEvent(wParam, lParam);
    case kMenuByKeyboardMessage: return OnMenuByKeyboard(lParam);
    case kQuitMessage: return OnQuitMessage();
    default: return Default(message, wParam, lParam);
  }
}

LRESULT MainWindow::OnCreate() {
  if (auto filled = notificationIcon_.Init(Handle()); !filled) {
    options_.log.Error(GetTransactionID(), "TrayInitFailed", "preparing the notification-area icon failed: %v",
                       filled.error());
    // Returning -1 from WM_CREATE makes window creation fail.
    return -1;
  }
  // The icon first shows when hidden mode is turned off.
  SetTimer(Handle(), kHoverTimerID, kHoverTimerMs, nullptr);
  SetTimer(Handle(), kFlushTimerID, kFlushTimerMs, nullptr);
  return 0;
}

LRESULT MainWindow::OnListColour(WPARAM wParam, LPARAM lParam) {
  // The history below its last row: the theme's window colour in high
  // contrast, the system's otherwise.
  if (const Palette palette = CurrentPalette(); palette.highContrast) {
    // Returning a brush from WM_CTLCOLORLISTBOX makes the list paint its empty area in that
    // colour.
    return reinterpret_cast<LRESULT>(ControlBrush(reinterpret_cast<HDC>(wParam), palette.window));
  }
  return Default(WM_CTLCOLORLISTBOX, wParam, lParam);
}

LRESULT MainWindow::OnPaint() {
  PaintDc paint(Handle());
  if (paint.dc() != nullptr) header_.Paint(paint.dc(), options_.fonts.HistoryHeaderFont.get(), MarkIn(Handle()));
  return 0;
}

LRESULT MainWindow::OnDrawItem(LPARAM lParam) {
  view_.Table().DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
  return TRUE;
}

LRESULT MainWindow::OnMeasureItem(LPARAM lParam) {
  view_.Table().MeasureItem(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam), clientRect_.right);
  return TRUE;
}

LRESULT MainWindow::OnSysCommand(WPARAM wParam, LPARAM lParam) {
  // The window stays where it was placed.
  if ((wParam & 0xFFF0) == SC_MOVE) return 0;
  return Default(WM_SYSCOMMAND, wParam, lParam);
}

LRESULT MainWindow::OnTimer(WPARAM id) {
  // Separate checks, so each timer ID reaches only its own handler.
  if (id == kHoverTimerID) OnHoverTimer();
  if (id == kFlushTimerID) FlushOutboxes();
  if (id == kBalloonTimerID) EndBalloon();
  return 0;
}

LRESULT MainWindow::OnMouseWheel(WPARAM wParam, LPARAM lParam) {
  // The wheel goes to the window with the focus, which is this one unless
  // a reply box has it; the list is the only thing that scrolls.
  return SendMessageW(view_.Table().ListBox(), WM_MOUSEWHEEL, wParam, lParam);
}

LRESULT MainWindow::OnClose() {
  // Closing hides; the window ends only with the tray. The mark goes: the
  // next opening may well be by mouse.
  focus_.Clear();
  // Hiding keeps the handle, icon and timers alive.
  ShowWindow(Handle(), SW_HIDE);
  return 0;
}

LRESULT MainWindow::OnMenuByKeyboard(LPARAM lParam) {
  ShowMenuOrLog(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  return 0;
}

LRESULT MainWindow::OnQuitMessage() {
  // The menu is ended before the window it belongs to goes.
  menu_.End();
  // Destroying sends WM_DESTROY, whose PostQuitMessage ends Run's loop.
  Destroy();
  return 0;
}

void MainWindow::FlushOutboxes() {
  commands_.Flush();
  answers_.Flush();
}

void MainWindow::OnHoverTimer() {
  // Repaints only when a lit button went dark. FALSE keeps the background from being erased first.
  if (header_.FollowCursor(Handle())) InvalidateRect(Handle(), &clientRect_, FALSE);
}

LRESULT MainWindow::OnMouseMove(int x, int y) {
  if (header_.FollowMouse(x, y)) InvalidateRect(Handle(), &clientRect_, FALSE);
  return 0;
}

LRESULT MainWindow::OnLeftButtonDown(int x, int y) {
  switch (header_.HitTest(x, y)) {
    case HeaderBar::Button::kClose:
      // Cleared before closing, so the close button is not still lit when the window next shows.
      header_.ClearCloseHover();
      SendMessageW(Handle(), WM_CLOSE, 0, 0);
      break;
    case HeaderBar::Button::kMenu:
      // Repaints the header before the menu opens over it.
      InvalidateRect(Handle(), &clientRect_, FALSE);
      ShowMenuOrLog();
      break;
    case HeaderBar::Button::kNone:
      break;
  }
  return 0;
}

LRESULT MainWindow::OnTrayEvent(WPARAM wParam, LPARAM lParam) {
  switch (LOWORD(lParam)) {
    // A right-click and a keyboard request for the icon's menu both open the same menu.
    case kRightButtonUp:
    case WM_CONTEXTMENU:  // the icon's menu asked for by keyboard
      ShowMenuOrLog();
      break;
    case NIN_BALLOONTIMEOUT:
    case NIN_BALLOONUSERCLICK:
    case NIN_BALLOONHIDE:
      // Whether the balloon timed out, was clicked or was hidden, it ends the same way.
      EndBalloon();
      break;
    case kSelect:
    case NIN_KEYSELECT:  // Enter or Space on the icon
      // The icon's point, signed: a screen left of or above the main one
      // has negative coordinates.
      ShowAt(GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam));
      break;
    default:
      break;
  }
  return 0;
}

LRESULT MainWindow::OnEndSession(bool ending) {
  // A session that goes on (another program refused the logoff) keeps
  // its icon.
  if (ending) notificationIcon_.Remove();
  // Always 0: the window has handled the notice.
  return 0;
}

LRESULT MainWindow::OnDestroy() {
  // The timers stop before the icon goes; no timer message comes after this.
  KillTimer(Handle(), kHoverTimerID);
  KillTimer(Handle(), kFlushTimerID);
  notificationIcon_.Remove();
  // Posts WM_QUIT, so GetMessageW in Run returns 0 and Run returns success.
  PostQuitMessage(0);
  return 0;
}

}  // namespace brivel::tray::ui
