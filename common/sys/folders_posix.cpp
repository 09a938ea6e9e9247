/*
 * Reads a folder path from an environment variable on POSIX systems, failing when it is unset or
 * empty.
 */
#include <cstdlib>

#include "common/base/format.h"
#include "common/sys/folders.h"

namespace brivel::sys {

base::Result<std::filesystem::path> FolderFromEnvironment(std::string_view variable) {
  const std::string name(variable);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') return base::Fail(base::Format("environment variable %s is not set", name));
  return std::filesystem::path(value);
}

}  // namespace brivel::sys
