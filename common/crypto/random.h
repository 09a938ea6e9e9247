// Bytes from libgcrypt's cryptographic random generator, for keys and
// nonces. The generator cannot fail at run time: libgcrypt ends the process
// itself when the system gives it no entropy, which no input can cause.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace brivel::crypto {

void RandomBytes(std::span<char> out);
[[nodiscard]] std::string RandomBytes(std::size_t count);

}  // namespace brivel::crypto
