// The ticket window, the list window and the custom message window as the
// main window hosts them. Windows only.
#pragma once

#include <memory>

#include "brivel-tray/ui/mainwindow/hosted_windows.h"

namespace brivel::tray {

// Makes the three windows, hidden, on the window thread when the main
// window starts.
[[nodiscard]] ui::InfoWindowHostFactory MakeInfoWindowHostFactory();

}  // namespace brivel::tray
