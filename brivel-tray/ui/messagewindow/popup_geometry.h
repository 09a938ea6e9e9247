// The popups' geometry that needs no window: where a popup goes beside the
// taskbar, and how tall the message popup is in each of its states. Kept
// portable so that every rule runs in the native tests too.
#pragma once

#include <optional>

#include "brivel-tray/ui/common/layout.h"

namespace brivel::tray::ui {

// Layout numbers at 96 DPI.
inline constexpr int kPopupWidthPx = 350;
inline constexpr int kPopupMarginPx = 10;          // from the screen edge or the taskbar
inline constexpr int kPopupBelowTopTaskbarPx = 9;  // under a taskbar at the top
// Chips and the reply box start this far under the text block.
inline constexpr int kReplyBlockGapPx = 6;
// The reply box's block while replying without chips, and after an answer.
inline constexpr int kReplyBoxBlockPx = 43;
// Under an opened text, room for "Reply".
inline constexpr int kOpenedReplyRoomPx = 10;
// Under the "Reply" link, before the popup's edge.
inline constexpr int kBelowReplyLinkPx = 8;

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct PopupPlacement {
  // None when the system cannot say where its taskbar is (Wine may have
  // none): the popup then goes into the work area's corner.
  std::optional<TaskbarPos> taskbar;
  Rect monitor;   // the monitor the taskbar is on, else the primary one
  Rect workArea;  // that monitor's work area
  int width = 0;  // the popup's window size in pixels
  int height = 0;
  int dpi = kBaseDpi;
};

// The popup's top-left corner: the monitor's bottom-right corner, moved off
// the taskbar's edge; then kept inside the work area whatever the taskbar
// said (its top-left corner wins for a popup larger than the work area).
[[nodiscard]] Point PlacePopup(const PopupPlacement& placement);

// The tallest popup (window) height for the placement's work area: a
// margin stays free above and below it.
[[nodiscard]] int MaxPopupHeight(const PopupPlacement& placement);

// What the message popup's height depends on, in pixels.
struct MessageHeightInput {
  int height = 0;        // the text block's height, closed
  int openedHeight = 0;  // and opened
  bool opened = false;
  bool requiresReply = false;
  bool replying = false;  // "Reply" was clicked
  bool answered = false;
  bool hasOptions = false;
  int optionsHeight = 0;     // the chips' block
  int replyLinkBottom = 0;   // "Reply", while it shows
  int dpi = kBaseDpi;
};

// The client height: the text block; under it "Reply" while a reply is
// asked and not begun, the chips while they are offered, and the reply box
// while it is open or holds the answer.
[[nodiscard]] int MessagePopupHeight(const MessageHeightInput& input);

}  // namespace brivel::tray::ui
