// Where the main window opens: beside the taskbar, centred on the point the
// notification-area icon gives, and always wholly inside the work area, so
// that an icon near a screen edge, a taskbar on the left or right, or no
// taskbar at all never puts the window off the screen. Portable, so that
// the rule is tested as a table.
#pragma once

#include <optional>

#include "brivel-tray/ui/common/layout.h"

namespace brivel::tray::ui {

// Gaps between the window and the taskbar, at 96 DPI.
inline constexpr int kGapBelowTopTaskbarPx = 9;
inline constexpr int kGapBesideTaskbarPx = 10;

struct PlacementInput {
  int width = 0;   // the window's size in pixels
  int height = 0;
  // The icon's point; (0, 0) when the window opens without one.
  int anchorX = 0;
  int anchorY = 0;
  // Empty when no taskbar was found.
  std::optional<TaskbarPos> taskbar;
  // The work area of the screen the window opens on, and that screen's
  // right edge.
  Rect workArea;
  int screenRight = 0;
  int dpi = kBaseDpi;
};

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The window's top-left corner. Next to a horizontal taskbar the window is
// centred on the anchor, stopping at the screen's right edge; beside a
// vertical one it ends at the anchor's height. Without a taskbar it opens
// as above a taskbar along the bottom of the work area.
[[nodiscard]] Point PlaceMainWindow(const PlacementInput& input);

}  // namespace brivel::tray::ui
