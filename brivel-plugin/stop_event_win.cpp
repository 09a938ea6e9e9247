/*
 * Takes over the named stop event at start-up and keeps its handle in a function-local static. A
 * failure is logged and start-up goes on.
 */
#include "brivel-plugin/stop_event.h"

#include "brivel-plugin/transaction.h"
#include "common/sys/stop_event.h"

namespace brivel::plugin {

void HoldStopEvent(const logger::Log& log) {
  auto event = sys::TakeOverStopEvent(sys::kStopEventName);
  if (!event) {
    log.Error(PluginTransactionID(), "StopEventTakeOverFailed", "the stop event %s: %v", sys::kStopEventName,
              event.error());
    return;
  }
  // Closed by the system when the process ends.
  static sys::UniqueHandle held;
  // Moving in replaces any handle held before.
  held = std::move(*event);
  log.Info(PluginTransactionID(), "stop event %s held with its access list, and reset", sys::kStopEventName);
}

}  // namespace brivel::plugin
