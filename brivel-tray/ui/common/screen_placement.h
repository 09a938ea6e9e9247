// Where the tray's centred windows open: the ticket window and the
// information windows. Portable, tested natively.
#pragma once

#include "brivel-tray/ui/common/layout.h"

namespace brivel::tray::ui {

// A window rectangle centred on the screen, but never above or left of it,
// so that a window taller than the screen starts at its top.
[[nodiscard]] Rect CentredOnScreen(int screenWidth, int screenHeight, int width, int height);

}  // namespace brivel::tray::ui
