// The custom message window without its window: its size from the measured
// title and text, where they and the "Copy" button go, where the window
// opens, and how far each scroll request moves the content. Portable, so
// the rules are tested natively with a measuring stand-in.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "brivel-tray/ui/common/layout.h"

namespace brivel::tray::ui {

// Layout numbers at 96 DPI; every one is scaled by the window's DPI.
inline constexpr int kCustomWrapWidthPx = 445;     // the wrap width that decides the window's width
inline constexpr int kCustomExtraWidthPx = 155;    // margins and the "Copy" button beside the text
inline constexpr int kCustomMinSidePx = 200;
inline constexpr int kCustomMaxSidePx = 500;
inline constexpr int kCustomExtraHeightPx = 60;
inline constexpr int kCustomMarginPx = 20;
inline constexpr int kCustomTitleRightPx = 137;    // from the window's right edge
inline constexpr int kCustomTextRightPx = 35;
inline constexpr int kCustomTextGapPx = 20;        // between title and text
inline constexpr int kCopyButtonRightPx = 122;     // its left edge, from the window's right edge
inline constexpr int kCopyButtonTopPx = 16;
inline constexpr int kCopyButtonWidthPx = 82;
inline constexpr int kCopyButtonHeightPx = 25;
inline constexpr int kScrollLinePx = 1;
inline constexpr int kScrollPagePx = 10;
inline constexpr int kScrollNotchPx = 10;
inline constexpr int kWheelNotch = 120;            // the system's wheel units per notch

struct TextSize {
  int width = 0;
  int height = 0;
};
// The size of the title or the text drawn word-wrapped into `wrapWidth`
// pixels. Each is measured first at the wrap width that decides the
// window's width, then at the width it is drawn in.
using MeasureText = std::function<TextSize(int wrapWidth)>;

struct CustomMessageLayout {
  int width = 0;       // the window, frame included
  int height = 0;
  int realHeight = 0;  // what the whole content needs, frame included
  int maxPos = 0;      // the largest scroll offset
  Rect title{};        // client coordinates at scroll offset 0
  Rect text{};
  Rect copyButton{};
  [[nodiscard]] bool ScrollBar() const { return height < realHeight; }
};

// `frameHeight` is the window frame's share of its height (title bar and
// borders). The window is made wide enough for the title beside the "Copy"
// button, and the title is measured at the width it is drawn in, so that it
// never runs into the text, also when the window's width limit wraps it.
[[nodiscard]] CustomMessageLayout LayoutCustomMessage(const MeasureText& title, const MeasureText& text,
                                                      int frameHeight, int dpi);

// Every line feed as carriage return and line feed, as the controls and
// the clipboard want it; line ends that already are stay as they are.
[[nodiscard]] std::string WithCrLf(std::string_view text);

enum class ScrollRequest { kLineUp, kLineDown, kPageUp, kPageDown, kTop, kBottom, kThumb };

// The scroll offset after a request, kept within 0 … maxPos. A page moves
// only when a whole page fits: page up from an offset below a page, or
// page down with less than a page left, leaves the offset where it is.
[[nodiscard]] int ScrollOffset(int offset, int maxPos, ScrollRequest request, int thumb, int dpi);
// After a wheel turn of `delta` units (positive: away from the user, up).
[[nodiscard]] int WheelOffset(int offset, int maxPos, int delta, int dpi);

}  // namespace brivel::tray::ui
