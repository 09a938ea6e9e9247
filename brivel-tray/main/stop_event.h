// The machine-wide stop event through which the platform ends the trays of
// every session. Windows only.
#pragma once

#include <functional>
#include <string_view>

#include "common/base/error.h"
#include "common/logger/logger.h"
#include "common/sys/stop_event.h"
#include "common/sys/win_support.h"

namespace brivel::tray {

// Opens the manual-reset event, or creates it with the platform's access
// list (common/sys/stop_event.h) when there is none, asking to wait and, where
// the list grants it, to reset; then resets it where it may, so that a
// signal left from an earlier shutdown does not end this copy. A standard
// user's tray may only wait: the plugin service resets the event at its
// start instead. `open` replaces the system's call in tests. A failing step
// is logged with its own code; the handle is then empty.
[[nodiscard]] sys::UniqueHandle OpenStopEvent(std::string_view transactionID, std::string_view name,
                                              const logger::Log& log, const sys::EventOpener& open = {});

// Waits on the calling thread, without time limit, for the event, then
// calls `callback`; every step logs as the platform's operators expect.
void SetupEventListner(std::string_view transactionID, std::string_view eventName,
                       const std::function<base::Result<void>()>& callback, const logger::Log& log);

}  // namespace brivel::tray
