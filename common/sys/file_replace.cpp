#include "common/sys/file_replace.h"

namespace brivel::sys {

std::filesystem::path TemporaryFileFor(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  return temp;
}

}  // namespace brivel::sys
