// The two places where reading the configuration meets the operating system,
// implemented in config_posix.cpp and config_win.cpp.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "common/base/error.h"
#include "common/crypto/secret.h"

namespace brivel::plugin::detail {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file named in UTF-8 for reading bytes; errno says why not.
[[nodiscard]] UniqueFile OpenForReading(const std::string& utf8Path);

// The pass phrase setting: empty when it is not set anywhere; an error when
// a place that has it cannot be read.
[[nodiscard]] base::Result<crypto::SecretBytes> ReadPemPassphraseSetting();

}  // namespace brivel::plugin::detail
