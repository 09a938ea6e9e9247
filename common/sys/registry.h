// Reading the local machine's registry. Only Windows has one: elsewhere every
// read fails, and code that needs a registry value puts a replaceable
// function in front of it for its native tests.
#pragma once

#include <string>
#include <string_view>

#include "common/base/error.h"

namespace brivel::sys {

// A string value (REG_SZ, or REG_EXPAND_SZ with its variables expanded) of a
// key under HKEY_LOCAL_MACHINE, read in the 64-bit view so that a 32-bit
// program sees what 64-bit tools wrote.
[[nodiscard]] base::Result<std::string> ReadMachineString(std::string_view subkey, std::string_view value);

}  // namespace brivel::sys
