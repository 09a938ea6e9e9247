#include "brivel-tray/ui/common/taskbar.h"

#include "brivel-tray/ui/common/win32.h"
// After <windows.h>, which it needs.
#include <shellapi.h>

namespace brivel::tray::ui {

base::Result<TaskbarPos> GetTaskBarPos() {
  APPBARDATA bar{};
  bar.cbSize = sizeof(bar);
  const bool fromShell = SHAppBarMessage(ABM_GETTASKBARPOS, &bar) != 0;
  if (!fromShell) bar.uEdge = ABE_BOTTOM;
  // The taskbar window's own rectangle is the more exact one where it
  // exists; an empty window name, not a null one, as the shell names it.
  RECT rect = bar.rc;
  bool found = fromShell;
  if (HWND taskbar = FindWindowW(L"Shell_TrayWnd", L""); taskbar != nullptr && GetWindowRect(taskbar, &rect)) {
    found = true;
  }
  if (!found) return base::Fail("no taskbar found");
  return TaskbarFromRect(bar.uEdge, {rect.left, rect.top, rect.right, rect.bottom});
}

}  // namespace brivel::tray::ui
