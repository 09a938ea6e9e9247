// The ticket window, the list window and the custom message window as the
// main window hosts them. Windows only.
#pragma once

#include <memory>

#include "brivel-tray/ui/hosted/hosted_windows.h"
#include "brivel-tray/ui/listviewwindow/list_view_window.h"
#include "brivel-tray/ui/ticketwindow/ticket_window.h"

namespace brivel::tray::ui {

// Makes the ticket window and the custom message window, hidden, on the
// window thread when the main window starts, and hosts them with `list`,
// which start-up made before as a step of its own. `fits` says whether a
// ticket can reach the help desk at all.
[[nodiscard]] InfoWindowHostFactory MakeInfoWindowHostFactory(ListViewWindow& list, TicketCheck fits);

}  // namespace brivel::tray::ui
