// Replacing a file's whole content so that a crash at any moment leaves
// either the old content or the new one, never a mix or a truncated file.
#pragma once

#include <filesystem>
#include <functional>
#include <cstdio>
#include <string_view>

#include "common/base/error.h"
#include "common/sys/file_security.h"

namespace brivel::sys {

// The temporary file a replacement of `path` writes first: beside it, so
// that the rename stays on one volume. A crash can leave it behind; the
// next replacement removes it.
[[nodiscard]] std::filesystem::path TemporaryFileFor(const std::filesystem::path& path);

// Writes `bytes` to a new temporary file, flushes it to the disk and renames
// it over `path`. Whatever was at the temporary name is removed as itself
// first (a link planted there is never written through), and the new file is
// created with `protection` (inherited: readable by everyone, writable by
// the owner), which the renamed file keeps. `beforeRename`, when given, runs
// between the flush and the rename; when it returns false the replacement
// stops there, as a crash would, and the result is an error.
[[nodiscard]] base::Result<void> ReplaceFileContent(const std::filesystem::path& path, std::string_view bytes,
                                                    const std::function<bool()>& beforeRename = {},
                                                    FileProtection protection = FileProtection::kInherited);

namespace detail {
// Pushes what was written to `file` to the disk.
[[nodiscard]] bool FlushToDisk(std::FILE* file);
// Renames `from` over `to`, replacing it (a link at `to` as itself).
[[nodiscard]] base::Result<void> RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);
}  // namespace detail

}  // namespace brivel::sys
