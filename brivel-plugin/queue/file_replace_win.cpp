/*
 * Replaces a file's content on Windows. The bytes are written to the .tmp sibling and flushed,
 * then renamed over the target. If the write, flush or rename fails, the temporary file is
 * deleted, and the error names the step, the path and the system's message.
 */
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "brivel-plugin/queue/file_replace.h"
#include "common/base/utf.h"

namespace brivel::plugin {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using FileHandle = std::unique_ptr<void, HandleCloser>;

// Asks the system to allocate the message text, then frees it and trims trailing line breaks and
// spaces. When there is no text, it falls back to the error number.
base::Error SystemError(const std::string& what, const std::filesystem::path& path, DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = length > 0 ? base::WideToUtf8Lossy(std::wstring_view(text, length)) : "error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
  return base::Error(what + " " + base::WideToUtf8Lossy(path.wstring()) + ": " + reason);
}

}  // namespace

base::Result<void> ReplaceFileContent(const std::filesystem::path& path, std::string_view bytes,
                                      const std::function<bool()>& beforeRename) {
  const std::filesystem::path temp = TemporaryFileFor(path);
  {
    // Opened with no sharing and CREATE_ALWAYS, so a leftover temporary file is truncated.
    FileHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
      // An invalid handle is released rather than closed, so the closer never gets
      // INVALID_HANDLE_VALUE.
      file.release();
      return base::Fail(SystemError("open", temp, ::GetLastError()));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      // WriteFile takes a DWORD count, so the bytes go in pieces of at most 1 GiB. A 3 GiB buffer
      // therefore needs at least three calls, and a short write simply loops again.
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
  // If beforeRename returns false, the function stops before the rename and leaves the flushed
  // temporary file in place.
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

}  // namespace brivel::plugin
