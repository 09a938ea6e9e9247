/*
 * Runs a Win32 window for a Window object, plus free helpers for DPI, child windows and window
 * text. CreateWindow registers a class whose procedure is Window::Procedure, which finds the
 * object through GWLP_USERDATA and passes each message to Dispatch; Dispatch handles the internal
 * run messages, DPI and colour changes, accessibility and teardown, and hands the rest to
 * OnMessage. Other threads reach the window through Post, which queues work and wakes the window
 * with one posted message, and Run, which sends a message and waits. threadId_, set in
 * CreateWindow, decides which calls run directly.
 */
#include "brivel-tray/ui/common/window.h"

#include <exception>

#include "brivel-tray/ui/common/gdi.h"
#include "common/base/utf.h"
#include "common/sys/win_support.h"

namespace brivel::tray::ui {
namespace {

constexpr UINT kDpiChangedMessage = 0x02E0;  // WM_DPICHANGED, newer than the headers' target

// Functions of newer systems, looked up where they exist.
template <class Function>
Function User32Function(const char* name) {
  // A null module and a missing export both come back as nullptr, so callers test the result
  // before calling it.
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

}  // namespace

base::Result<HINSTANCE> GetInstance() {
  HMODULE module = GetModuleHandleW(nullptr);
  if (module == nullptr) return base::Fail(sys::LastError("GetModuleHandle"));
  return module;
}

void EnablePerMonitorDpiAwareness() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
  const auto perMonitorV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
  // If the per-monitor call is absent or refused, the process falls back to system-wide DPI
  // awareness.
  if (auto set = User32Function<SetContext>("SetProcessDpiAwarenessContext"); set != nullptr && set(perMonitorV2)) {
    return;
  }
  SetProcessDPIAware();
}

int WindowDpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  // The lookup happens once, on first use; a missing function, a null window or a zero answer fall
  // back to the screen's vertical DPI, and then to kBaseDpi.
  static const GetDpi getDpi = User32Function<GetDpi>("GetDpiForWindow");
  if (getDpi != nullptr && window != nullptr) {
    if (const UINT dpi = getDpi(window); dpi != 0) return static_cast<int>(dpi);
  }
  const WindowDc screen = GetWindowDc(nullptr);
  if (!screen) return kBaseDpi;
  const int dpi = GetDeviceCaps(screen.get(), LOGPIXELSY);
  return dpi > 0 ? dpi : kBaseDpi;
}

base::Result<void> WndClassEx::Register() {
  wcex.cbSize = sizeof(WNDCLASSEXW);
  wcex.lpszClassName = className.c_str();
  if (RegisterClassExW(&wcex) == 0) return base::Fail(sys::LastError("RegisterClassEx"));
  registered = true;
  return {};
}

void WndClassEx::Unregister() {
  // The flag lets Unregister run more than once, as after a failed CreateWindow and again in the
  // destructor.
  if (registered) UnregisterClassW(className.c_str(), wcex.hInstance);
  registered = false;
}

Window::~Window() {
  // DestroyWindow works only on the thread that made the window, so from any other thread the
  // window is left alone.
  if (HWND window = handle_.load(); window != nullptr && OnWindowThread()) DestroyWindow(window);
  class_.Unregister();
}

base::Result<void> Window::CreateWindow(const WindowOptions& o) {
  class_.className = o.className;
  WNDCLASSEXW& c = class_.wcex;
  c.style = o.classStyle | CS_VREDRAW | CS_HREDRAW;
  c.lpfnWndProc = &Window::Procedure;
  c.hInstance = o.instance;
  c.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  if (c.hIcon == nullptr) return base::Fail(sys::LastError("LoadIcon"));
  c.hIconSm = c.hIcon;
  c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  if (c.hCursor == nullptr) return base::Fail(sys::LastError("LoadCursor"));
  c.hbrBackground = o.background;
  if (auto registered = class_.Register(); !registered) return registered;

  auto name = base::Utf8ToWideLossy(o.windowName);
  // threadId_ is set before the window exists, because Post and Run called from handlers during
  // creation already compare against it.
  threadId_ = GetCurrentThreadId();
  // `this` travels in the creation parameter so that the procedure finds
  // the object from the first message on.
  HWND window = CreateWindowExW(o.exStyle, class_.className.c_str(), name.c_str(), o.style, CW_USEDEFAULT,
                                CW_USEDEFAULT, o.width != 0 ? o.width : CW_USEDEFAULT,
                                o.height != 0 ? o.height : CW_USEDEFAULT, o.parent, nullptr, o.instance, this);
  // The error is read before UnregisterClassW can change the last error, and the class is
  // unregistered so it does not outlive a failed creation.
  if (window == nullptr) {
    auto error = sys::LastError("CreateWindowEx");
    class_.Unregister();
    return base::Fail(std::move(error));
  }
  // Work posted before the window existed.
  std::lock_guard lock(queueMutex_);
  // Post from another thread before the handle existed queued work without a wake, so one wake is
  // posted here for it.
  if (!queue_.empty()) PostMessageW(window, kRunQueuedMessage, 0, 0);
  return {};
}

