// Base64 with the standard alphabet and '=' padding, as exchanged with the
// platform. Decoding follows the Go standard library's StdEncoding, which is
// what the other side uses: line breaks ('\r', '\n') anywhere are skipped,
// padding is required, and set bits below the last whole byte are accepted
// and dropped. Decoded bytes come back in a std::string, like every other
// byte buffer in this library.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace brivel::base {

[[nodiscard]] std::string Base64Encode(std::span<const std::uint8_t> data);
[[nodiscard]] std::string Base64Encode(std::string_view data);

// The error names the offset in `text` of the first byte that is wrong.
[[nodiscard]] Result<std::string> Base64Decode(std::string_view text);

}  // namespace brivel::base
