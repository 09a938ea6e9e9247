#include "brivel-tray/ui/mainwindow/main_window.h"

#include <windowsx.h>

#include <algorithm>
#include <utility>

#include "brivel-tray/network/transaction.h"
#include "brivel-tray/systeminfo/machine_source.h"
#include "brivel-tray/ui/mainwindow/message_model.h"
#include "brivel-tray/ui/mainwindow/placement.h"
#include "common/base/utf.h"
#include "common/sys/win_support.h"

namespace brivel::tray::ui {
namespace {

// The three dots of the menu button and the cross of the close button, at
// 96 DPI.
constexpr int kDotRadiusPx = 2;
constexpr int kDotTopsPx[] = {15, 22, 29};
constexpr int kDotSizePx = 4;
constexpr int kCrossHalfPx = 7;
constexpr int kCrossTopPx = 17;
constexpr int kCrossBottomPx = 31;
// The focus mark inside a header button, at 96 DPI.
constexpr int kHeaderMarkInsetPx = 6;
// FocusParts: the two header buttons, then the history's row.
constexpr int kRowPart = 2;

bool Inside(const RECT& r, int x, int y) { return r.left <= x && x <= r.right && r.top <= y && y <= r.bottom; }

// Stand-ins for windows that no folder provides yet.
class MissingPopups final : public PopupHost {
 public:
  base::Result<void> ShowMessageWindow(const MessageBoxRequest&) override {
    return base::Fail("the message popup is not available");
  }
  base::Result<void> ShowRebootWindow(const MessageBoxRequest&) override {
    return base::Fail("the reboot popup is not available");
  }
  void HidePopups() override {}
  void LoadRebootNotificationIcon(const model::Configuration&) override {}
  void SetIcon(HICON) override {}
};

class MissingInfoWindows final : public InfoWindowHost {
 public:
  explicit MissingInfoWindows(const logger::Log& log) : log_(log) {}
  void ShowTicketWindow() override { Missing("ticket window"); }
  void ShowListView(ListViewRequest request) override { Missing("list window for " + request.Title); }
  void ShowCustomMessage(std::string, std::string title, std::string) override {
    Missing("message window for " + title);
  }
  void SetIcon(HICON) override {}

