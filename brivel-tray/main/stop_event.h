// The machine-wide stop event through which the platform ends the trays of
// every session. Windows only.
#pragma once

#include <functional>
#include <string_view>

#include "common/base/error.h"
#include "common/logger/logger.h"
#include "common/sys/win_support.h"

namespace brivel::tray {

// SYSTEM and administrators may do anything with the event; signed-in users
// may wait for it and reset it (the system's one right to change an event's
// state also lets them signal it; nothing else is granted).
inline constexpr std::wstring_view kStopEventSddl = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100002;;;AU)";

// Creates the manual-reset event, or opens it when it exists, and resets it
// so that a signal left from an earlier shutdown does not end this copy. A
// failing step is logged with its own code; the handle is then empty.
[[nodiscard]] sys::UniqueHandle OpenStopEvent(std::string_view transactionID, std::string_view name,
                                              const logger::Log& log);

// Waits on the calling thread, without time limit, for the event, then
// calls `callback`; every step logs as the platform's operators expect.
void SetupEventListner(std::string_view transactionID, std::string_view eventName,
                       const std::function<base::Result<void>()>& callback, const logger::Log& log);

}  // namespace brivel::tray
