// gzip streams on zlib. Compressed input often comes from outside (uploads,
// replies from the platform), so decompression is bounded: input that would
// inflate past a limit is an error, not a way to exhaust our memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace brivel::base {

inline constexpr size_t kGzipDefaultMaxOutputBytes = size_t{64} << 20;

// One gzip member with a bare header: no name, comment or extra field,
// modification time 0 and the operating-system byte 255 ("unknown"), so the
// same input gives the same header in the Linux and the Windows builds.
// `level` is zlib's: 0 (store) to 9 (smallest), or -1 for its default.
[[nodiscard]] Result<std::string> GzipCompress(std::string_view data, int level = 9);

// Accepts one or more concatenated members and returns their joined content.
// Truncated input, a corrupt stream or check value, bytes after the last
// member that are not another member, and output beyond `maxOutput` bytes
// are all errors.
[[nodiscard]] Result<std::string> GzipDecompress(std::string_view data, size_t maxOutput = kGzipDefaultMaxOutputBytes);

// A raw deflate stream (no header or trailer, as in zip entries) that must
// inflate to exactly `expectedSize` bytes. Input after the end of the stream
// is ignored. `expectedSize` usually comes from outside (a zip directory):
// memory is reserved for it only as far as the input could plausibly inflate,
// but the caller still decides what size it is willing to accept.
[[nodiscard]] Result<std::string> InflateRaw(std::string_view data, size_t expectedSize);

}  // namespace brivel::base
