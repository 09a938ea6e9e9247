/*
 * Implements the per-entry primitives for POSIX with calls that act on the entry itself: lstat for
 * kinds, symlink_status while listing, unlink or rmdir for removal and renameat2 with
 * RENAME_NOREPLACE for moves. Errors carry the action, the path and the strerror text of the
 * errno. A name that vanished between steps counts as missing rather than as a failure.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "common/base/file.h"
#include "common/base/format.h"
#include "common/sys/file_tree.h"

namespace brivel::sys {
namespace {

// Gives messages such as "remove /x/y: Permission denied".
base::Error EntryError(std::string_view what, const std::filesystem::path& path, int code) {
  return base::Error(base::Format("%s %s: %s", std::string(what), base::PathToUtf8(path), std::strerror(code)));
}

EntryKind KindOfMode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::kLink;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  if (S_ISREG(mode)) return EntryKind::kFile;
  // Devices, pipes and sockets fall through to kOther.
  return EntryKind::kOther;
}

}  // namespace

base::Result<EntryKind> KindOf(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow a final link, so a dangling link is kLink. ENOTDIR means a component is
  // a file, so "version/below-a-file" is kMissing.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::kMissing;
    return base::Fail(EntryError("look at", path, errno));
  }
  return KindOfMode(st.st_mode);
}

base::Result<std::vector<FolderEntry>> ListFolder(const std::filesystem::path& folder) {
  std::vector<FolderEntry> out;
  std::error_code ec;
  // increment(ec) instead of ++ reports errors through `ec` rather than throwing; the loop stops
  // at the first one and the whole listing fails.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kindError;
    // A type other than the three kinds handled, including an unreadable status, is listed as
    // kOther.
    const std::filesystem::file_status status = it->symlink_status(kindError);
    EntryKind kind = EntryKind::kOther;
    switch (status.type()) {
      case std::filesystem::file_type::symlink:
        kind = EntryKind::kLink;
        break;
      case std::filesystem::file_type::directory:
        kind = EntryKind::kFolder;
        break;
      case std::filesystem::file_type::regular:
        kind = EntryKind::kFile;
        break;
      case std::filesystem::file_type::not_found:
        // `continue` here skips the push and moves the loop on.
        continue;  // gone since the folder was read
      default:
        break;
    }
    out.push_back({it->path().filename(), kind});
  }
  if (ec) return base::Fail(EntryError("list", folder, ec.value()));
  return out;
}

base::Result<void> RemoveEntry(const std::filesystem::path& path, EntryKind kind) {
  if (kind == EntryKind::kMissing) return {};
  // unlink removes a link as itself, and a read-only file too, since it needs write permission
  // only on the folder; rmdir succeeds only on an empty folder.
  const int result = kind == EntryKind::kFolder ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  // ENOENT is tolerated: an entry already gone counts as removed.
  if (result != 0 && errno != ENOENT) return base::Fail(EntryError("remove", path, errno));
  return {};
}

base::Result<void> MoveEntry(const std::filesystem::path& from, const std::filesystem::path& to) {
  // RENAME_NOREPLACE makes the rename fail when `to` exists instead of replacing it; a link at
  // `from` is renamed as itself.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return base::Fail(base::Format("rename %s to %s: %s", base::PathToUtf8(from), base::PathToUtf8(to),
                                   std::strerror(errno)));
  }
  return {};
}

namespace detail {

void AllowRemovalBelow(const std::filesystem::path& folder) {
  std::error_code ignored;
  // Adds owner read, write and execute and keeps the other bits. Errors are ignored: a removal
  // that still fails reports itself.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ignored);
}

}  // namespace detail
}  // namespace brivel::sys
