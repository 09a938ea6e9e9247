/*
 * Turns text measurements into the custom message window's layout, and scroll requests into
 * offsets, with no window involved. LayoutCustomMessage measures the title and the text twice. The
 * first pass is at the fixed wrap width and picks the window's width; the second is at the widths
 * they are drawn in and gives their heights. ScrollOffset and WheelOffset keep every offset within
 * 0 … maxPos.
 */
#include "brivel-tray/ui/custommessagewindow/custom_message_layout.h"

#include <algorithm>
#include <cstdint>

namespace brivel::tray::ui {

CustomMessageLayout LayoutCustomMessage(const MeasureText& title, const MeasureText& text, int frameHeight,
                                        int dpi) {
  const auto s = [dpi](int value) { return Scale(value, dpi); };
  CustomMessageLayout l;
  const int wrap = s(kCustomWrapWidthPx);
  // The title needs its own width, the left margin, and the room kept to its right for the "Copy"
  // button.
  const int titleWidth = title(wrap).width + s(kCustomMarginPx) + s(kCustomTitleRightPx);
  const int textWidth = text(wrap).width + s(kCustomExtraWidthPx);
  // For example, text 300 wide at 96 DPI needs 300 + 155 = 455, which lies within 200 … 500, so
  // the window is 455 wide.
  l.width = std::clamp(std::max(titleWidth, textWidth), s(kCustomMinSidePx), s(kCustomMaxSidePx));

  const int titleRight = l.width - s(kCustomTitleRightPx);
  const int textRight = l.width - s(kCustomTextRightPx);
  const int left = s(kCustomMarginPx);
  // Measured again at the width it is drawn in, so a title that the width limit wraps more tightly
  // gets its true height.
  const int titleHeight = title(titleRight - left).height;
  const int textHeight = text(textRight - left).height;

  // For example, a frame of 30, a title of 24 and text of 17 give 30 + 24 + 17 + 60 = 131. The
  // height is clamped up to 200, so maxPos is 0 and there is no scroll bar.
  l.realHeight = frameHeight + titleHeight + textHeight + s(kCustomExtraHeightPx);
  l.height = std::clamp(l.realHeight, s(kCustomMinSidePx), s(kCustomMaxSidePx));
  l.maxPos = std::max(0, l.realHeight - l.height);
  l.title = {left, s(kCustomMarginPx), titleRight, titleHeight + s(kCustomMarginPx)};
  const int textTop = titleHeight + s(kCustomMarginPx + kCustomTextGapPx);
  l.text = {left, textTop, textRight, textTop + textHeight};
  const int copyLeft = l.width - s(kCopyButtonRightPx);
  l.copyButton = {copyLeft, s(kCopyButtonTopPx), copyLeft + s(kCopyButtonWidthPx),
                  s(kCopyButtonTopPx) + s(kCopyButtonHeightPx)};
  return l;
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A line feed gets a carriage return only when none comes before it, so "a\r\nb" stays as it
    // is and a lone "\r" is untouched.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

int ScrollOffset(int offset, int maxPos, ScrollRequest request, int thumb, int dpi) {
  const int line = Scale(kScrollLinePx, dpi);
  const int page = Scale(kScrollPagePx, dpi);
  int next = offset;
  switch (request) {
    case ScrollRequest::kLineUp: next = offset - line; break;
    case ScrollRequest::kLineDown: next = offset + line; break;
    // With a page of 10, page up from 5 stays at 5, while from 15 it goes to 5.
    case ScrollRequest::kPageUp: if (offset >= page) next = offset - page; break;
    case ScrollRequest::kPageDown: if (maxPos - offset >= page) next = offset + page; break;
    case ScrollRequest::kTop: next = 0; break;
    case ScrollRequest::kBottom: next = maxPos; break;
    case ScrollRequest::kThumb: next = thumb; break;
  }
  // std::max keeps the upper bound from falling below 0 when maxPos is negative.
  return std::clamp(next, 0, std::max(0, maxPos));
}

int WheelOffset(int offset, int maxPos, int delta, int dpi) {
  // Computed in 64 bits so that large deltas cannot overflow. A delta of -120 at 96 DPI gives -10,
  // so the offset grows by 10. The division truncates toward zero, so a delta of -60 moves 5.
  const std::int64_t moved = static_cast<std::int64_t>(delta) * Scale(kScrollNotchPx, dpi) / kWheelNotch;
  const std::int64_t next = static_cast<std::int64_t>(offset) - moved;
  return static_cast<int>(std::clamp<std::int64_t>(next, 0, std::max(0, maxPos)));
}

}  // namespace brivel::tray::ui
