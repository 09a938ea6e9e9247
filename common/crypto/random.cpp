/*
 * Fills a caller's buffer or a new string from libgcrypt's strong random level, setting the
 * library up first.
 */
#include "common/crypto/random.h"

#include "common/crypto/gcrypt_support.h"

namespace brivel::crypto {

void RandomBytes(std::span<char> out) {
  detail::EnsureInitialized();
  gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
}

std::string RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  RandomBytes(std::span<char>(bytes));
  return bytes;
}

}  // namespace brivel::crypto
