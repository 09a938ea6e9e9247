#include <windows.h>

#include <algorithm>
#include <string>

#include "common/base/utf.h"
#include "common/sys/file_replace.h"
#include "common/sys/win_support.h"

namespace brivel::sys {
namespace {

base::Error SystemError(const std::string& what, const std::filesystem::path& path, DWORD code) {
  return base::Error(what + " " + base::WideToUtf8Lossy(path.wstring()) + ": " + SystemErrorText(code));
}

}  // namespace

base::Result<void> ReplaceFileContent(const std::filesystem::path& path, std::string_view bytes,
                                      const std::function<bool()>& beforeRename) {
  const std::filesystem::path temp = TemporaryFileFor(path);
  {
    UniqueHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    if (!file) return base::Fail(SystemError("open", temp, ::GetLastError()));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) {
        const DWORD code = ::GetLastError();
        file.reset();
        ::DeleteFileW(temp.c_str());
        return base::Fail(SystemError("write", temp, code));
      }
      done += written;
    }
    if (!::FlushFileBuffers(file.get())) {
      const DWORD code = ::GetLastError();
      file.reset();
      ::DeleteFileW(temp.c_str());
      return base::Fail(SystemError("flush", temp, code));
    }
  }
  if (beforeRename && !beforeRename()) {
    return base::Fail("replacing " + base::WideToUtf8Lossy(path.wstring()) + " was interrupted");
  }
  // Write-through: the call returns once the rename itself is on the disk.
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    return base::Fail(SystemError("rename", temp, code));
  }
  return {};
}

}  // namespace brivel::sys
