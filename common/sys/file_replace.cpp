/*
 * Writes a file's new content under a temporary name beside it, pushes it to the disk, then
 * renames it over the target, so the target holds either its old content or the new content. The
 * platform functions FlushToDisk and RenameOver do the syncing and the rename. CreateNewFile,
 * RemoveTree and RemoveEntry keep the temporary name clear of anything already there.
 */
#include "common/sys/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/base/format.h"
#include "common/sys/file_tree.h"

namespace brivel::sys {

std::filesystem::path TemporaryFileFor(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  // For example, state.json becomes state.json.tmp in the same folder.
  temp += ".tmp";
  return temp;
}

base::Result<void> ReplaceFileContent(const std::filesystem::path& path, std::string_view bytes,
                                      const std::function<bool()>& beforeRename, FileProtection protection) {
  const std::filesystem::path temp = TemporaryFileFor(path);
  const std::string tempText = base::PathToUtf8(temp);
  // A leftover from an interrupted replacement, or anything put there, has to go first, because
  // CreateNewFile refuses any existing entry.
  if (auto cleared = RemoveTree(temp); !cleared) return base::Fail("remove what is in the way", cleared.error());
  {
    auto file = CreateNewFile(temp, protection);
    if (!file) return base::Fail(file.error());
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file->get()) == bytes.size() &&
                         std::fflush(file->get()) == 0 && detail::FlushToDisk(file->get());
    // errno is saved before Close can change it, so the message names the write's own failure.
    const int code = errno;
    if (!file->Close() || !written) {
      (void)RemoveEntry(temp, EntryKind::kFile);
      return base::Fail(base::Format("write %s: %s", tempText, code != 0 ? std::strerror(code) : "failed"));
    }
  }
  // An interruption returns without removing the temporary file, as a crash would leave it. The
  // next call's RemoveTree clears it.
  if (beforeRename && !beforeRename()) {
    return base::Fail("replacing " + base::PathToUtf8(path) + " was interrupted");
  }
  if (auto renamed = detail::RenameOver(temp, path); !renamed) {
    (void)RemoveEntry(temp, EntryKind::kFile);
    return renamed;
  }
  return {};
}

}  // namespace brivel::sys
