/*
 * POSIX answers to the logger's system questions: the program path from the /proc/self/exe link,
 * and the host name from gethostname.
 */
#include <limits.h>
#include <unistd.h>

#include <system_error>

#include "common/logger/platform.h"

namespace brivel::logger::platform {

std::string ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path.string();
}

std::optional<std::string> HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte is held back so that the zeroed array stays terminated even when a long name is cut
  // short.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

}  // namespace brivel::logger::platform
