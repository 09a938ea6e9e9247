// Replacing a file's whole content so that a crash at any moment leaves
// either the old content or the new one, never a mix or a truncated file.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/base/error.h"

namespace brivel::sys {

// The temporary file a replacement of `path` writes first: beside it, so
// that the rename stays on one volume. A crash can leave it behind; the
// next replacement overwrites it.
[[nodiscard]] std::filesystem::path TemporaryFileFor(const std::filesystem::path& path);

// Writes `bytes` to the temporary file (created readable by everyone,
// writable by the owner), flushes it to the disk and renames it over `path`.
// `beforeRename`, when given, runs between the flush and the rename; when it
// returns false the replacement stops there, as a crash would, and the
// result is an error.
[[nodiscard]] base::Result<void> ReplaceFileContent(const std::filesystem::path& path, std::string_view bytes,
                                                    const std::function<bool()>& beforeRename = {});

}  // namespace brivel::sys
