// Measuring, fitting and drawing text with GDI, the reply chips measured
// and framed around their text, and times in the user's locale. Layout
// numbers are given at 96 DPI and scaled by the caller's DPI (Window::Scale).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brivel-tray/ui/common/layout.h"
#include "brivel-tray/ui/common/win32.h"
#include "common/base/error.h"

namespace brivel::tray::ui {

// UTF-16 text as the W functions take it (wchar_t has 16 bits on Windows).
static_assert(sizeof(wchar_t) == sizeof(char16_t));
[[nodiscard]] inline std::wstring_view AsWide(std::u16string_view text) {
  return {reinterpret_cast<const wchar_t*>(text.data()), text.size()};
}
[[nodiscard]] inline std::u16string_view AsUtf16(std::wstring_view text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

// The rectangle's width is the wrap width; on return it bounds the text,
// drawn with the font selected in the DC.
[[nodiscard]] base::Result<void> CalcRect(std::wstring_view text, HDC dc, RECT& rect, bool multiLine);
// Selects `font` (nothing is drawn when that fails), draws into `rect`
// moved down by `verticalOffset`, and leaves the font selected.
void DrawText(HDC dc, std::wstring_view text, HFONT font, RECT rect, COLORREF textColour, UINT format,
              int verticalOffset = 0);
// Text fitting with the font selected in the DC.
[[nodiscard]] std::wstring UpdateStringToFitWidth(HDC dc, std::wstring_view text, int width);
// The chips of reply options, measured with `font` on the screen; an empty
// layout when the font cannot be selected.
[[nodiscard]] base::Result<ChipLayout> LayoutOptions(const std::vector<std::string>& options, bool requiresReply,
                                                     ChipConstants constants, HFONT font, int dpi);
// A chip's frame around its text, the item's top added (list rows).
void DrawStaticOptionsBorder(HDC dc, const Rect& text, int itemTop, int dpi);

// Hour and minute of a local time in the user's locale; empty on failure.
[[nodiscard]] std::wstring FormatTime(std::int64_t localSecondsSinceEpoch);

}  // namespace brivel::tray::ui
