// Well-known folders of the machine and of the user, as the environment
// names them.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/base/error.h"

namespace brivel::sys {

// The folder named by an environment variable ("ProgramData",
// "LOCALAPPDATA", "USERPROFILE", "windir"); an error when the variable is not
// set or empty. Read at each call, so a changed environment is seen at once.
[[nodiscard]] base::Result<std::filesystem::path> FolderFromEnvironment(std::string_view variable);

}  // namespace brivel::sys
