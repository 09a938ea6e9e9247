// The one place that builds every window the main window hosts: the two
// popups and the information windows, as start-up hands them to it.
#pragma once

#include "brivel-tray/ui/hosted/hosted_windows.h"
#include "brivel-tray/ui/hosted/info_window_host.h"
#include "brivel-tray/ui/hosted/popup_host.h"

namespace brivel::tray::ui {

struct HostedWindowFactories {
  PopupHostFactory popups;
  InfoWindowHostFactory infoWindows;
};

// `dismissed` as for MakePopupHostFactory; `list` and `fits` as for
// MakeInfoWindowHostFactory.
[[nodiscard]] inline HostedWindowFactories MakeHostedWindowFactories(RebootWindow::DismissHandler dismissed,
                                                                     ListViewWindow& list, TicketCheck fits) {
  return {MakePopupHostFactory(std::move(dismissed)), MakeInfoWindowHostFactory(list, std::move(fits))};
}

}  // namespace brivel::tray::ui
