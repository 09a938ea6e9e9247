// What the two information windows share on Windows: the flat "Copy"
// button and putting text on the clipboard.
#pragma once

#include <string_view>

#include "brivel-tray/ui/common/win32.h"
#include "common/base/error.h"

namespace brivel::tray::ui {

// The "Copy" button's control identifier in both windows.
inline constexpr int kCopyButtonId = 2001;
inline constexpr std::wstring_view kCopyText = L"Copy";

// A flat push button "Copy", a child of `parent`, in `font`.
[[nodiscard]] base::Result<HWND> CreateCopyButton(HINSTANCE instance, HWND parent, HFONT font);

// Replaces the clipboard's content with `text` as Unicode text; `owner`
// is the window that owns the clipboard afterwards.
[[nodiscard]] base::Result<void> CopyToClipboard(HWND owner, std::wstring_view text);

}  // namespace brivel::tray::ui
