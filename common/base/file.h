// Paths and whole files. Paths are UTF-16 on Windows and bytes elsewhere;
// inside the programs they travel as UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/base/unique.h"

namespace brivel::base {

// UTF-8 text to a path and back, the same on Windows as on POSIX.
[[nodiscard]] std::filesystem::path PathFromUtf8(std::string_view utf8);
[[nodiscard]] std::string PathToUtf8(const std::filesystem::path& path);

struct FileTraits {
  using Value = std::FILE*;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value file) { return file == nullptr; }
  bool Close(Value file) const { return std::fclose(file) == 0; }
};
using UniqueFile = Unique<FileTraits>;

// Opens a file with a C library mode ("rb", "ab"); a path outside the ANSI
// code page works on Windows too. Empty on failure, with errno saying why.
[[nodiscard]] UniqueFile OpenFile(const std::filesystem::path& path, const char* mode);

// Whether Windows takes `component` for a device whatever folder it is in:
// "CON", "nul.txt", "COM1 .log" (letter case does not matter).
[[nodiscard]] bool IsWindowsDeviceName(std::string_view component);

// Whether Windows refuses `c` inside a file name (control characters and
// < > : " / \ | ? *).
[[nodiscard]] bool IsForbiddenNameChar(char c);

// `value` as a path of plain names to join below a folder, '/' or '\'
// between the names. Refused, with the reason: an empty value, and any name
// that is empty (a leading, trailing or doubled separator), "." or "..",
// holds a colon (a drive or a stream) or another character Windows does not
// allow, is a device name, or ends in a dot or a blank (which Windows drops
// silently, so that the name would mean another one).
[[nodiscard]] Result<std::filesystem::path> PlainRelativePath(std::string_view value);

// The whole content of a file, at most `limitBytes` of it (a larger file is
// an error). Errors read "open <path>: <why>" or "read <path>: <why>".
[[nodiscard]] Result<std::string> ReadWholeFile(const std::filesystem::path& path,
                                                std::size_t limitBytes = std::numeric_limits<std::size_t>::max());

}  // namespace brivel::base
