// Random identifiers and bytes from the operating system's cryptographic
// source. There is no error path: if the source fails, the process writes one
// line to stderr and aborts, because a predictable identifier or key is worse
// than none.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace brivel::base {

void RandomBytes(std::span<std::uint8_t> out);

// A random (version 4, variant 10xx) UUID as 36 lower-case characters:
// "xxxxxxxx-xxxx-4xxx-Nxxx-xxxxxxxxxxxx" with N one of 8, 9, a, b.
[[nodiscard]] std::string NewUuid();

}  // namespace brivel::base
