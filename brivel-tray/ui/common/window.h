// A window is an object: its procedure finds the object and hands every
// message to one virtual member, whose switch calls named members. Work
// from other threads reaches a window only through Post and Run, which
// carry it out on the window's own thread.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "brivel-tray/ui/common/accessible.h"
#include "brivel-tray/ui/common/layout.h"
#include "brivel-tray/ui/common/win32.h"
#include "common/base/error.h"

namespace brivel::tray::ui {

// Private messages of the toolkit; windows number their own from
// kFirstWindowMessage up.
inline constexpr UINT kRunQueuedMessage = WM_APP + 1;
inline constexpr UINT kRunNowMessage = WM_APP + 2;
inline constexpr UINT kFirstWindowMessage = WM_APP + 16;

// The program's module handle.
[[nodiscard]] base::Result<HINSTANCE> GetInstance();

// Per-monitor DPI awareness for the process (version 2 where the system has
// it, else system-wide awareness). Called once, before any window exists.
void EnablePerMonitorDpiAwareness();

// A window class: the system's record and its registration.
struct WndClassEx {
  WNDCLASSEXW wcex{};
  std::wstring className{};
  [[nodiscard]] base::Result<void> Register();
  void Unregister();
  bool registered = false;
};

struct WindowOptions {
  HINSTANCE instance = nullptr;
  std::wstring className{};
  std::string windowName{};
  DWORD style = 0;
  DWORD exStyle = 0;
  int width = 0;   // 0: the system's default
  int height = 0;  // 0: the system's default
  HWND parent = nullptr;
  HBRUSH background = nullptr;
  UINT classStyle = 0;  // added to CS_HREDRAW | CS_VREDRAW
};

class Window {
 public:
  Window() = default;
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Registers a class of its own and creates the window on this thread,
  // which becomes the window thread.
  [[nodiscard]] base::Result<void> CreateWindow(const WindowOptions& options);
  [[nodiscard]] HWND Handle() const { return handle_.load(); }

  // The small and the big icon of the window.
  void SetIcon(HICON icon);
  // Ends the window (window thread only).
  void Destroy();

  // Runs `work` on the window thread: at once when called there, otherwise
  // queued in order and the window woken. Work for a window that is gone is
  // dropped with the window.
  void Post(std::function<void()> work);
  // Runs `work` on the window thread, after everything posted before it, and
  // waits for it; false when the window is gone and the work did not run. The window thread never waits on the
  // thread that calls this.
  bool Run(const std::function<void()>& work);
  [[nodiscard]] bool OnWindowThread() const;

  // The DPI the window lays itself out for: the monitor's, or the one a test
  // set. Scale() turns a layout number given at 96 DPI into pixels.
  [[nodiscard]] int Dpi() const;
  void OverrideDpi(int dpi) { dpiOverride_ = dpi; }
  [[nodiscard]] int Scale(int value) const { return ui::Scale(value, Dpi()); }

 protected:
  // The window's messages, after the toolkit's own. The default passes
  // them to the system.
  virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // The window moved to a monitor of another DPI; the default takes the
  // system's suggested rectangle and repaints.
  virtual void OnDpiChanged(int dpi, const RECT& suggested);
  // The window is gone (WM_NCDESTROY); the handle is cleared after this.
  virtual void OnDestroyed() {}
  // The owner-drawn parts that assistive programs see, in reading order;
  // nothing (the default) leaves the system's own description. Called on
  // the window thread, as is AccessibleAction for a part's default action.
  [[nodiscard]] virtual std::optional<AccessibleView> AccessibleParts() { return std::nullopt; }
  virtual void AccessibleAction(std::size_t /*part*/) {}
  LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  void RunQueued();

  Accessible accessible_{[this] { return AccessibleParts().value_or(AccessibleView{}); },
                         [this](std::size_t part) { AccessibleAction(part); }};
  std::atomic<HWND> handle_{nullptr};
  std::atomic<DWORD> threadId_{0};
  WndClassEx class_{};
  int dpiOverride_ = 0;
  std::mutex queueMutex_;                   // guards queue_
  std::deque<std::function<void()>> queue_;  // work posted from other threads
};

// A child control ("Edit", "LISTBOX", ...), visible.
[[nodiscard]] base::Result<HWND> CreateChildWindow(HINSTANCE instance, std::wstring_view className, HWND parent,
                                                   DWORD style, int x, int y, int width, int height);

// WM_SETTEXT with the text in UTF-16; a text holding a NUL cannot be set.
[[nodiscard]] base::Result<void> SetWindowText(HWND window, std::string_view text);

// The DPI of the monitor a window is on (96 where the system cannot say).
[[nodiscard]] int WindowDpi(HWND window);

}  // namespace brivel::tray::ui
