#include "brivel-plugin/stop_event.h"

namespace brivel::plugin {

// The platform signals its trays through a Windows event; there is none here.
void HoldStopEvent(const logger::Log& /*log*/) {}

}  // namespace brivel::plugin
