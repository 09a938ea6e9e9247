/*
 * Chooses the colours the windows paint with: the fixed colours of the colour namespace, or
 * colours taken from the system's high-contrast pairs while high contrast is on. A test override,
 * read under a mutex, takes precedence over the system setting and may also supply the system
 * colours, so HighContrastOn and CurrentPalette consult it first on every call. ControlBrush and
 * FillRect paint through the DC's stock brush and pen, recoloured on each call, so no GDI object
 * is created or freed.
 */
#include "brivel-tray/ui/common/palette.h"

#include <mutex>

namespace brivel::tray::ui {
namespace {

// Guards `forcedHighContrast`, which tests set on their own thread while
// window threads paint.
std::mutex forcedHighContrastLock;
std::optional<HighContrastOverride> forcedHighContrast;

// Returns the optional by value, taken under the lock, so a painting thread does not hold the
// mutex while it draws.
std::optional<HighContrastOverride> ForcedHighContrast() {
  std::lock_guard lock(forcedHighContrastLock);
  return forcedHighContrast;
}

bool SystemHighContrastOn() {
  HIGHCONTRASTW setting{};
  setting.cbSize = sizeof(setting);
  // False both when the query fails and when the flag is clear, so a failed query falls back to
  // the own palette.
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(setting), &setting, 0) != FALSE &&
         (setting.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

Palette OwnPalette() {
  return {.highContrast = false,
          .window = colour::kWhite,
          .text = colour::kText,
          .dim = colour::kDim,
          .link = colour::kChip,
          .header = colour::kHeader,
          .headerHover = colour::kHeaderHover,
          .headerText = colour::kWhite,
          .separator = colour::kSeparator,
          .rejected = colour::kRejected,
          .replySent = colour::kReplySent,
          .sentBackground = colour::kSentBackground,
          .replyText = colour::kReplyText,
          .recordedAnswer = colour::kRecordedAnswer,
          .nothingMore = colour::kNothingMore,
          .closeGlyph = colour::kCloseGlyph,
          .frame = colour::kWhite};
}

// High-contrast themes promise contrast only between the pairs they
// define (text on window, highlight text on highlight, links and grey text
// on window), so every colour comes from one of those pairs.
Palette SystemPalette(const std::function<COLORREF(int)>& system) {
  const COLORREF window = system(COLOR_WINDOW);
  const COLORREF text = system(COLOR_WINDOWTEXT);
  return {.highContrast = true,
          .window = window,
          .text = text,
          .dim = text,
          .link = system(COLOR_HOTLIGHT),
          .header = system(COLOR_HIGHLIGHT),
          .headerHover = system(COLOR_HOTLIGHT),
          .headerText = system(COLOR_HIGHLIGHTTEXT),
          .separator = text,
          .rejected = system(COLOR_HIGHLIGHT),
          .replySent = text,
          .sentBackground = window,
          .replyText = text,
          .recordedAnswer = system(COLOR_GRAYTEXT),
          .nothingMore = system(COLOR_GRAYTEXT),
          .closeGlyph = text,
          .frame = text};
}

}  // namespace

bool HighContrastOn() {
  if (auto forced = ForcedHighContrast(); forced) return forced->on;
  return SystemHighContrastOn();
}

Palette CurrentPalette() {
  auto forced = ForcedHighContrast();
  // Own palette when an override says off, or when there is no override and the system setting is
  // off; an override that is on ignores the system setting.
  if (forced ? !forced->on : !SystemHighContrastOn()) return OwnPalette();
  // An override without a colour function still gets GetSysColor below.
  if (forced && forced->systemColour) return SystemPalette(forced->systemColour);
  return SystemPalette([](int index) { return GetSysColor(index); });
}

void OverrideHighContrast(std::optional<HighContrastOverride> forced) {
  std::lock_guard lock(forcedHighContrastLock);
  forcedHighContrast = std::move(forced);
}

HBRUSH ControlBrush(HDC dc, COLORREF colour) {
  // The DC brush colour belongs to this DC, so the stock brush paints `colour` only here, until
  // the colour is set again.
  SetDCBrushColor(dc, colour);
  return static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
}

void FillRect(HDC dc, const RECT& rect, COLORREF fill) {
  // The pen is set to the fill colour too, because Rectangle outlines with the pen; otherwise the
  // edge would take whatever pen the DC held.
  SelectObject(dc, GetStockObject(DC_BRUSH));
  SelectObject(dc, GetStockObject(DC_PEN));
  SetDCBrushColor(dc, fill);
  SetDCPenColor(dc, fill);
  Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
}

}  // namespace brivel::tray::ui
