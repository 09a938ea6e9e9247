/*
 * Appends .tmp to the whole path, so a.json gives a.json.tmp.
 */
#include "brivel-plugin/queue/file_replace.h"

namespace brivel::plugin {

std::filesystem::path TemporaryFileFor(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  return temp;
}

}  // namespace brivel::plugin
