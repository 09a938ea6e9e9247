#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <limits>

#include "common/app/output.h"
#include "common/base/format.h"

namespace brivel::app {
namespace {

void FlushStreams() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

Writer StandardOutput() {
  return [](std::string_view bytes) -> base::Result<void> {
    FlushStreams();
    // A program of the GUI subsystem has a standard output handle only when
    // its starter redirected one; without it the text has nowhere to go.
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return base::Fail("write standard output: no handle");
    while (!bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
      DWORD written = 0;
      if (!::WriteFile(out, bytes.data(), chunk, &written, nullptr)) {
        return base::Fail(base::Format("write standard output: error %d", ::GetLastError()));
      }
      if (written == 0) return base::Fail("write standard output: nothing written");
      bytes.remove_prefix(written);
    }
    return {};
  };
}

void CloseStandardOutput() {
  FlushStreams();
  const int null = ::_open("NUL", _O_WRONLY | _O_BINARY);
  if (null < 0) return;
  // Replacing descriptor 1 closes the handle it held. The C runtime of a
  // GUI-subsystem program does not update the standard handle itself, so
  // point that at the null device too.
  if (::_dup2(null, 1) == 0) ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(1)));
  ::_close(null);
}

}  // namespace brivel::app
