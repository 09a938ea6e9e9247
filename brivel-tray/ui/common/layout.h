// The windows' geometry that does not need a window: scaling by the
// window's DPI, the taskbar rectangle, fitting text into a width and laying
// out the option chips. Text is measured through a function the caller
// gives (GDI on Windows, a table in the tests), so every rule here runs
// natively.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace brivel::tray::ui {

// The DPI at which every layout number of the windows is given.
inline constexpr int kBaseDpi = 96;

// `value` pixels at 96 DPI, in pixels at `dpi`, rounded half away from zero
// (the rounding of MulDiv), so that 96 DPI gives every number unchanged.
[[nodiscard]] constexpr int Scale(int value, int dpi) {
  const std::int64_t product = static_cast<std::int64_t>(value) * dpi;
  const std::int64_t half = kBaseDpi / 2;
  return static_cast<int>(product >= 0 ? (product + half) / kBaseDpi : -((-product + half) / kBaseDpi));
}

// Same member names as the system's RECT, so that geometry reads the same
// on both sides of the Windows boundary.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  [[nodiscard]] int Width() const { return right - left; }
  [[nodiscard]] int Height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Where the taskbar sits. Edge is the shell's: 0 left, 1 top, 2 right,
// 3 bottom. Width and height count both edges' pixels (one more than the
// rectangle's difference), which is what the windows place themselves by.
struct TaskbarPos {
  unsigned edge = 3;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const TaskbarPos&, const TaskbarPos&) = default;
};

[[nodiscard]] TaskbarPos TaskbarFromRect(unsigned edge, const Rect& rect);

// The width of `text` drawn word-wrapped into a rectangle (0, 0, W - 1, 0),
// W being the width being fitted to: the widest line, or a negative value
// when measuring failed.
using MeasureWrapped = std::function<int(std::u16string_view text)>;

// Inserts line feeds inside runs that cannot be wrapped (a long address, a
// word without spaces) so that no line is `width` or wider; ordinary words
// are left to the word wrapping that draws them. A run is cut before the
// first character at which it reaches the width; a single character as
// wide as the width stays alone on its line. A surrogate pair is never
// split. When measuring fails the text is returned as fitted so far.
//
// A run's width only grows as characters are added to it, so the cut is
// found by doubling the measured prefix and then halving the interval:
// each cut costs measurements of about twice its own length, not of
// every prefix.
[[nodiscard]] std::u16string UpdateStringToFitWidth(std::u16string_view text, int width,
                                                    const MeasureWrapped& measure);

// The height of `text` drawn word-wrapped at the width being cut to, or a
// negative value when measuring failed.
using MeasureHeight = std::function<int(std::u16string_view text)>;

// `text` when it is at most `maxHeight` high; otherwise its longest start
// that is, with `ellipsis` after it (white space and line breaks before the
// ellipsis dropped). Cut between code points; the ellipsis alone when not
// even one character fits. Found by halving, as a longer start is never
// lower; when measuring fails the text is returned whole.
[[nodiscard]] std::u16string CutToHeight(std::u16string_view text, int maxHeight, std::u16string_view ellipsis,
                                         const MeasureHeight& measure);

// The chips of reply options, laid out left to right and wrapped into rows
// of less than 305 pixels. Constants per view:
struct ChipConstants {
  int firstOffset = 0;  // left edge of the first chip of a row
  int extraHeight = 0;  // added below the last row
};
inline constexpr ChipConstants kListChips{35, 30};
inline constexpr ChipConstants kPopupChips{23, 28};

inline constexpr int kChipGapPx = 34;        // between one chip's text and the next
inline constexpr int kChipRowLimitPx = 305;  // a row's running width stays below this
inline constexpr int kChipRowAdvancePx = 35;
inline constexpr int kChipRowHeightPx = 31;

// A single-line text measured from a zero rectangle.
struct TextExtent {
  int top = 0;
  int width = 0;
  int height = 0;
};
using MeasureLine = std::function<base::Result<TextExtent>(const std::string& text)>;

struct ChipLayout {
  // One rectangle per distinct option text (the text's own rectangle; the
  // frame is drawn around it).
  std::map<std::string, Rect> chips;
  int height = 0;  // the options' block height, extra height included
};

// Options only take room when the message asks for a reply. A text that
// alone reaches the row limit is placed alone on its row. Every constant is
// scaled to `dpi`; the measure gives pixels at that DPI.
[[nodiscard]] base::Result<ChipLayout> LayoutReplyOptions(const std::vector<std::string>& options,
                                                          bool requiresReply, ChipConstants constants, int dpi,
                                                          const MeasureLine& measure);

// A chip's frame: the text's rectangle grown by these on each side.
inline constexpr int kChipFrameLeftPx = 10;
inline constexpr int kChipFrameTopPx = 5;
inline constexpr int kChipFrameRightPx = 10;
inline constexpr int kChipFrameBottomPx = 4;

[[nodiscard]] Rect ChipFrame(const Rect& text, int dpi);

}  // namespace brivel::tray::ui
