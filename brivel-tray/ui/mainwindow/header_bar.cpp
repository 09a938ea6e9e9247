/*
 * Lays out, hit-tests and paints the main window's header from one set of rectangles. Layout must
 * run first: it fixes the DPI and width that S, SetTitle, HitTest and Paint all use. The two hover
 * flags are set by FollowMouse on mouse moves and cleared by FollowCursor when the mouse has gone.
 * Paint reads the flags to light a button and scales the 96-DPI sizes below with S.
 */
#include "brivel-tray/ui/mainwindow/header_bar.h"

#include <utility>

#include "brivel-tray/ui/common/focus.h"
#include "brivel-tray/ui/common/gdi.h"
#include "brivel-tray/ui/common/layout.h"
#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/text.h"
#include "common/base/utf.h"

namespace brivel::tray::ui {
namespace {

// The three dots of the menu button and the cross of the close button, at
// 96 DPI.
constexpr int kDotRadiusPx = 2;
// The top of each of the three dots. Each dot runs kDotSizePx down from its top.
constexpr int kDotTopsPx[] = {15, 22, 29};
constexpr int kDotSizePx = 4;
constexpr int kCrossHalfPx = 7;
constexpr int kCrossTopPx = 17;
constexpr int kCrossBottomPx = 31;

// Both edges count as inside. A point on the edge the menu and close buttons share therefore hits
// close, since HitTest tries close first.
bool Inside(const RECT& r, int x, int y) { return r.left <= x && x <= r.right && r.top <= y && y <= r.bottom; }

}  // namespace

int HeaderBar::S(int value) const { return Scale(value, dpi_); }

void HeaderBar::Layout(int width, int dpi) {
  dpi_ = dpi;
  width_ = width;
  // The parts stop one scaled pixel above the bar's full height, which area_ covers. At 96 DPI,
  // the parts end at 47 and the area at 48.
  const int bottom = S(kHeaderHeightPx - 1);
  const int button = S(kHeaderButtonWidthPx);
  // The close button sits at the right edge, the menu button to its left, and the fill left of
  // both. At width 400 and 96 DPI: close 352 to 400, menu 304 to 352, fill 0 to 304.
  rects_.closeButton = {width - button, 0, width, bottom};
  rects_.menuButton = {width - 2 * button, 0, width - button, bottom};
  rects_.header = {0, 0, width - 2 * button, bottom};
  // The title rectangle runs under the buttons. Paint fills the buttons after drawing the title,
  // so they cover any overlap.
  rects_.title = {S(kTitleLeftPx), 0, width, bottom};
  area_ = {0, 0, width, S(kHeaderHeightPx)};
}

std::optional<RECT> HeaderBar::SetTitle(std::string title, HFONT font) {
  title_ = std::move(title);
  // Measured on the screen's DC, so the title can be set before any painting.
  WindowDc screen = GetWindowDc(nullptr);
  if (!screen) return std::nullopt;
  Selection selected = Select(screen.get(), font);
  if (!selected) return std::nullopt;
  RECT measured{S(kTitleLeftPx), 0, width_, S(kHeaderHeightPx - 1)};
  // When measuring fails, title_ is already the new text but rects_.title keeps its old place.
  if (!CalcRect(base::Utf8ToWideLossy(title_), screen.get(), measured, false)) return std::nullopt;
  // Centres the text: top = (bar height - text height) / 2. At 96 DPI with a 16-pixel text, that
  // is (48 - 16) / 2 = 16.
  rects_.title = {S(kTitleLeftPx), (S(kHeaderHeightPx) - measured.bottom) / 2, width_, S(kHeaderHeightPx - 1)};
  return RECT{0, 0, width_, S(kHeaderHeightPx - 1)};
}

HeaderBar::Button HeaderBar::HitTest(int x, int y) const {
  if (Inside(rects_.closeButton, x, y)) return Button::kClose;
  if (Inside(rects_.menuButton, x, y)) return Button::kMenu;
  return Button::kNone;
}

bool HeaderBar::FollowMouse(int x, int y) {
  bool changed = false;
  // Sets the flag and notes whether any call changed what shows.
  const auto follow = [&changed](bool& flag, bool now) {
    changed = changed || flag != now;
    flag = now;
  };
  if (Inside(rects_.closeButton, x, y)) {
    follow(closeHover_, true);
  } else {
    follow(closeHover_, false);
    follow(menuHover_, Inside(rects_.menuButton, x, y));
  }
  return changed;
}

bool HeaderBar::FollowCursor(HWND window) {
  // Nothing is lit, so the cursor need not be read.
  if (!closeHover_ && !menuHover_) return false;
  POINT cursor{};
  // When the cursor can't be read or mapped, both flags keep their state.
  if (!GetCursorPos(&cursor) || !ScreenToClient(window, &cursor)) return false;
  bool changed = false;
  if (closeHover_ && !Inside(rects_.closeButton, cursor.x, cursor.y)) {
    closeHover_ = false;
    changed = true;
  }
  if (menuHover_ && !Inside(rects_.menuButton, cursor.x, cursor.y)) {
    menuHover_ = false;
    changed = true;
  }
  return changed;
}

void HeaderBar::Paint(HDC dc, HFONT font, std::optional<RECT> mark) const {
  const Palette palette = CurrentPalette();
  FillRect(dc, rects_.header, palette.header);
  // An opaque background in the header colour makes the text's cells match the fill under them.
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, palette.header);
  DrawText(dc, base::Utf8ToWideLossy(title_), font, rects_.title, palette.headerText, 0);

  const RECT& menu = rects_.menuButton;
  FillRect(dc, menu, menuHover_ ? palette.headerHover : palette.header);
  SetDCPenColor(dc, palette.headerText);
  SetDCBrushColor(dc, palette.headerText);
  const int mx = (menu.left + menu.right) / 2;
  // Each dot is centred on the menu button, 2 * S(kDotRadiusPx) wide, with all three in one
  // column.
  for (int top : kDotTopsPx) {
    Ellipse(dc, mx - S(kDotRadiusPx), S(top), mx + S(kDotRadiusPx), S(top + kDotSizePx));
  }

  const RECT& close = rects_.closeButton;
  FillRect(dc, close, closeHover_ ? palette.headerHover : palette.header);
  // The focus mark goes on after the close fill, so the fill does not cover it.
  if (mark) DrawFocusMark(dc, *mark, 0);
  // Made for each painting: the colour follows the high-contrast setting.
  if (UniquePen cross(CreatePen(PS_SOLID, S(kCloseButtonPenPx), palette.headerText)); cross) {
    Selection pen = Select(dc, cross.get());
    const int cx = (close.left + close.right) / 2;
    // Two strokes from corner to corner make the cross. At 96 DPI, it spans cx - 7 to cx + 7
    // across and 17 to 31 down.
    MoveToEx(dc, cx - S(kCrossHalfPx), S(kCrossTopPx), nullptr);
    LineTo(dc, cx + S(kCrossHalfPx), S(kCrossBottomPx));
    MoveToEx(dc, cx + S(kCrossHalfPx), S(kCrossTopPx), nullptr);
    LineTo(dc, cx - S(kCrossHalfPx), S(kCrossBottomPx));
  }
}

}  // namespace brivel::tray::ui
