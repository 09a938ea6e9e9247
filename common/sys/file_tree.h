// Looking at, walking, moving and removing files without ever following a
// link.
//
// The plugin service works as LocalSystem in folders that other accounts may
// have been able to write to. A symbolic link, junction or other reparse
// point planted there would carry a walk, a deletion or a write to wherever
// it points: into a system folder, or into another user's files. Everything
// here looks at an entry itself, never at what it points to. A link met on
// the way is removed as itself or the operation stops with an error; it is
// never entered.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace brivel::sys {

enum class EntryKind {
  kMissing,
  kFile,
  kFolder,
  kLink,   // a symbolic link, junction or other reparse point, whatever it points to
  kOther,  // devices, pipes, sockets
};
[[nodiscard]] std::string_view EntryKindName(EntryKind kind);

// What `path` itself is.
[[nodiscard]] base::Result<EntryKind> KindOf(const std::filesystem::path& path);

struct FolderEntry {
  std::filesystem::path name;
  EntryKind kind = EntryKind::kOther;
};

// The entries of a folder ("." and ".." left out), each as itself.
[[nodiscard]] base::Result<std::vector<FolderEntry>> ListFolder(const std::filesystem::path& folder);

// Removes one entry of the given kind: a link as itself, a read-only file
// too. A folder must be empty.
[[nodiscard]] base::Result<void> RemoveEntry(const std::filesystem::path& path, EntryKind kind);

// Removes `path` with everything below it, read-only entries included. Links
// on the way are removed as themselves, never entered. A missing path is no
// error. Goes on past what cannot be removed and returns the first failure.
[[nodiscard]] base::Result<void> RemoveTree(const std::filesystem::path& path);

// Renames `from` (a link as itself) to `to`, which must not exist.
[[nodiscard]] base::Result<void> MoveEntry(const std::filesystem::path& from, const std::filesystem::path& to);

// The files below `root`, relative to it, in name order; folders are
// entered, links are not: they are listed apart.
struct TreeListing {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> links;
};
[[nodiscard]] base::Result<TreeListing> ListTree(const std::filesystem::path& root);

// Fails when `path`, or a folder between `root` and it, is anything but a
// real folder or missing: a link there would take what is written below it
// somewhere else. `root` itself is not looked at; `path` must lie below it.
[[nodiscard]] base::Result<void> RefuseLinksBelow(const std::filesystem::path& root,
                                                  const std::filesystem::path& path);

namespace detail {
// Lets the entries of `folder` be removed: on POSIX a folder without write
// permission keeps its entries, and archives can come with such modes.
void AllowRemovalBelow(const std::filesystem::path& folder);
}  // namespace detail

}  // namespace brivel::sys
