/*
 * Halves each size and clamps the corner at zero: a 500-high window on a 400-high screen gets top
 * max(0, 200 - 250) = 0 and bottom 500.
 */
#include "brivel-tray/ui/common/screen_placement.h"

#include <algorithm>

namespace brivel::tray::ui {

Rect CentredOnScreen(int screenWidth, int screenHeight, int width, int height) {
  const int left = std::max(0, screenWidth / 2 - width / 2);
  const int top = std::max(0, screenHeight / 2 - height / 2);
  return {left, top, left + width, top + height};
}

}  // namespace brivel::tray::ui
