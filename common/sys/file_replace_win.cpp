#include <windows.h>
// After windows.h, which it needs.
#include <io.h>

#include <cstdio>

#include "common/base/format.h"
#include "common/sys/file_replace.h"
#include "common/sys/win_support.h"

namespace brivel::sys::detail {

bool FlushToDisk(std::FILE* file) {
  return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != 0;
}

// Write-through: the call returns once the rename itself is on the disk.
base::Result<void> RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return base::Fail(LastError(base::Format("rename %s", base::PathToUtf8(from))));
  }
  return {};
}

}  // namespace brivel::sys::detail
