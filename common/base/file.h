// Paths and whole files. Paths are UTF-16 on Windows and bytes elsewhere;
// inside the programs they travel as UTF-8 text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace brivel::base {

// UTF-8 text to a path and back, the same on Windows as on POSIX.
[[nodiscard]] std::filesystem::path PathFromUtf8(std::string_view utf8);
[[nodiscard]] std::string PathToUtf8(const std::filesystem::path& path);

// The whole content of a file. The error says whether the file is missing
// or could not be read.
[[nodiscard]] Result<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace brivel::base
