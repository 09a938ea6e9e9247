// Content sniffing: the "Content-Type" a response gets when its handler set
// none, decided from the first bytes of the body the way browsers and the
// platform's HTTP libraries decide it (the MIME Sniffing Standard's table for
// the common types).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brivel::protocol {

// Only this many leading bytes of a body are looked at.
inline constexpr std::size_t kSniffBytes = 512;

// Always returns a type: "application/octet-stream" when nothing fits and
// the bytes are not text.
[[nodiscard]] std::string DetectContentType(std::string_view body);

}  // namespace brivel::protocol
