/*
 * Keeps one NOTIFYICONDATAW record for the tray icon and sends it to the shell through a
 * replaceable callback. Init must run first to fill the record and learn the TaskbarCreated
 * message. After that, Add, the setters and RouteTaskbarCreated change the record under mutex_ and
 * call the shell with it. While hidden_ is set the setters skip the shell; Add clears hidden_ and
 * sends the whole record again.
 */
#include "brivel-tray/ui/systray/systray.h"

#include <algorithm>

#include "common/base/utf.h"
#include "common/sys/win_support.h"

namespace brivel::tray::ui {
namespace {

// Copies at most `units` UTF-16 units and a terminating zero.
template <std::size_t N>
void CopyCut(wchar_t (&field)[N], std::string_view text, std::size_t units) {
  // The cut happens after conversion, so the limit counts UTF-16 units. For example, 200 ASCII
  // characters with units 127 copy 127 units, and the N - 1 bound always leaves room for the final
  // zero.
  const std::wstring wide = base::Utf8ToWideLossy(text);
  const std::size_t count = std::min({wide.size(), units, N - 1});
  // Zero-filling first clears any longer text left from an earlier call.
  std::fill(std::begin(field), std::end(field), L'\0');
  std::copy_n(wide.begin(), count, field);
}

}  // namespace

WinTray::WinTray(ShellNotify shell) : shell_(std::move(shell)) {
  if (!shell_) {
    // The default is the real shell; the const_cast only fits the API's non-const parameter.
    shell_ = [](DWORD action, const NOTIFYICONDATAW& data) {
      return Shell_NotifyIconW(action, const_cast<NOTIFYICONDATAW*>(&data)) != FALSE;
    };
  }
}

base::Result<void> WinTray::Init(HWND window) {
  const UINT created = RegisterWindowMessageW(L"TaskbarCreated");
  // This fails before the record is touched, so taskbarCreated_ stays 0 and RouteTaskbarCreated
  // never matches.
  if (created == 0) return base::Fail(sys::LastError("RegisterWindowMessage TaskbarCreated"));
  std::lock_guard lock(mutex_);
  taskbarCreated_ = created;
  nid_ = {};
  nid_.cbSize = sizeof(nid_);
  nid_.hWnd = window;
  nid_.uID = kIconID;
  nid_.uFlags = NIF_MESSAGE;
  nid_.uCallbackMessage = WmSystrayMessage;
  nid_.uVersion = kTrayVersion;
  filled_ = true;
  return {};
}

base::Result<void> WinTray::Notify(DWORD action, const char* what) {
  // Callers hold mutex_, so nid_ is read here without locking again.
  if (!shell_(action, nid_)) return base::Fail(sys::LastError(what));
  return {};
}

base::Result<void> WinTray::Add() {
  std::lock_guard lock(mutex_);
  hidden_ = false;
  // Full flags are set every time, because each setter narrows uFlags to its own field.
  nid_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  if (auto added = Notify(NIM_ADD, "Shell_NotifyIcon add"); !added) return added;
  // A balloon leaves its time in the field that also carries the version.
  nid_.uVersion = kTrayVersion;
  return Notify(NIM_SETVERSION, "Shell_NotifyIcon set version");
}

base::Result<void> WinTray::Delete() {
  std::lock_guard lock(mutex_);
  return Notify(NIM_DELETE, "Shell_NotifyIcon delete");
}

void WinTray::SetHidden(bool hidden) {
  std::lock_guard lock(mutex_);
  hidden_ = hidden;
}

bool WinTray::Hidden() const {
  std::lock_guard lock(mutex_);
  return hidden_;
}

bool WinTray::Filled() const {
  std::lock_guard lock(mutex_);
  return filled_;
}

base::Result<void> WinTray::SetIcon(HICON icon) {
  std::lock_guard lock(mutex_);
  nid_.hIcon = icon;
  if (hidden_) return {};
  // The handle is stored even while hidden, so the next Add shows it.
  nid_.uFlags = NIF_ICON;
  return Notify(NIM_MODIFY, "Shell_NotifyIcon icon");
}

base::Result<void> WinTray::SetTooltip(std::string_view text) {
  std::lock_guard lock(mutex_);
  CopyCut(nid_.szTip, text, kTooltipUnits);
  if (hidden_) return {};
  nid_.uFlags = NIF_TIP | NIF_SHOWTIP;
  return Notify(NIM_MODIFY, "Shell_NotifyIcon tooltip");
}

base::Result<void> WinTray::SetInfo(std::string_view, std::string_view text, std::string_view title,
                                    std::uint32_t timeoutMs, BalloonSymbol symbol) {
  std::lock_guard lock(mutex_);
  // Returns before writing the record, so a balloon asked for while hidden is dropped rather than
  // kept for Add.
  if (hidden_) return {};
  CopyCut(nid_.szInfo, text, kInfoUnits);
  CopyCut(nid_.szInfoTitle, title, kInfoTitleUnits);
  nid_.dwInfoFlags = static_cast<DWORD>(symbol);
  nid_.uTimeout = timeoutMs;
  nid_.uFlags = NIF_INFO;
  return Notify(NIM_MODIFY, "Shell_NotifyIcon balloon");
}

bool WinTray::RouteTaskbarCreated(UINT message) {
  {
    std::lock_guard lock(mutex_);
    // Zero means Init never succeeded, so no message matches.
    if (taskbarCreated_ == 0 || message != taskbarCreated_) return false;
    if (hidden_ || !filled_) return true;
  }
  (void)Add();
  return true;
}

}  // namespace brivel::tray::ui
