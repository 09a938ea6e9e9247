/*
 * Builds the tree-wide operations on the per-entry primitives KindOf, ListFolder and RemoveEntry,
 * so each step looks at an entry as itself and a link is never descended into. RemoveTree
 * classifies the root once, then recurses depth first, emptying each folder before removing it and
 * going on past failures while keeping only the first. ListTree recurses through real folders in
 * name order and files links apart from every other entry. RefuseLinksBelow walks from root
 * towards a path one name at a time and accepts as soon as a name is missing.
 */
#include "common/sys/file_tree.h"

#include <algorithm>

#include "common/base/file.h"
#include "common/base/format.h"

namespace brivel::sys {

// These names go into error messages, as in RefuseLinksBelow's "is a link, not a folder";
// "unknown" is reached only for a value outside the enum.
std::string_view EntryKindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::kMissing:
      return "missing";
    case EntryKind::kFile:
      return "file";
    case EntryKind::kFolder:
      return "folder";
    case EntryKind::kLink:
      return "link";
    case EntryKind::kOther:
      return "special file";
  }
  return "unknown";
}

namespace {

// `first` starts as success and `keep` overwrites it only while it is still success, so later
// failures are dropped and the first one is what RemoveTree returns.
void RemoveTreeInto(const std::filesystem::path& path, EntryKind kind, base::Result<void>& first) {
  const auto keep = [&first](base::Result<void> result) {
    if (!result && first) first = std::move(result);
  };
  if (kind == EntryKind::kFolder) {
    // Done before listing, so a folder without write permission can still have its entries
    // removed.
    detail::AllowRemovalBelow(path);
    auto entries = ListFolder(path);
    // A folder that cannot be listed is left in place and its own removal is not tried.
    if (!entries) {
      keep(base::Fail(entries.error()));
      return;
    }
    for (const FolderEntry& entry : *entries) RemoveTreeInto(path / entry.name, entry.kind, first);
  }
  keep(RemoveEntry(path, kind));
}

// `relative` grows by one name per level, so every path stored is relative to root. The first
// failure anywhere ends the whole listing.
base::Result<void> ListTreeInto(const std::filesystem::path& root, const std::filesystem::path& relative,
                                TreeListing& out) {
  auto entries = ListFolder(root / relative);
  if (!entries) return base::Fail(entries.error());
  // Sorting each folder before recursing gives the overall order, e.g. "a.txt", "b/a.txt",
  // "b/c/z.txt".
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (const FolderEntry& entry : *entries) {
    const std::filesystem::path inner = relative / entry.name;
    if (entry.kind == EntryKind::kFolder) {
      if (auto listed = ListTreeInto(root, inner, out); !listed) return listed;
    } else if (entry.kind == EntryKind::kLink) {
      out.links.push_back(inner);
    } else {
      // Files and kOther entries (pipes, devices) both land here.
      out.files.push_back(inner);
    }
  }
  return {};
}

}  // namespace

base::Result<void> RemoveTree(const std::filesystem::path& path) {
  auto kind = KindOf(path);
  if (!kind) return base::Fail(kind.error());
  base::Result<void> first;
  // A missing root is success with nothing touched; a root that is a link is removed as itself,
  // since only kFolder recurses.
  if (*kind != EntryKind::kMissing) RemoveTreeInto(path, *kind, first);
  return first;
}

base::Result<TreeListing> ListTree(const std::filesystem::path& root) {
  TreeListing out;
  if (auto listed = ListTreeInto(root, {}, out); !listed) return base::Fail(listed.error());
  return out;
}

base::Result<void> RefuseLinksBelow(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::filesystem::path relative = path.lexically_relative(root);
  // An empty result (no relative path can be formed) or a leading ".." means `path` is not below
  // `root`.
  if (relative.empty() || *relative.begin() == "..") {
    return base::Fail(base::Format("%s does not lie below %s", base::PathToUtf8(path), base::PathToUtf8(root)));
  }
  std::filesystem::path at = root;
  // For root /t and path /t/a/b, /t/a is checked, then /t/a/b; once a name is missing nothing
  // below it exists to redirect a write.
  for (const std::filesystem::path& name : relative) {
    if (name == ".") continue;
    at /= name;
    auto kind = KindOf(at);
    if (!kind) return base::Fail(kind.error());
    if (*kind == EntryKind::kMissing) return {};
    if (*kind != EntryKind::kFolder) {
      return base::Fail(base::Format("%s is a %s, not a folder: refused", base::PathToUtf8(at), EntryKindName(*kind)));
    }
  }
  return {};
}

}  // namespace brivel::sys
