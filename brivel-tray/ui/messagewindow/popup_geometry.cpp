/*
 * Computes a popup's window position and the message popup's height from plain numbers, with no
 * window calls. PlacePopup starts at the monitor's bottom-right corner, moves off the taskbar's
 * edge and clamps into the work area; MessagePopupHeight adds the reply parts under the text
 * block.
 */
#include "brivel-tray/ui/messagewindow/popup_geometry.h"

#include <algorithm>

namespace brivel::tray::ui {
namespace {

// The shell's edges.
constexpr unsigned kEdgeTop = 1;
constexpr unsigned kEdgeRight = 2;
constexpr unsigned kEdgeBottom = 3;

// `value` moved so that [value, value + size) lies in [low, high) where it
// can; the low end when it cannot.
int Clamp(int value, int size, int low, int high) { return std::max(low, std::min(value, high - size)); }

}  // namespace

Point PlacePopup(const PopupPlacement& p) {
  const int margin = Scale(kPopupMarginPx, p.dpi);
  Point at{p.monitor.right - p.width - margin, p.monitor.bottom - p.height - margin};
  if (p.taskbar) {
    const TaskbarPos& bar = *p.taskbar;
    switch (bar.edge) {
      case kEdgeTop:
        // A top taskbar moves only y. x keeps the monitor's right margin.
        at.y = bar.top + bar.height + Scale(kPopupBelowTopTaskbarPx, p.dpi);
        break;
      case kEdgeRight:
        at.x = bar.left - p.width - margin;
        break;
      case kEdgeBottom:
        at.y = bar.top - p.height - margin;
        break;
      // Any edge value other than 1 to 3, including 0, is treated as a left taskbar.
      default:  // left
        at.x = bar.left + bar.width + margin;
        break;
    }
  } else {
    // Without a taskbar, the monitor rectangle is not used at all.
    at = {p.workArea.right - p.width - margin, p.workArea.bottom - p.height - margin};
  }
  // The clamp runs in every case, so a popup wider or taller than the work area lands at its left
  // or top edge.
  return {Clamp(at.x, p.width, p.workArea.left, p.workArea.right),
          Clamp(at.y, p.height, p.workArea.top, p.workArea.bottom)};
}

int MaxPopupHeight(const PopupPlacement& p) {
  return std::max(0, p.workArea.Height() - 2 * Scale(kPopupMarginPx, p.dpi));
}

int MessagePopupHeight(const MessageHeightInput& in) {
  const int base = in.opened ? in.openedHeight : in.height;
  if (!in.requiresReply) return base;
  if (!in.replying) {
    const int room = in.opened ? base + Scale(kOpenedReplyRoomPx, in.dpi) : base;
    return std::max(room, in.replyLinkBottom + Scale(kBelowReplyLinkPx, in.dpi));
  }
  // Chips take the reply box's place until answered; after an answer, the box's fixed block shows
  // instead.
  if (in.hasOptions && !in.answered) return base + in.optionsHeight;
  return base + Scale(kReplyBoxBlockPx, in.dpi);
}

}  // namespace brivel::tray::ui
