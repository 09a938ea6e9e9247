#include <windows.h>

#include <string>

#include "common/base/file.h"
#include "common/base/format.h"
#include "common/sys/file_tree.h"
#include "common/sys/win_support.h"

namespace brivel::sys {
namespace {

struct FindTraits {
  using Value = HANDLE;
  static Value Empty() { return INVALID_HANDLE_VALUE; }
  static bool IsEmpty(Value h) { return h == INVALID_HANDLE_VALUE; }
  bool Close(Value h) const { return FindClose(h) != 0; }
};
using UniqueFind = base::Unique<FindTraits>;

base::Error PathError(std::string_view what, const std::filesystem::path& path) {
  return LastError(base::Format("%s %s", std::string(what), base::PathToUtf8(path)));
}

// The attributes name a reparse point (a junction, a symbolic link, or any
// other) before they name a folder: such an entry is never to be entered.
EntryKind KindOfAttributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
  return EntryKind::kFile;
}

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

// GetFileAttributesW reports a link's own attributes; it does not follow it.
base::Result<EntryKind> KindOf(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (IsMissing(GetLastError())) return EntryKind::kMissing;
    return base::Fail(PathError("look at", path));
  }
  return KindOfAttributes(attributes);
}

base::Result<std::vector<FolderEntry>> ListFolder(const std::filesystem::path& folder) {
  std::vector<FolderEntry> out;
  WIN32_FIND_DATAW data{};
  const std::filesystem::path pattern = folder / L"*";
  UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  if (!find) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return out;  // not even "." (a drive's root)
    return base::Fail(PathError("list", folder));
  }
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    out.push_back({std::filesystem::path(name), KindOfAttributes(data.dwFileAttributes)});
  } while (FindNextFileW(find.get(), &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) return base::Fail(PathError("list", folder));
  return out;
}

base::Result<void> RemoveEntry(const std::filesystem::path& path, EntryKind kind) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (IsMissing(GetLastError())) return {};
    return base::Fail(PathError("remove", path));
  }
  // Both calls act on a link itself, never on its target: a junction or a
  // folder link goes with RemoveDirectoryW, a file link with DeleteFileW.
  // A link's read-only flag is left alone; changing it could reach the target.
  if (kind != EntryKind::kLink && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (!removed && !IsMissing(GetLastError())) return base::Fail(PathError("remove", path));
  return {};
}

// Without MOVEFILE_REPLACE_EXISTING the call fails when `to` exists; a
// link is renamed as itself.
base::Result<void> MoveEntry(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return base::Fail(LastError(base::Format("rename %s to %s", base::PathToUtf8(from), base::PathToUtf8(to))));
  }
  return {};
}

namespace detail {

void AllowRemovalBelow(const std::filesystem::path& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    SetFileAttributesW(folder.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
}

}  // namespace detail
}  // namespace brivel::sys
