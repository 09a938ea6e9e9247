// Where the taskbar is, which decides where the tray's windows open.
#pragma once

#include "brivel-tray/ui/common/layout.h"
#include "common/base/error.h"

namespace brivel::tray::ui {

[[nodiscard]] base::Result<TaskbarPos> GetTaskBarPos();

}  // namespace brivel::tray::ui