void Window::SetIcon(HICON icon) {
  HWND window = Handle();
  if (window == nullptr) return;
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

void Window::Destroy() {
  if (HWND window = Handle(); window != nullptr) DestroyWindow(window);
}

bool Window::OnWindowThread() const { return threadId_.load() == GetCurrentThreadId(); }

void Window::Post(std::function<void()> work) {
  // On the window thread with a live window the work runs at once, ahead of anything still queued.
  if (OnWindowThread() && Handle() != nullptr) {
    work();
    return;
  }
  bool wake = false;
  {
    std::lock_guard lock(queueMutex_);
    wake = queue_.empty();
    queue_.push_back(std::move(work));
  }
  // One wake-up serves everything queued until it is handled.
  if (HWND window = Handle(); wake && window != nullptr) PostMessageW(window, kRunQueuedMessage, 0, 0);
}

bool Window::Run(const std::function<void()>& work) {
  HWND window = Handle();
  if (window == nullptr) return false;
  if (OnWindowThread()) {
    work();
    return true;
  }
  // `call` captures locals by reference, which holds because SendMessageW returns only once the
  // window thread has handled the message. `ran` stays false if the work throws, since Procedure
  // catches the exception.
  bool ran = false;
  std::function<void()> call = [&] {
    work();
    ran = true;
  };
  SendMessageW(window, kRunNowMessage, 0, reinterpret_cast<LPARAM>(&call));
  return ran;
}

int Window::Dpi() const { return dpiOverride_ != 0 ? dpiOverride_ : WindowDpi(Handle()); }

void Window::RunQueued() {
  // The queue is swapped out under the lock and run outside it, so work may Post again without
  // deadlock; such work lands in the now empty queue and posts a fresh wake.
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(queueMutex_);
    work.swap(queue_);
  }
  for (auto& item : work) item();
}

LRESULT Window::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) { return Default(message, wParam, lParam); }

// The rectangle is the one the system suggests for the new DPI; the window moves and resizes to
// it, then repaints.
void Window::OnDpiChanged(int, const RECT& r) {
  SetWindowPos(Handle(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(Handle(), nullptr, TRUE);
}

LRESULT Window::Default(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(Handle(), message, wParam, lParam);
}

LRESULT Window::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kRunQueuedMessage:
      RunQueued();
      return 0;
    case kRunNowMessage:
      // Sent messages overtake posted ones: what was posted before runs first.
      RunQueued();
      (*reinterpret_cast<std::function<void()>*>(lParam))();
      return 0;
    case kDpiChangedMessage:
      OnDpiChanged(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_SETTINGCHANGE:
    case WM_SYSCOLORCHANGE:
      // High contrast turned on or off, or the system colours changed: the
      // palette is read again as everything repaints, children included.
      RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      return OnMessage(message, wParam, lParam);
    case WM_GETOBJECT:
      // Accessibility answers only when the window names accessible parts; otherwise, or with no
      // answer, OnMessage gets the message.
      if (AccessibleParts().has_value()) {
        if (auto answer = accessible_.OnGetObject(Handle(), wParam, lParam)) return *answer;
      }
      return OnMessage(message, wParam, lParam);
    case WM_NCDESTROY:
      accessible_.Detach();
      return OnMessage(message, wParam, lParam);
    default:
      return OnMessage(message, wParam, lParam);
  }
}

LRESULT CALLBACK Window::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->handle_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that arrive before WM_NCCREATE find no object in GWLP_USERDATA and go to
  // DefWindowProcW.
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  LRESULT result = 0;
  try {
    result = self->Dispatch(message, wParam, lParam);
  } catch (const std::exception&) {
    // A fault in one message must not take the window thread down; the
    // message counts as handled.
    result = 0;
  }
  // The user data is cleared so no later message reaches the object; handle_ is cleared last, so
  // OnDestroyed still sees the handle.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->OnDestroyed();
    self->handle_ = nullptr;
  }
  return result;
}

base::Result<HWND> CreateChildWindow(HINSTANCE instance, std::wstring_view className, HWND parent, DWORD style,
                                     int x, int y, int width, int height) {
  // The view is copied into a wstring because the API needs a NUL-terminated class name.
  const std::wstring name(className);
  HWND child = CreateWindowExW(0, name.c_str(), nullptr, style | WS_CHILD | WS_VISIBLE, x, y,
                               width != 0 ? width : CW_USEDEFAULT, height != 0 ? height : CW_USEDEFAULT, parent,
                               nullptr, instance, nullptr);
  if (child == nullptr) return base::Fail(sys::LastError("CreateWindowEx " + base::WideToUtf8Lossy(name)));
  return child;
}

base::Result<void> SetWindowText(HWND window, std::string_view text) {
  // WM_SETTEXT stops at the first NUL, so text holding one is refused rather than cut short.
  if (text.find('\0') != std::string_view::npos) return base::Fail("window text holds a NUL character");
  const std::wstring wide = base::Utf8ToWideLossy(text);
  if (SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str())) == FALSE) {
    return base::Fail(sys::LastError("WM_SETTEXT"));
  }
  return {};
}

}  // namespace brivel::tray::ui
