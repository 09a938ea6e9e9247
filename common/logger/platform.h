// The few things the logger asks of the operating system. Each has a POSIX
// and a Windows implementation (platform_posix.cpp, platform_win.cpp).
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "common/base/file.h"
#include "common/sys/file_security.h"

namespace brivel::logger::platform {

// The running program's own path as the operating system knows it, in UTF-8;
// empty when it cannot be had. Used only when the program never told us its
// argument 0.
[[nodiscard]] std::string ExecutablePath();

// The machine's host name in UTF-8, or nothing when the system will not say.
[[nodiscard]] std::optional<std::string> HostName();

using UniqueFile = base::UniqueFile;

// Opens (creating when missing) for appending, without stdio buffering so
// that every write reaches the file at once. Empty on failure.
[[nodiscard]] inline UniqueFile OpenForAppend(const std::filesystem::path& path, sys::FileProtection protection) {
  UniqueFile file = sys::OpenForAppend(path, protection);
  if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

}  // namespace brivel::logger::platform
