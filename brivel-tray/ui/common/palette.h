// The colours the tray's windows draw with, and filling with them.
#pragma once

#include <functional>
#include <optional>

#include "brivel-tray/ui/common/win32.h"

namespace brivel::tray::ui {

// COLORREF values, 0x00BBGGRR.
namespace colour {
inline constexpr COLORREF kHeader = 0x00CF6C02;
inline constexpr COLORREF kHeaderHover = 0x00CF8202;
inline constexpr COLORREF kWhite = 0x00FFFFFF;
inline constexpr COLORREF kDim = 0x00999999;  // list links and dates, popup titles
inline constexpr COLORREF kSeparator = 0x00CCCCCC;
inline constexpr COLORREF kChip = 0x00D56620;
inline constexpr COLORREF kRejected = 0x000000FF;
inline constexpr COLORREF kReplySent = 0x0000AA00;
inline constexpr COLORREF kNothingMore = 0x00BBBBBB;
inline constexpr COLORREF kRecordedAnswer = 0x00666666;
inline constexpr COLORREF kReplyText = 0x00555555;
inline constexpr COLORREF kSentBackground = 0x00F0F0F0;
inline constexpr COLORREF kCloseGlyph = 0x00333333;
inline constexpr COLORREF kText = 0x00000000;
// DrawText leaves the DC's text colour as it is.
inline constexpr COLORREF kKeep = CLR_INVALID;
}  // namespace colour

// The colours the windows draw with: our own palette, or the system's
// colours while its high-contrast setting is on. The setting is read on
// every call, so a window that repaints after WM_SETTINGCHANGE or
// WM_SYSCOLORCHANGE (the toolkit does) follows a change at once.
struct Palette {
  bool highContrast = false;
  COLORREF window;          // backgrounds
  COLORREF text;            // body text
  COLORREF dim;             // titles, dates, list links
  COLORREF link;            // "more", "Reply", chips and their frames
  COLORREF header;          // header bars and their buttons
  COLORREF headerHover;
  COLORREF headerText;      // text and glyphs on the header
  COLORREF separator;       // rules and the reply box's frame
  COLORREF rejected;        // a refused reply or form field
  COLORREF replySent;
  COLORREF sentBackground;  // an answered reply box
  COLORREF replyText;
  COLORREF recordedAnswer;
  COLORREF nothingMore;     // "Show More" with nothing more to show
  COLORREF closeGlyph;
  COLORREF frame;           // the edge of a popup or form
};
[[nodiscard]] bool HighContrastOn();
[[nodiscard]] Palette CurrentPalette();
// Tests force high contrast on or off whatever the system says, with the
// system colours taken from `systemColour` (GetSysColor when empty), so
// that the host's own colours are never changed under other programs;
// std::nullopt returns to the system's setting.
struct HighContrastOverride {
  bool on = false;
  std::function<COLORREF(int)> systemColour;
};
void OverrideHighContrast(std::optional<HighContrastOverride> forced);
// A brush of `colour` for a WM_CTLCOLOR* answer, valid while `dc` lives.
[[nodiscard]] HBRUSH ControlBrush(HDC dc, COLORREF colour);

// Leaves the DC pen and brush selected, set to the colour.
void FillRect(HDC dc, const RECT& rect, COLORREF fill);

}  // namespace brivel::tray::ui
