/*
 * Writes the version record directly to descriptor 1, after flushing the C++ and C streams so that
 * text buffered earlier comes out first. Closing standard output points descriptor 1 at /dev/null
 * after a final flush.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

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
    while (!bytes.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n < 0) {
        // A write interrupted by a signal is retried, and a partial write loops on the bytes that
        // remain.
        if (errno == EINTR) continue;
        return base::Fail(base::Format("write standard output: %s", std::strerror(errno)));
      }
      // A zero count would loop forever, so it ends the write with an error.
      if (n == 0) return base::Fail("write standard output: nothing written");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  };
}

void CloseStandardOutput() {
  FlushStreams();
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) {
    ::close(STDOUT_FILENO);
    return;
  }
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
}

}  // namespace brivel::app
