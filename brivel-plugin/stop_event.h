// The platform's stop event, "Global\TessivarStopping", belongs to the
// plugin service: it creates the event at start with an access list that
// lets users only wait on it (common/sys/stop_event.h), or takes over an
// event a tray made first, and resets it.
#pragma once

#include "common/logger/logger.h"

namespace brivel::plugin {

// Holds the event for the life of the process, so that it exists with its
// list while the service runs; a failure is logged and start-up goes on.
// Nothing on systems without the event.
void HoldStopEvent(const logger::Log& log);

}  // namespace brivel::plugin
