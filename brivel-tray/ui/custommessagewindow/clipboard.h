// What the two information windows share on Windows: the flat "Copy"
// button, their keys, and putting text on the clipboard.
#pragma once

#include <functional>
#include <string_view>

#include "brivel-tray/ui/common/win32.h"
#include "common/base/error.h"

namespace brivel::tray::ui {

// The "Copy" button's control identifier in both windows.
inline constexpr int kCopyButtonId = 2001;
inline constexpr std::wstring_view kCopyText = L"Copy";

// A flat push button "Copy", a child of `parent`, in `font`. Enter on it
// copies as Space and a click do; its other keys go to `parent`.
[[nodiscard]] base::Result<HWND> CreateCopyButton(HINSTANCE instance, HWND parent, HFONT font);

// A key that an information window (or its "Copy" button) got: Tab moves
// the keyboard between the window, where the navigation keys scroll, and
// "Copy"; Esc closes the window; the arrows, Page Up, Page Down, Home and
// End scroll, `scroll` given their scroll bar request. False for other keys.
bool OnInformationKey(HWND window, HWND copyButton, WPARAM key, const std::function<void(int)>& scroll);

// Replaces the clipboard's content with `text` as Unicode text; `owner`
// is the window that owns the clipboard afterwards.
[[nodiscard]] base::Result<void> CopyToClipboard(HWND owner, std::wstring_view text);

}  // namespace brivel::tray::ui
