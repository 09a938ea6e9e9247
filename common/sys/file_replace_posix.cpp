#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/sys/file_replace.h"
#include "common/sys/posix_support.h"

namespace brivel::sys {
namespace {

constexpr mode_t kFileMode = 0644;

base::Error SystemError(const std::string& what, const std::filesystem::path& path, int code) {
  return base::Error(what + " " + path.string() + ": " + std::strerror(code));
}

}  // namespace

base::Result<void> ReplaceFileContent(const std::filesystem::path& path, std::string_view bytes,
                                      const std::function<bool()>& beforeRename) {
  const std::filesystem::path temp = TemporaryFileFor(path);
  {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
    if (!fd) return base::Fail(SystemError("open", temp, errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return base::Fail(SystemError("write", temp, code));
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0 || !fd.Close()) {
      const int code = errno;
      ::unlink(temp.c_str());
      return base::Fail(SystemError("sync", temp, code));
    }
  }
  if (beforeRename && !beforeRename()) return base::Fail("replacing " + path.string() + " was interrupted");
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return base::Fail(SystemError("rename", temp, code));
  }
  return {};
}

}  // namespace brivel::sys
