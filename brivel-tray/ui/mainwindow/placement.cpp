#include "brivel-tray/ui/mainwindow/placement.h"

#include <algorithm>

namespace brivel::tray::ui {
namespace {

constexpr unsigned kEdgeLeft = 0;
constexpr unsigned kEdgeTop = 1;
constexpr unsigned kEdgeRight = 2;
constexpr unsigned kEdgeBottom = 3;

// A taskbar one pixel high just under the work area, as wide as it.
TaskbarPos BarUnder(const Rect& workArea) {
  return {kEdgeBottom, workArea.left, workArea.bottom, workArea.Width() + 1, 1};
}

// The low end wins: a window larger than the work area keeps its top-left
// corner, with the header, on the screen.
int Clamp(int value, int low, int high) { return std::max(low, std::min(value, high)); }

}  // namespace

Point PlaceMainWindow(const PlacementInput& in) {
  const TaskbarPos bar = in.taskbar.value_or(BarUnder(in.workArea));
  const int w = in.width;
  const int h = in.height;
  int x = in.anchorX;
  int y = in.anchorY;
  if (x == 0 && y == 0) {
    x = bar.width - w / 2;
    y = bar.top + bar.height / 2;
  }
  const int centred = std::min(in.screenRight, x + w / 2) - w;
  const int gap = Scale(kGapBesideTaskbarPx, in.dpi);
  Point p;
  switch (bar.edge) {
    case kEdgeTop:
      p = {centred, bar.top + bar.height + Scale(kGapBelowTopTaskbarPx, in.dpi)};
      break;
    case kEdgeRight:
      p = {bar.left - w - gap, y - h};
      break;
    case kEdgeBottom:
      p = {centred, bar.top - h - gap};
      break;
    case kEdgeLeft:
    default:
      p = {bar.width + gap, y - h};
      break;
  }
  p.x = Clamp(p.x, in.workArea.left, in.workArea.right - w);
  p.y = Clamp(p.y, in.workArea.top, in.workArea.bottom - h);
  return p;
}

}  // namespace brivel::tray::ui
