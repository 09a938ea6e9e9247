// The layout numbers that the drawing and the input halves of a message
// row share, at 96 DPI. Private to this folder.
#pragma once

#include "brivel-tray/ui/common/win32.h"

namespace brivel::tray::ui::message_row_layout {

inline constexpr int kLinkGapPx = 8;  // above "Show More", "Reply Now", "Show Less"
inline constexpr int kChipsLeftPx = 25;  // the chips start this far left of the text
inline constexpr int kChipsDownPx = 11;
inline constexpr int kBoxFrameAbovePx = 2;
inline constexpr int kBoxFrameBelowPx = 28;
inline constexpr int kBoxFrameRightGapPx = 5;
inline constexpr int kSendLeftPx = 31;  // from the date column's right edge
inline constexpr int kSendRightPx = 10;
inline constexpr int kSendTopPx = 4;
inline constexpr int kSendBottomPx = 25;
// The reply box's subclass, which passes its keys on to the row.
inline constexpr UINT_PTR kReplyBoxSubclassID = 0;

}  // namespace brivel::tray::ui::message_row_layout
