// AES-256 in GCM mode, in the layout the help-desk chat service reads:
// the 12-byte nonce, then the ciphertext, then the 16-byte tag. Seal draws
// a fresh nonce for every call, so the same key may seal any number of
// messages without ever reusing a nonce by mistake.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace brivel::crypto {

inline constexpr std::size_t kAesGcmKeyBytes = 32;
inline constexpr std::size_t kAesGcmNonceBytes = 12;
inline constexpr std::size_t kAesGcmTagBytes = 16;

// Fails only when the key is not kAesGcmKeyBytes long.
[[nodiscard]] base::Result<std::string> SealAesGcm(std::string_view key, std::string_view plaintext,
                                                   std::string_view additionalData = {});

// Fails when the key has the wrong length, the input is shorter than a nonce
// and a tag, or the tag does not match (wrong key, changed bytes, other
// additional data). Nothing of the plaintext is returned on failure.
[[nodiscard]] base::Result<std::string> OpenAesGcm(std::string_view key, std::string_view sealed,
                                                   std::string_view additionalData = {});

}  // namespace brivel::crypto
