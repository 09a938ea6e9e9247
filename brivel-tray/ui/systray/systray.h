// The tray's one icon in the notification area: its registration with the
// shell for the main window, image, tooltip and balloons, and its return
// when the shell starts again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "brivel-tray/ui/common/win32.h"
// After <windows.h>.
#include <shellapi.h>

#include "common/base/error.h"
#include "common/logger/logger.h"

namespace brivel::tray::ui {

inline constexpr UINT kIconID = 100;
inline constexpr UINT WmSystrayMessage = WM_USER + 1;  // 1025, the icon's callback
inline constexpr UINT kTrayVersion = NOTIFYICON_VERSION_4;
inline constexpr std::size_t kTooltipUnits = 127;
inline constexpr std::size_t kInfoUnits = 255;
inline constexpr std::size_t kInfoTitleUnits = 63;
// Events in the low word of the callback's second parameter.
inline constexpr UINT kRightButtonUp = WM_RBUTTONUP;  // 517: the menu
inline constexpr UINT kSelect = NIN_SELECT;           // 1024: a left click under version 4

// The structure sizes the shell expects of a 32-bit program.
#if !defined(_WIN64)
static_assert(sizeof(NOTIFYICONDATAW) == 956);
static_assert(sizeof(APPBARDATA) == 36);
static_assert(sizeof(WNDCLASSEXW) == 48);
#endif

enum class BalloonSymbol : DWORD { kInfo = NIIF_INFO, kError = NIIF_ERROR };

// The shell's Shell_NotifyIconW; tests stand in for it.
using ShellNotify = std::function<bool(DWORD action, const NOTIFYICONDATAW& data)>;

class WinTray {
 public:
  explicit WinTray(ShellNotify shell = nullptr);

  // Fills the record for `window` and learns the number of "TaskbarCreated".
  [[nodiscard]] base::Result<void> Init(HWND window);
  // Shows the icon with its image and tooltip, then asks for version 4
  // events, whatever earlier changes left in the record.
  [[nodiscard]] base::Result<void> Add();
  [[nodiscard]] base::Result<void> Delete();
  // While hidden, the record keeps changing but nothing reaches the shell;
  // the next Add shows the latest image and tooltip.
  void SetHidden(bool hidden);
  [[nodiscard]] bool Hidden() const;
  [[nodiscard]] base::Result<void> SetIcon(HICON icon);
  // At most 127 UTF-16 units are shown.
  [[nodiscard]] base::Result<void> SetTooltip(std::string_view text);
  // A balloon; the caption is not shown (the shell's balloon has a title
  // and a text only). Text cut to 255 units, title to 63.
  [[nodiscard]] base::Result<void> SetInfo(std::string_view caption, std::string_view text, std::string_view title,
                                           std::uint32_t timeoutMs, BalloonSymbol symbol);

  // For the main window's procedure: true when `message` was the shell's
  // "TaskbarCreated", after which the icon has been added again.
  bool RouteTaskbarCreated(UINT message);
  [[nodiscard]] UINT WmTaskbarCreated() const { return taskbarCreated_; }
  [[nodiscard]] bool Filled() const;

 private:
  base::Result<void> Notify(DWORD action, const char* what);

  ShellNotify shell_;
  mutable std::mutex mutex_;  // guards nid_, hidden_ and the shell calls made with nid_
  NOTIFYICONDATAW nid_{};
  bool filled_ = false;
  bool hidden_ = false;
  UINT taskbarCreated_ = 0;
};

// An icon file as ICO bytes: a PNG becomes a one-image ICO (scaled down to
// 256 pixels when larger), an ICO is checked and given back unchanged.
[[nodiscard]] base::Result<std::string> loadIcon(const std::filesystem::path& file, const logger::Log& log);

}  // namespace brivel::tray::ui
