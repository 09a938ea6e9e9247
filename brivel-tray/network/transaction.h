// Transaction identifiers of the tray's log lines: a fresh random UUID for
// each call, so that the lines of one piece of work can be found together.
#pragma once

#include <string>
#include <string_view>

#include "common/base/uuid.h"

namespace brivel::tray {

// The polling code's lines carry this fixed text instead.
inline constexpr std::string_view kPollTransactionID = "TRANSACTION_ID";

// Aborts the process if the system's random source fails: an identifier
// that repeats is worse than none.
[[nodiscard]] inline std::string GetTransactionID() { return base::NewUuid(); }

}  // namespace brivel::tray
