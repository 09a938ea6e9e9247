/*
 * Lays out and paints the history's empty state: a bitmap with two lines of text under it, centred
 * as one block in the list. Measure takes the whole list height as the row's height and computes
 * the offsets and rectangles. Draw paints at those positions, shifted by the row's top.
 */
#include "brivel-tray/ui/messagetable/empty_row.h"

#include "brivel-tray/ui/common/gdi.h"
#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/text.h"

namespace brivel::tray::ui {
namespace {

// Layout at 96 DPI.
constexpr int kEmptyGapPx = 20;  // between the empty-state bitmap and each text

}  // namespace

std::wstring MessageTableNoMessagesItem::SpokenText() const {
  return WideText(kNoNotifications) + L". " + WideText(kNotificationsShowHere);
}

MessageTableNoMessagesItem::MessageTableNoMessagesItem(const MessageRowStyle& style, const Bitmap& icon)
    : style_(style), icon_(icon) {}

int MessageTableNoMessagesItem::Measure(int width, int listHeight) {
  const int dpi = style_.dpi;
  // The height is set first, so every early return still reports the list height; the rectangles
  // then keep their earlier values.
  height_ = listHeight;
  WindowDc screen = GetWindowDc(nullptr);
  if (!screen) return height_;
  RECT big{};
  RECT small{};
  {
    Selection font = Select(screen.get(), style_.textFont);
    if (!font || !CalcRect(WideText(kNoNotifications), screen.get(), big, false)) return height_;
  }
  {
    Selection font = Select(screen.get(), style_.linkFont);
    if (!font || !CalcRect(WideText(kNotificationsShowHere), screen.get(), small, false)) return height_;
  }
  const int bigHeight = big.bottom - big.top;
  const int smallHeight = small.bottom - small.top;
  const int gap = Scale(kEmptyGapPx, dpi);
  const int bitmapWidth = Scale(icon_.Width(), dpi);
  const int bitmapHeight = Scale(icon_.Height(), dpi);
  // Centres the whole block vertically. For example, a list of 400 with a 64 bitmap, texts 20 and
  // 16 high and a gap of 20 gives (400-64-20-16-40)/2 = 130.
  bitmapOffsetY_ = (listHeight - bitmapHeight - bigHeight - smallHeight - 2 * gap) / 2;
  bitmapOffsetX_ = (width - bitmapWidth) / 2;
  const int d = bitmapOffsetY_ + bitmapHeight;
  const int bigLeft = (width - (big.right - big.left)) / 2;
  // Each text rectangle starts at its own centred left and runs to the row's right edge; both
  // lines are drawn single-line.
  bigFontTextRect_ = {bigLeft, d + gap, width - 1, d + gap + bigHeight};
  const int smallLeft = (width - (small.right - small.left)) / 2;
  const int smallTop = d + gap + bigHeight + gap;
  smallFontTextRect_ = {smallLeft, smallTop, width - 1, smallTop + smallHeight};
  return height_;
}

void MessageTableNoMessagesItem::Draw(HDC dc, const RECT& row) {
  const int t = row.top;
  SetBkMode(dc, TRANSPARENT);
  // The text rectangles hold offsets within the row, so the row's top `t` is passed to DrawText as
  // the vertical shift.
  icon_.Draw(dc, COLOR_WINDOW, bitmapOffsetX_, t + bitmapOffsetY_, style_.dpi);
  DrawText(dc, WideText(kNoNotifications), style_.textFont, bigFontTextRect_, colour::kKeep, DT_SINGLELINE, t);
  DrawText(dc, WideText(kNotificationsShowHere), style_.linkFont, smallFontTextRect_,
           RowLinkColour(style_, CurrentPalette()), DT_SINGLELINE, t);
}

}  // namespace brivel::tray::ui
