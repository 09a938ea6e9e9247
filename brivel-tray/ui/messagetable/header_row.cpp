/*
 * Measures and paints one group header row: its text in the header font and, when asked, a rule at
 * its top and one just above its bottom. The height is measured from a fixed sample string, so
 * every header gets the same height whatever its text.
 */
#include "brivel-tray/ui/messagetable/header_row.h"

#include "brivel-tray/ui/common/gdi.h"
#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/text.h"
#include "common/base/utf.h"

namespace brivel::tray::ui {
namespace {

// Layout at 96 DPI.
constexpr int kHeaderTextLeftPx = 21;
constexpr int kHeaderTextTopPx = 10;
constexpr int kHeaderExtraPx = 21;  // below the header text
constexpr int kSeparatorInsetPx = 2;

}  // namespace

MessageTableHeader::MessageTableHeader(const MessageRowStyle& style, std::string text, bool showSeparator,
                                       COLORREF separatorColour)
    : style_(style), text_(std::move(text)), showSeparator_(showSeparator), separatorColour_(separatorColour) {}

int MessageTableHeader::Measure(int, int) {
  WindowDc screen = GetWindowDc(nullptr);
  if (!screen) return height_;
  Selection font = Select(screen.get(), style_.headerFont);
  RECT r{};
  if (!font || !CalcRect(WideText(kHeaderSample), screen.get(), r, false)) return height_;
  // Any failure before this line leaves the previous height in place, which is 0 on the first
  // call.
  height_ = (r.bottom - r.top) + Scale(kHeaderExtraPx, style_.dpi);
  return height_;
}

void MessageTableHeader::Draw(HDC dc, const RECT& row) {
  const int dpi = style_.dpi;
  const int t = row.top;
  const int w = row.right - row.left + 1;
  SetBkMode(dc, TRANSPARENT);
  // The text rectangle is in row coordinates and is shifted down by `t` when drawn.
  DrawText(dc, base::Utf8ToWideLossy(text_), style_.headerFont,
           {Scale(kHeaderTextLeftPx, dpi), Scale(kHeaderTextTopPx, dpi), w - 1, height_}, colour::kKeep, 0, t);
  if (!showSeparator_) return;
  SelectObject(dc, GetStockObject(DC_PEN));
  const Palette palette = CurrentPalette();
  // In high contrast, the palette's separator colour replaces the colour given at construction.
  SetDCPenColor(dc, palette.highContrast ? palette.separator : separatorColour_);
  const int inset = Scale(kSeparatorInsetPx, dpi);
  // Draws one line at the row's top and one an inset above its bottom, each line inset from both
  // sides.
  for (int y : {t, t + height_ - Scale(kSeparatorInsetPx, dpi)}) {
    MoveToEx(dc, inset, y, nullptr);
    LineTo(dc, w - 1 - inset, y);
  }
}

std::wstring MessageTableHeader::SpokenText() const { return base::Utf8ToWideLossy(text_); }

}  // namespace brivel::tray::ui
