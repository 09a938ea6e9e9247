/*
 * These are the POSIX functions behind the replacement. fsync pushes the written file to the disk,
 * and rename swaps it over the target in one step, replacing what is at the target's name.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/base/format.h"
#include "common/sys/file_replace.h"

namespace brivel::sys::detail {

bool FlushToDisk(std::FILE* file) { return ::fsync(::fileno(file)) == 0; }

base::Result<void> RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return base::Fail(base::Format("rename %s: %s", base::PathToUtf8(from), std::strerror(errno)));
  }
  return {};
}

}  // namespace brivel::sys::detail
