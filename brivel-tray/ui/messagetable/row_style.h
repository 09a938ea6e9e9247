// What the rows of the main window's history share: the fonts, colours
// and bitmaps they draw with, where answers go, and their fixed texts.
//
// Layout numbers are given at 96 DPI and scaled by the style's DPI.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "brivel-tray/config/resources.h"
#include "brivel-tray/events/tray_windows.h"
#include "brivel-tray/ui/common/bitmap.h"
#include "brivel-tray/ui/common/layout.h"
#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/text.h"
#include "brivel-tray/ui/messagetable/row_rules.h"
#include "common/base/error.h"

namespace brivel::tray::ui {

// What every row of one list draws with; it outlives the rows.
struct MessageRowStyle {
  HINSTANCE instance = nullptr;
  HFONT headerFont = nullptr;
  HFONT textFont = nullptr;
  HFONT linkFont = nullptr;
  HFONT hoverFont = nullptr;  // a link under the mouse
  COLORREF linkColour = colour::kDim;
  int dpi = kBaseDpi;
  const Calendar* calendar = nullptr;
  // Where answers go; never waits.
  std::function<void(MessageParams)> answer;
};

// The list's bitmaps by their keys.
struct ListBitmaps {
  Bitmap message;       // "message"
  Bitmap empty;         // "empty"
  Bitmap reply;         // "reply": the send button
  Bitmap warning;       // "warning": reboot notices
  Bitmap replyWarning;  // "replyWarning": a reboot notice's send button and answer
  // The first file that fails ends the loading with its error.
  [[nodiscard]] base::Result<void> LoadImages(HINSTANCE instance, const Resources& resources);
};

inline constexpr std::string_view kWarningIcon = "warning";
inline constexpr std::u16string_view kShowMore = u"Show More";
inline constexpr std::u16string_view kShowLess = u"Show Less";
inline constexpr std::u16string_view kReplyNow = u"Reply Now";
inline constexpr std::u16string_view kReplySent = u"Reply Sent";
inline constexpr std::u16string_view kNoNotifications = u"No Notifications Yet";
inline constexpr std::u16string_view kNotificationsShowHere = u"Notifications will show up here.";
// Every header is as high as this text, whatever its own.
inline constexpr std::u16string_view kHeaderSample = u"Last 30 days (10000)";
// Every row's date column is as wide as this instant's date (9 October
// 2021, 21:00 UTC), so that all rows share one column.
inline constexpr std::int64_t kDateSampleMillis = 1633813200000;
// A typed reply is read up to this many UTF-16 units (the last is the
// terminator).
inline constexpr int kReplyBufferUnits = 200;

[[nodiscard]] inline std::wstring WideText(std::u16string_view text) { return std::wstring(AsWide(text)); }

// The configured link colour has no place in a high-contrast theme.
[[nodiscard]] inline COLORREF RowLinkColour(const MessageRowStyle& style, const Palette& palette) {
  return palette.highContrast ? palette.dim : style.linkColour;
}

}  // namespace brivel::tray::ui