 private:
  void Missing(const std::string& what) const {
    log_.Warn(GetTransactionID(), "the %s is not available", what);
  }
  const logger::Log& log_;
};

}  // namespace

MainWindow::MainWindow(MainWindowOptions options)
    : options_(std::move(options)),
      calendar_(options_.clock, options_.zone),
      tray_(options_.shell),
      view_(MessageRowStyle{}),
      commands_(options_.menuQueue, kOutboxLimit),
      answers_(options_.popoverQueue, kOutboxLimit) {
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
    if (got == -1) return base::Fail(sys::LastError("GetMessage"));
    if (got == 0) return {};
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

base::Result<void> MainWindow::Create() {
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
  const int listTop = S(kHeaderHeightPx);
  if (auto list = view_.Init(*instance, Handle(), 0, listTop, clientRect_.right + 1, clientRect_.bottom - listTop);
      !list) {
    return list;
  }
  ResetMenu(0);
  if (!menu_.top) return base::Fail(sys::LastError("CreatePopupMenu"));
  if (auto hosted = CreateHosted(*instance); !hosted) return hosted;
  if (auto images = view_.LoadImages(*instance, *options_.resources); !images) return images;
  SetHeaderRects();
  view_.Table().SetFocusMark([this] { return MarkIn(view_.Table().ListBox()); });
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
  if (options_.popups) {
    auto popups = options_.popups(context);
    if (!popups) return base::Fail(popups.error());
    popups_ = std::move(*popups);
  }
  if (!popups_) popups_ = std::make_unique<MissingPopups>();
  if (options_.infoWindows) {
    auto windows = options_.infoWindows(context);
    if (!windows) return base::Fail(windows.error());
    infoWindows_ = std::move(*windows);
  }
  if (!infoWindows_) infoWindows_ = std::make_unique<MissingInfoWindows>(options_.log);
  return {};
}

void MainWindow::SetHeaderRects() {
  const int r = clientRect_.right;
  const int bottom = S(kHeaderHeightPx - 1);
  const int button = S(kHeaderButtonWidthPx);
  rects_.closeButton = {r - button, 0, r, bottom};
  rects_.menuButton = {r - 2 * button, 0, r - button, bottom};
  rects_.header = {0, 0, r - 2 * button, bottom};
  rects_.title = {S(kTitleLeftPx), 0, r, bottom};
}

// The core's calls.

base::Result<void> MainWindow::OnWindow(const std::function<void()>& work) {
  if (!Window::Run(work)) return base::Fail("the main window is gone");
  return {};
}

void MainWindow::SetMessageList(std::vector<MessageListItem> items) {
  Post([this, items = std::move(items)]() mutable { ApplyMessageList(std::move(items)); });
}

void MainWindow::ApplyMessageList(std::vector<MessageListItem> items) {
  overlay_.Apply(items);
  const std::string kept = RowMessage(row_);
  if (auto shown = view_.SetRows(BuildMessageModel(std::move(items), calendar_)); !shown) {
    options_.log.Error(GetTransactionID(), "SetMessageListFailed", "showing the message list failed: %v",
                       shown.error());
  }
  // The keyboard stays with its message wherever the message now is; when
  // it is gone, with the first message.
  row_ = -1;
  for (int i = 0; static_cast<std::size_t>(i) < view_.Table().Count() && !kept.empty(); ++i) {
    if (RowMessage(i) == kept) row_ = i;
  }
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
  Post([this, title = std::move(title)] { ApplyTitle(title); });
}

void MainWindow::ApplyTitle(const std::string& title) {
  title_ = title;
  WindowDc screen = GetWindowDc(nullptr);
  if (!screen) return;
  Selection font = Select(screen.get(), options_.fonts.HistoryHeaderFont.get());
  if (!font) return;
  RECT measured{S(kTitleLeftPx), 0, clientRect_.right, S(kHeaderHeightPx - 1)};
  if (!CalcRect(base::Utf8ToWideLossy(title), screen.get(), measured, false)) return;
  rects_.title = {S(kTitleLeftPx), (S(kHeaderHeightPx) - measured.bottom) / 2, clientRect_.right,
                  S(kHeaderHeightPx - 1)};
  const RECT header{0, 0, clientRect_.right, S(kHeaderHeightPx - 1)};
  InvalidateRect(Handle(), &header, FALSE);
}

void MainWindow::SetHiddenMode(bool hidden) {
  Post([this, hidden] { ApplyHiddenMode(hidden); });
}

void MainWindow::ApplyHiddenMode(bool hidden) {
  hiddenMode_ = hidden;
  tray_.SetHidden(hidden);
  // Only a change reaches the shell: adding an icon that is there already
  // is an error, and so is deleting one that is not.
  if (hidden && iconShown_) {
    DeleteIcon();
  } else if (!hidden && !iconShown_) {
    if (auto added = tray_.Add(); added) {
      iconShown_ = true;
    } else {
      options_.log.Error(GetTransactionID(), "AddIconFailed", "adding the notification-area icon failed: %v",
                         added.error());
    }
  }
}

void MainWindow::DeleteIcon() {
  if (!iconShown_ || !tray_.Filled()) return;
  iconShown_ = false;
  if (auto deleted = tray_.Delete(); !deleted) {
    options_.log.Warn(GetTransactionID(), "removing the notification-area icon failed: %v", deleted.error());
  }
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

void MainWindow::ResetMenu(std::uint64_t generation) {
  UniqueMenu fresh(CreatePopupMenu());
  if (!fresh) {
    // Without a new menu the shown one is emptied in place.
    options_.log.Error(GetTransactionID(), "CreateMenuFailed", "making a new menu failed: %v",
                       sys::LastError("CreatePopupMenu"));
    if (menu_.top && !tracking_) {
      while (DeleteMenu(menu_.top.get(), 0, MF_BYPOSITION)) {
      }
    }
  } else if (tracking_) {
    // The menu on screen stays whole until it closes; its clicks carry its
    // own generation.
    retired_.push_back(std::move(menu_.top));
    menu_.top = std::move(fresh);
  } else {
    menu_.top = std::move(fresh);
  }
  menu_.submenus.clear();
  menu_.nextId = 0;
  menu_.generation = generation;
}

void MainWindow::CleanMenu(std::uint64_t generation) {
  Post([this, generation] { ResetMenu(generation); });
}

base::Result<HMENU> MainWindow::Resolve(MenuHandle handle) const {
  if (handle == kTopMenu && menu_.top) return menu_.top.get();
  if (handle > 0 && static_cast<std::size_t>(handle) <= menu_.submenus.size()) return menu_.submenus[handle - 1];
  return base::Fail(base::Format("no menu %d in the current menu", handle));
}

HMENU MainWindow::MenuOf(MenuHandle handle) const {
  auto menu = Resolve(handle);
  return menu ? *menu : nullptr;
}

base::Result<int> MainWindow::AddMenuItem(MenuHandle parent, std::string title, std::string) {
  base::Result<int> id = base::Fail("not added");
  if (auto ran = OnWindow([&] {
        auto menu = Resolve(parent);
        if (!menu) {
          id = base::Fail(menu.error());
          return;
        }
        const std::wstring text = base::Utf8ToWideLossy(title);
        if (!AppendMenuW(*menu, MF_STRING, static_cast<UINT_PTR>(menu_.nextId + kMenuCommandBase), text.c_str())) {
          id = base::Fail(sys::LastError("AppendMenu"));
          return;
        }
        id = menu_.nextId++;
      });
      !ran) {
    return base::Fail(ran.error());
  }
  return id;
}

base::Result<MenuHandle> MainWindow::AddMenu(MenuHandle parent, std::string title, std::string) {
  base::Result<MenuHandle> handle = base::Fail("not added");
  if (auto ran = OnWindow([&] {
        auto menu = Resolve(parent);
        if (!menu) {
          handle = base::Fail(menu.error());
          return;
        }
        UniqueMenu submenu(CreateMenu());
        if (!submenu) {
          handle = base::Fail(sys::LastError("CreateMenu"));
          return;
        }
        const std::wstring text = base::Utf8ToWideLossy(title);
        if (!AppendMenuW(*menu, MF_POPUP, reinterpret_cast<UINT_PTR>(submenu.get()), text.c_str())) {
          handle = base::Fail(sys::LastError("AppendMenu"));
          return;
        }
        // Now the parent's: it goes when the parent does.
        menu_.submenus.push_back(submenu.release());
        handle = static_cast<MenuHandle>(menu_.submenus.size());
      });
      !ran) {
    return base::Fail(ran.error());
  }
  return handle;
}

base::Result<void> MainWindow::AddSeparator(MenuHandle parent) {
  base::Result<void> added;
  if (auto ran = OnWindow([&] {
        auto menu = Resolve(parent);
        if (!menu) {
          added = base::Fail(menu.error());
        } else if (!AppendMenuW(*menu, MF_SEPARATOR, 0, nullptr)) {
          added = base::Fail(sys::LastError("AppendMenu"));
        }
      });
      !ran) {
    return ran;
  }
  return added;
}

base::Result<void> MainWindow::ShowMenu(std::optional<POINT> at) {
  // A second request while the menu is open (the icon clicked again) is
  // the same menu.
  if (tracking_ || !menu_.top) return {};
  POINT cursor{};
  if (at) {
    cursor = *at;
  } else if (!GetCursorPos(&cursor)) {
    return base::Fail(sys::LastError("GetCursorPos"));
  }
  SetForegroundWindow(Handle());
  const std::uint64_t generation = menu_.generation;
  tracking_ = true;
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu_.top.get(), TPM_RETURNCMD | TPM_NONOTIFY, cursor.x, cursor.y, 0, Handle(), nullptr));
  tracking_ = false;
  retired_.clear();
  // Lets the menu close when the user clicks elsewhere next time.
  if (HWND window = Handle(); window != nullptr) PostMessageW(window, WM_NULL, 0, 0);
  if (chosen != 0) SendMenuCommand({static_cast<int>(chosen) - kMenuCommandBase, generation});
  return {};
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
  if (auto set = tray_.SetIcon(handle); !set && iconShown_) {
    options_.log.Warn(GetTransactionID(), "setting the notification-area icon failed: %v", set.error());
  }
  Window::SetIcon(handle);
  popups_->SetIcon(handle);
  infoWindows_->SetIcon(handle);
  icon_ = std::move(icon);
}

void MainWindow::SetTooltip(std::string text) {
  Post([this, text = std::move(text)] {
    if (auto set = tray_.SetTooltip(text); !set && iconShown_) {
      options_.log.Warn(GetTransactionID(), "setting the tooltip failed: %v", set.error());
    }
  });
}

void MainWindow::ShowBalloon(std::string text, std::string title, int timeoutMs, BalloonIcon icon) {
  ShowBalloonThen(std::move(text), std::move(title), timeoutMs, icon, nullptr);
}

void MainWindow::ShowBalloonThen(std::string text, std::string title, int timeoutMs, BalloonIcon icon,
                                 std::function<void()> gone) {
  Post([this, text = std::move(text), title = std::move(title), timeoutMs, icon, gone = std::move(gone)]() mutable {
    const BalloonSymbol symbol = icon == BalloonIcon::kError ? BalloonSymbol::kError : BalloonSymbol::kInfo;
    // Nothing to show it on: no icon (hidden mode), or the shell refused.
    bool shown = iconShown_ && !tray_.Hidden();
    if (shown) {
      if (auto set = tray_.SetInfo("", text, title, static_cast<std::uint32_t>(timeoutMs), symbol); !set) {
        options_.log.Warn(GetTransactionID(), "showing a balloon failed: %v", set.error());
        shown = false;
      }
    }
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

// Showing the window.

void MainWindow::ShowAt(int x, int y) {
  if (options_.forceUpdate) options_.forceUpdate();
  std::optional<TaskbarPos> taskbar;
  if (auto found = options_.taskbar ? options_.taskbar() : GetTaskBarPos(); found) {
    taskbar = *found;
  } else {
    options_.log.Debug(GetTransactionID(), "placing the main window by the work area: %v", found.error());
  }
  const POINT anchor{x, y};
  HMONITOR monitor = MonitorFromPoint(anchor, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  int screenRight = work.right;
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) {
    work = info.rcWork;
    screenRight = info.rcMonitor.right;
  }
  RECT frame{};
  GetWindowRect(Handle(), &frame);
  const Point at = PlaceMainWindow({.width = frame.right - frame.left,
                                    .height = frame.bottom - frame.top,
                                    .anchorX = x,
                                    .anchorY = y,
                                    .taskbar = taskbar,
                                    .workArea = {work.left, work.top, work.right, work.bottom},
                                    .screenRight = screenRight,
                                    .dpi = Dpi()});
  SetWindowPos(Handle(), HWND_TOP, at.x, at.y, 0, 0, SWP_NOSIZE);
  SetForegroundWindow(Handle());
  ShowWindow(Handle(), SW_SHOW);
}

// The window procedure.

LRESULT MainWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (tray_.RouteTaskbarCreated(message)) {
    iconShown_ = !hiddenMode_;
    return 0;
  }
  switch (message) {
    case WM_CREATE: {
      LRESULT result = 0;
      OnCreate(result);
      return result;
    }
    case WM_CTLCOLORLISTBOX:
      // The history below its last row: the theme's window colour in high
      // contrast, the system's otherwise.
      if (const Palette palette = CurrentPalette(); palette.highContrast) {
        return reinterpret_cast<LRESULT>(ControlBrush(reinterpret_cast<HDC>(wParam), palette.window));
      }
      return Default(message, wParam, lParam);
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_DRAWITEM:
      view_.Table().DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_MEASUREITEM:
      view_.Table().MeasureItem(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam), clientRect_.right);
      return TRUE;
    case WM_SYSCOMMAND:
      // The window stays where it was placed.
      if ((wParam & 0xFFF0) == SC_MOVE) return 0;
      return Default(message, wParam, lParam);
    case WM_TIMER:
      if (wParam == kHoverTimerID) OnTimer();
      if (wParam == kBalloonTimerID) EndBalloon();
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove(LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_MOUSEWHEEL:
      // The wheel goes to the window with the focus, which is this one
      // unless a reply box has it; the list is the only thing that scrolls.
      return SendMessageW(view_.Table().ListBox(), message, wParam, lParam);
    case WM_LBUTTONDOWN:
      OnLeftButtonDown(LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
      OnKey(message, wParam);
      return 0;
    case WM_KILLFOCUS:
      OnKillFocus(reinterpret_cast<HWND>(wParam));
      return 0;
    case WM_CLOSE:
      // Closing hides; the window ends only with the tray. The mark goes:
      // the next opening may well be by mouse.
      focus_.Clear();
      ShowWindow(Handle(), SW_HIDE);
      return 0;
    case WM_ENDSESSION:
      OnEndSession(wParam != FALSE);
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WmSystrayMessage:
      OnTrayEvent(wParam, lParam);
      return 0;
    case kMenuByKeyboardMessage:
      if (auto shown = ShowMenu(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}); !shown) {
        options_.log.Error(GetTransactionID(), "ShowMenuFailed", "showing the menu failed: %v", shown.error());
      }
      return 0;
    case kQuitMessage:
      if (tracking_) EndMenu();
      Destroy();
      return 0;
    default:
      return Default(message, wParam, lParam);
  }
}

void MainWindow::OnCreate(LRESULT& result) {
  if (auto filled = tray_.Init(Handle()); !filled) {
    options_.log.Error(GetTransactionID(), "TrayInitFailed", "preparing the notification-area icon failed: %v",
                       filled.error());
    result = -1;
    return;
  }
  // The icon first shows when hidden mode is turned off.
  tray_.SetHidden(true);
  SetTimer(Handle(), kHoverTimerID, kHoverTimerMs, nullptr);
}

void MainWindow::OnPaint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(Handle(), &paint);
  if (dc == nullptr) return;
  const Palette palette = CurrentPalette();
  FillRect(dc, rects_.header, palette.header);
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, palette.header);
  DrawText(dc, base::Utf8ToWideLossy(title_), options_.fonts.HistoryHeaderFont.get(), rects_.title, palette.headerText,
           0);

  const RECT& menu = rects_.menuButton;
  FillRect(dc, menu, menuHover_ ? palette.headerHover : palette.header);
  SetDCPenColor(dc, palette.headerText);
  SetDCBrushColor(dc, palette.headerText);
  const int mx = (menu.left + menu.right) / 2;
  for (int top : kDotTopsPx) {
    Ellipse(dc, mx - S(kDotRadiusPx), S(top), mx + S(kDotRadiusPx), S(top + kDotSizePx));
  }

  const RECT& close = rects_.closeButton;
  FillRect(dc, close, closeHover_ ? palette.headerHover : palette.header);
  if (const std::optional<RECT> mark = MarkIn(Handle()); mark) DrawFocusMark(dc, *mark, 0);
  // Made for each painting: the colour follows the high-contrast setting.
  if (UniquePen cross(CreatePen(PS_SOLID, S(kCloseButtonPenPx), palette.headerText)); cross) {
    Selection pen = Select(dc, cross.get());
    const int cx = (close.left + close.right) / 2;
    MoveToEx(dc, cx - S(kCrossHalfPx), S(kCrossTopPx), nullptr);
    LineTo(dc, cx + S(kCrossHalfPx), S(kCrossBottomPx));
    MoveToEx(dc, cx + S(kCrossHalfPx), S(kCrossTopPx), nullptr);
    LineTo(dc, cx - S(kCrossHalfPx), S(kCrossBottomPx));
  }
  EndPaint(Handle(), &paint);
}

void MainWindow::OnTimer() {
  commands_.Flush();
  answers_.Flush();
  if (!closeHover_ && !menuHover_) return;
  POINT cursor{};
  if (!GetCursorPos(&cursor) || !ScreenToClient(Handle(), &cursor)) return;
  bool changed = false;
  if (closeHover_ && !Inside(rects_.closeButton, cursor.x, cursor.y)) {
    closeHover_ = false;
    changed = true;
  }
  if (menuHover_ && !Inside(rects_.menuButton, cursor.x, cursor.y)) {
    menuHover_ = false;
    changed = true;
  }
  if (changed) InvalidateRect(Handle(), &clientRect_, FALSE);
}

void MainWindow::OnMouseMove(int x, int y) {
  bool changed = false;
  const auto follow = [&changed](bool& flag, bool now) {
    changed = changed || flag != now;
    flag = now;
  };
  if (Inside(rects_.closeButton, x, y)) {
    follow(closeHover_, true);
  } else {
    follow(closeHover_, false);
    follow(menuHover_, Inside(rects_.menuButton, x, y));
  }
  if (changed) InvalidateRect(Handle(), &clientRect_, FALSE);
}

void MainWindow::OnLeftButtonDown(int x, int y) {
  if (Inside(rects_.closeButton, x, y)) {
    closeHover_ = false;
    SendMessageW(Handle(), WM_CLOSE, 0, 0);
  } else if (Inside(rects_.menuButton, x, y)) {
    InvalidateRect(Handle(), &clientRect_, FALSE);
    if (auto shown = ShowMenu(); !shown) {
      options_.log.Error(GetTransactionID(), "ShowMenuFailed", "showing the menu failed: %v", shown.error());
    }
  }
}

// The keyboard.

std::vector<FocusPart> MainWindow::FocusParts() {
  using Kind = FocusPart::Kind;
  std::vector<FocusPart> parts{
      {L"Menu", Kind::kButton, Handle(), rects_.menuButton, [this] { OpenMenuByKeyboard(); }},
      {L"Close", Kind::kButton, Handle(), rects_.closeButton, [this] { SendMessageW(Handle(), WM_CLOSE, 0, 0); }}};
  MessageTable& table = view_.Table();
  if (row_ < 0 || MessageRow(row_, +1) != row_) row_ = MessageRow(0, +1);
  RECT row{};
  if (row_ >= 0 && table.RowRect(row_, row)) {
    std::vector<FocusPart> inRow = table.Item(static_cast<std::size_t>(row_))->KeyParts(row_, row);
    parts.insert(parts.end(), std::make_move_iterator(inRow.begin()), std::make_move_iterator(inRow.end()));
  }
  return parts;
}

std::optional<FocusPart> MainWindow::FocusedPart() {
  if (!focus_.Shown()) return std::nullopt;
  std::vector<FocusPart> parts = FocusParts();
  if (focus_.Index() >= static_cast<int>(parts.size())) return std::nullopt;
  return std::move(parts[static_cast<std::size_t>(focus_.Index())]);
}

std::string MainWindow::RowMessage(int row) const {
  if (row < 0) return {};
  const auto* item = dynamic_cast<const MessageTableItem*>(view_.Table().Item(static_cast<std::size_t>(row)));
  return item != nullptr ? item->MessageId() : std::string();
}

int MainWindow::MessageRow(int from, int step) const {
  const MessageTable& table = view_.Table();
  for (int i = from; i >= 0 && static_cast<std::size_t>(i) < table.Count(); i += step) {
    if (table.Item(static_cast<std::size_t>(i))->TakesFocus()) return i;
  }
  return -1;
}

void MainWindow::OnKey(UINT message, WPARAM key) {
  const FocusCommand command = keys_.OnKey(message, key);
  if (command == FocusCommand::kNext || command == FocusCommand::kPrevious) {
    MoveFocus(command == FocusCommand::kPrevious);
  } else if (command == FocusCommand::kAct) {
    ActOnFocus();
  } else if (command == FocusCommand::kClose) {
    SendMessageW(Handle(), WM_CLOSE, 0, 0);
  } else if (message == WM_KEYDOWN && ScrollCodeForKey(key) >= 0) {
    OnRowKey(key);  // the arrows, Page Up and Down, Home and End
  }
}

void MainWindow::OnKillFocus(HWND next) {
  // The mark goes with the keyboard, unless a reply box of the history
  // took it.
  if (!focus_.Shown() || (next != nullptr && IsChild(Handle(), next))) return;
  focus_.Clear();
  RepaintFocus();
}

void MainWindow::MoveFocus(bool back) {
  std::vector<FocusPart> parts = FocusParts();
  focus_.Move(static_cast<int>(parts.size()), back);
  if (!focus_.Shown()) return;
  const FocusPart& part = parts[static_cast<std::size_t>(focus_.Index())];
  if (part.kind == FocusPart::Kind::kTextBox && part.act) {
    part.act();  // the reply box takes the keyboard
  } else if (GetFocus() != Handle() && IsWindowVisible(Handle())) {
    SetFocus(Handle());
  }
  if (focus_.Index() >= kRowPart) view_.Table().ScrollIntoView(row_);
  RepaintFocus();
  AnnounceKeyboardPart();
}

// Every row before the keyboard's stands as one part before it, so a
// keyboard part past the header moves down by the keyboard row's index.
int MainWindow::AccessibleIndexOf(int keyPart) const { return keyPart < kRowPart ? keyPart : keyPart + row_; }

std::optional<AccessibleView> MainWindow::AccessibleParts() {
  const std::vector<FocusPart> keys = FocusParts();  // settles the keyboard's row
  const int count = static_cast<int>(keys.size());
  AccessibleView view;
  for (int k = 0; k < kRowPart && k < count; ++k) view.parts.push_back(DescribeFocusPart(keys[k], Handle()));
  const MessageTable& table = view_.Table();
  for (std::size_t i = 0; i < table.Count(); ++i) {
    view.parts.push_back(table.DescribeRow(i, Handle()));
    if (static_cast<int>(i) != row_) continue;
    for (int k = kRowPart + 1; k < count; ++k) view.parts.push_back(DescribeFocusPart(keys[k], Handle()));
  }
  if (focus_.Shown() && focus_.Index() < count) {
    view.focused = static_cast<std::size_t>(AccessibleIndexOf(focus_.Index()));
  }
  return view;
}

void MainWindow::AccessibleAction(std::size_t part) {
  std::vector<FocusPart> keys = FocusParts();
  const int index = static_cast<int>(part);
  const int key = index < kRowPart ? index : index - row_;
  // Rows other than the keyboard's have nothing to act on.
  if (index >= kRowPart && key < kRowPart) return;
  if (key < static_cast<int>(keys.size()) && keys[static_cast<std::size_t>(key)].act) {
    keys[static_cast<std::size_t>(key)].act();
  }
}

void MainWindow::AnnounceKeyboardPart() {
  if (focus_.Shown()) AnnounceFocus(Handle(), static_cast<std::size_t>(AccessibleIndexOf(focus_.Index())));
}

void MainWindow::ActOnFocus() {
  const std::optional<FocusPart> part = FocusedPart();
  if (!part) return;
  // Enter on a row goes into it, to what can be done there.
  if (part->kind == FocusPart::Kind::kRow) {
    MoveFocus(false);
    return;
  }
  if (part->act) part->act();
  if (!focus_.Shown() || !IsWindowVisible(Handle())) return;  // closed
  // What was acted on may be gone ("Show More", "Reply Now", a chip): the
  // mark keeps its place in the order, on what now follows there; a reply
  // box that appeared there takes the keyboard, so that typing can start.
  std::vector<FocusPart> parts = FocusParts();
  focus_.Keep(static_cast<int>(parts.size()));
  if (focus_.Shown()) {
    const FocusPart& now = parts[static_cast<std::size_t>(focus_.Index())];
    if (now.kind == FocusPart::Kind::kTextBox && now.act && part->kind != FocusPart::Kind::kTextBox) now.act();
  }
  RepaintFocus();
}

void MainWindow::OpenMenuByKeyboard() {
  // Under the button, where the mouse would have opened it; the menu then
  // takes the arrows, Enter and Esc itself. It opens once the key is
  // handled: opened inside the key's message, it ended at once (seen
  // under Wine).
  POINT at{rects_.menuButton.left, rects_.menuButton.bottom};
  ClientToScreen(Handle(), &at);
  PostMessageW(Handle(), kMenuByKeyboardMessage, 0, MAKELPARAM(at.x, at.y));
}

void MainWindow::OnRowKey(WPARAM key) {
  MessageTable& table = view_.Table();
  const int last = static_cast<int>(table.Count()) - 1;
  const bool onHistory = focus_.Index() >= kRowPart && row_ >= 0;
  const int current = row_ >= 0 && MessageRow(row_, +1) == row_ ? row_ : MessageRow(0, +1);
  int target = current;
  switch (key) {
    case VK_UP:
      if (onHistory) target = MessageRow(row_ - 1, -1);
      break;
    case VK_DOWN:
      if (onHistory) target = MessageRow(row_ + 1, +1);
      break;
    case VK_HOME:
      target = MessageRow(0, +1);
      break;
    case VK_END:
      target = MessageRow(last, -1);
      break;
    default: {
      // A page as the scroll bar pages, and the mark on the first message
      // now in view; at either end, the first or last message.
      const bool down = key == VK_NEXT;
      const int top = table.TopIndex();
      if (down) {
        table.PageDown();
      } else {
        table.PageUp();
      }
      const int moved = table.TopIndex();
      if (moved == top) {
        target = down ? MessageRow(last, -1) : MessageRow(0, +1);
      } else {
        target = MessageRow(moved, +1);
        if (target < 0) target = MessageRow(moved, -1);
      }
      break;
    }
  }
  // Past the first or last message the mark stays on its row.
  MarkRow(target >= 0 ? target : current);
}

void MainWindow::MarkRow(int row) {
  if (row < 0) return;
  row_ = row;
  focus_.Set(kRowPart);
  // A heading comes into view with the first message under it.
  if (row > 0 && !view_.Table().Item(static_cast<std::size_t>(row) - 1)->TakesFocus()) {
    view_.Table().ScrollIntoView(row - 1);
  }
  view_.Table().ScrollIntoView(row);
  if (GetFocus() != Handle() && IsWindowVisible(Handle())) SetFocus(Handle());
  RepaintFocus();
}

std::optional<RECT> MainWindow::MarkIn(HWND window) {
  const std::optional<FocusPart> part = FocusedPart();
  if (!part || part->window != window) return std::nullopt;
  RECT mark = part->rect;
  // Header buttons and rows are filled to their edges: the mark goes
  // inside them; links, chips and the reply box get it around them.
  int margin = S(kFocusMarginPx);
  if (part->kind == FocusPart::Kind::kRow) margin = -S(kFocusMarginPx);
  if (window == Handle()) margin = -S(kHeaderMarkInsetPx);
  InflateRect(&mark, margin, margin);
  return mark;
}

void MainWindow::RepaintFocus() {
  const RECT header{0, 0, clientRect_.right, S(kHeaderHeightPx)};
  InvalidateRect(Handle(), &header, FALSE);
  view_.Table().Invalidate();
}

void MainWindow::OnTrayEvent(WPARAM wParam, LPARAM lParam) {
  switch (LOWORD(lParam)) {
    case kRightButtonUp:
    case WM_CONTEXTMENU:  // the icon's menu asked for by keyboard
      if (auto shown = ShowMenu(); !shown) {
        options_.log.Error(GetTransactionID(), "ShowMenuFailed", "showing the menu failed: %v", shown.error());
      }
      break;
    case NIN_BALLOONTIMEOUT:
    case NIN_BALLOONUSERCLICK:
    case NIN_BALLOONHIDE:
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
}

void MainWindow::OnEndSession(bool ending) {
  // A session that goes on (another program refused the logoff) keeps
  // its icon.
  if (ending) DeleteIcon();
}

void MainWindow::OnDestroy() {
  KillTimer(Handle(), kHoverTimerID);
  DeleteIcon();
  PostQuitMessage(0);
}

}  // namespace brivel::tray::ui
