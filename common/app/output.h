// Text output of the command-line layer. The version record goes to the
// process's standard output through the operating system's own write call:
// bytes leave exactly as given (no line-end translation, no buffering), which
// is what a program reading the record through a pipe needs.
#pragma once

#include <functional>
#include <string_view>

#include "common/base/error.h"

namespace brivel::app {

// Takes one piece of output per call; an error when it cannot be written.
using Writer = std::function<base::Result<void>(std::string_view bytes)>;

// Writes to standard output, after whatever the C and C++ streams buffered,
// so that text keeps its order whichever way it was printed.
[[nodiscard]] Writer StandardOutput();

// Flushes the streams and closes standard output, so that a reader sees the
// end of it at once. The descriptor (the standard handle on Windows) is left
// pointing at the null device: later output goes nowhere, and a file opened
// afterwards cannot take its number and receive stray console text.
void CloseStandardOutput();

}  // namespace brivel::app
