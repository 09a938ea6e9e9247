/*
 * Zeroes bytes through a volatile pointer; Shrink and Clear wipe before the vector drops the
 * bytes.
 */
#include "common/crypto/secret.h"

#include <algorithm>

namespace brivel::crypto {

void Wipe(void* data, std::size_t size) {
  auto* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

void SecretBytes::Shrink(std::size_t count) {
  // Clamped, so a count past the size wipes everything.
  count = std::min(count, bytes_.size());
  Wipe(bytes_.data() + bytes_.size() - count, count);
  bytes_.resize(bytes_.size() - count);
}

void SecretBytes::Clear() {
  Wipe(bytes_.data(), bytes_.size());
  bytes_.clear();
}

}  // namespace brivel::crypto
