// The message history as the list shows it: today's messages under
// "Today (n)", every other one under "Last 30 days (n)", each group newest
// first. Portable, so that the grouping is tested with a fixed clock and
// zone.
#pragma once

#include <vector>

#include "brivel-tray/events/tray_windows.h"
#include "brivel-tray/ui/messagetable/row_rules.h"

namespace brivel::tray::ui {

// Both headers are there, even with a count of 0; an empty list stays
// empty (the list then shows its empty state).
[[nodiscard]] std::vector<MessageListItem> BuildMessageModel(std::vector<MessageListItem> items,
                                                             const Calendar& calendar);

}  // namespace brivel::tray::ui
