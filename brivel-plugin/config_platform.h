// Where reading the configuration meets the operating system, implemented
// in config_posix.cpp and config_win.cpp.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace brivel::plugin::detail {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file named in UTF-8 for reading bytes; errno says why not.
[[nodiscard]] UniqueFile OpenForReading(const std::string& utf8Path);

}  // namespace brivel::plugin::detail
