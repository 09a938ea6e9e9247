// Queries of Windows Management Instrumentation in the local "ROOT\CIMV2"
// namespace. Windows only.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace brivel::tray {

// One result row: each asked-for property as text, empty when the row has
// it as null.
using WmiRow = std::map<std::string, std::string, std::less<>>;

// Runs a WQL query on the calling thread (initialising COM there for the
// duration when it has not been) and returns its rows with the named
// properties. A query that does not answer within a time limit fails.
[[nodiscard]] base::Result<std::vector<WmiRow>> QueryWmi(std::string_view wql,
                                                         std::span<const std::string_view> properties);

}  // namespace brivel::tray
