// What the logger knows about the running program: its name and folder
// (from argument 0, as the program was started) and the machine's host name.
// Each is worked out once and kept; a value that comes out empty is worked
// out again at the next use.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/base/file.h"

namespace brivel::logger {

// Programs call this first thing in main, so that the process name and the
// executable folder come from argument 0 as typed rather than from the
// operating system's idea of the program's path.
void SetProcessArgs(int argc, const char* const argv[]);
void SetProcessArgs(int argc, const wchar_t* const argv[]);

// The last path element of argument 0, extension included ("plugin.exe").
[[nodiscard]] std::string ProcessName();
// The folder part of argument 0, as given (not made absolute); empty when
// argument 0 has no folder part, which means the current directory.
[[nodiscard]] std::filesystem::path ExecutableDir();

// The machine's host name, or `filler` when the system will not say (the
// filler is not kept, so a later call asks the system again).
[[nodiscard]] std::string Hostname(std::string_view filler);

// The path conversions live in base; these names are kept for the callers
// that found them here.
using base::PathFromUtf8;
using base::PathToUtf8;

}  // namespace brivel::logger
