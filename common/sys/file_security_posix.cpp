/*
 * Implements the file protections on POSIX with modes and ownership. Service-only files get 0600,
 * other created files 0644, and install folders 0755, and entries below an install folder lose
 * group and other write. Opens use O_NOFOLLOW, so a link at the path makes them fail instead of
 * being followed. OpenForAppend removes such a link once and retries. ReadServiceFile checks the
 * type and owner through the descriptor it then reads from.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/base/format.h"
#include "common/sys/file_security.h"
#include "common/sys/file_tree.h"
#include "common/sys/posix_support.h"

namespace brivel::sys {
namespace {

constexpr mode_t kServiceOnlyMode = 0600;
constexpr mode_t kInheritedFileMode = 0644;
constexpr mode_t kInstallFolderMode = 0755;
constexpr std::size_t kReadChunkBytes = 64 * 1024;

base::Error SystemError(std::string_view what, const std::filesystem::path& path, int code) {
  return base::Error(base::Format("%s %s: %s", std::string(what), base::PathToUtf8(path), std::strerror(code)));
}

mode_t ModeFor(FileProtection protection) {
  return protection == FileProtection::kServiceOnly ? kServiceOnlyMode : kInheritedFileMode;
}

// Root stands for the administrators; files of this account are our own.
bool TrustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// On success the FILE owns the descriptor, so fd gives it up. On failure fd keeps it and closes it
// when it goes out of scope.
base::UniqueFile FromFd(UniqueFd fd, const char* mode) {
  FILE* file = ::fdopen(fd.get(), mode);
  if (file != nullptr) (void)fd.release();
  return base::UniqueFile(file);
}

// Takes an entry of this account's or nobody's back: no write for others,
// owned by this account (when we may give it away, that is as root).
void TakeBack(int fd, const struct stat& st, mode_t mode) {
  // Giving a file to another owner needs root. Otherwise the call fails, the failure is ignored
  // and only the mode changes.
  if (st.st_uid != ::geteuid()) (void)::fchown(fd, ::geteuid(), static_cast<gid_t>(-1));
  (void)::fchmod(fd, mode);
}

// Walks the folder depth first. Links are removed rather than followed, every other entry is made
// this account's and loses group and other write, and folders are descended into.
base::Result<void> TakeBackBelow(const std::filesystem::path& folder) {
  auto entries = ListFolder(folder);
  if (!entries) return base::Fail(entries.error());
  for (const FolderEntry& entry : *entries) {
    const std::filesystem::path path = folder / entry.name;
    if (entry.kind == EntryKind::kLink) {
      if (auto removed = RemoveEntry(path, entry.kind); !removed) {
        return base::Fail("a link in the folder could not be removed as itself", removed.error());
      }
      continue;
    }
    // Listed as no link just now; the folder above is already ours.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return base::Fail(SystemError("protect", path, errno));
    // lchown changes the entry itself and never a link's target.
    if (st.st_uid != ::geteuid()) (void)::lchown(path.c_str(), ::geteuid(), static_cast<gid_t>(-1));
    // Only group and other write are removed, and the file-type bits are masked off. For example,
    // 0777 becomes 0755 and 0664 becomes 0644.
    if (!S_ISLNK(st.st_mode)) (void)::chmod(path.c_str(), st.st_mode & ~mode_t{022} & 07777);
    if (S_ISDIR(st.st_mode)) {
      if (auto below = TakeBackBelow(path); !below) return below;
    }
  }
  return {};
}

}  // namespace

base::Result<void> CreateInstallFolder(const std::filesystem::path& path) {
  // mkdir fails on any existing entry, a link included, so only a fresh folder gets this mode.
  if (::mkdir(path.c_str(), kInstallFolderMode) != 0) return base::Fail(SystemError("create folder", path, errno));
  // The process's umask must not decide who may read the tray's files.
  (void)::chmod(path.c_str(), kInstallFolderMode);
  return {};
}

base::Result<void> ProtectInstallFolder(const std::filesystem::path& path) {
  // O_DIRECTORY and O_NOFOLLOW make the open fail on a non-folder or a link. fchown and fchmod
  // then act on exactly the folder that was opened.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return base::Fail(SystemError("protect", path, errno));
  TakeBack(fd.get(), st, kInstallFolderMode);
  return TakeBackBelow(path);
}

base::UniqueFile OpenForAppend(const std::filesystem::path& path, FileProtection protection) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The mode applies only when the file is created. An existing file keeps its own mode.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, ModeFor(protection)));
    if (!fd) {
      // A second ELOOP means a link was put back after the removal, so the call gives up instead
      // of looping.
      if (errno != ELOOP || attempt > 0) return {};
      // Somebody put a link where the file goes: it goes, its target stays.
      if (!RemoveEntry(path, EntryKind::kLink)) return {};
      continue;
    }
    // An existing service-only file is taken back as well, because the open's mode does not change
    // a file that was already there.
    if (protection == FileProtection::kServiceOnly) {
      struct stat st {};
      if (::fstat(fd.get(), &st) == 0) TakeBack(fd.get(), st, kServiceOnlyMode);
    }
    return FromFd(std::move(fd), "ab");
  }
  return {};
}

base::Result<base::UniqueFile> CreateNewFile(const std::filesystem::path& path, FileProtection protection) {
  // O_CREAT with O_EXCL fails on any existing entry, a dangling link included.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ModeFor(protection)));
  if (!fd) return base::Fail(SystemError("create", path, errno));
  if (protection == FileProtection::kServiceOnly) (void)::fchmod(fd.get(), kServiceOnlyMode);
  base::UniqueFile file = FromFd(std::move(fd), "wb");
  if (!file) return base::Fail(SystemError("create", path, errno));
  return file;
}

ServiceFileRead ReadServiceFile(const std::filesystem::path& path, std::size_t limitBytes) {
  using Outcome = ServiceFileRead::Outcome;
  ServiceFileRead out;
  // Non-blocking, so that a pipe put there cannot hold the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const int code = errno;
    // A missing file, or a missing folder on the way, counts as kMissing. ELOOP means a link sits
    // at the path, which is never trusted.
    out.outcome = code == ENOENT || code == ENOTDIR ? Outcome::kMissing
                  : code == ELOOP                  ? Outcome::kUntrusted
                                                   : Outcome::kUnreadable;
    out.error = SystemError("open", path, code);
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.outcome = Outcome::kUnreadable;
    out.error = SystemError("look at", path, errno);
    return out;
  }
  // The check uses the opened descriptor, so replacing the path after the open cannot change what
  // is read.
  if (!S_ISREG(st.st_mode) || !TrustedOwner(st.st_uid)) {
    out.outcome = Outcome::kUntrusted;
    out.error = base::Error(base::Format("%s is not a plain file of this service's account or the administrators'",
                                         base::PathToUtf8(path)));
    return out;
  }
  char buffer[kReadChunkBytes];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.outcome = Outcome::kUnreadable;
      out.error = SystemError("read", path, errno);
      out.text.clear();
      return out;
    }
    if (n == 0) break;
    // The subtraction cannot wrap, because text.size() never goes past limitBytes. For example,
    // with a limit of 100 and 90 bytes read, a chunk of 20 exceeds the 10 that are left, and the
    // text is cleared.
    if (static_cast<std::size_t>(n) > limitBytes - out.text.size()) {
      out.outcome = Outcome::kUnreadable;
      out.error = base::Error(base::Format("read %s: the file is larger than %d bytes", base::PathToUtf8(path),
                                           limitBytes));
      out.text.clear();
      return out;
    }
    out.text.append(buffer, static_cast<std::size_t>(n));
  }
  out.outcome = Outcome::kRead;
  return out;
}

}  // namespace brivel::sys
