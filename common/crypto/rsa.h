// RSA keys read from DER, and RSA-OAEP encryption with SHA-512.
//
// Parsing checks what can be checked cheaply, because a key that decrypted
// under the wrong pass phrase or was damaged on the way must not go on to
// produce values that nobody can decrypt: the structure strictly, then
// n = p * q and e * d = 1 modulo p - 1 and q - 1. Only two-prime keys are
// read; multi-prime keys are rare enough that nothing here writes them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/crypto/secret.h"

namespace brivel::crypto {

// Moduli above this size are refused: a key file is outside input, and the
// cost of using a key grows with the cube of its size.
inline constexpr std::size_t kMaxRsaModulusBits = 16384;

// Numbers are unsigned big-endian magnitudes without leading zero bytes.
struct RsaPublicKey {
  std::string n;
  std::string e;

  // The size of the modulus in bytes, which is the size of a ciphertext.
  [[nodiscard]] std::size_t ModulusBytes() const { return n.size(); }
};

struct RsaPrivateKey {
  RsaPublicKey publicKey;
  SecretBytes d;
  SecretBytes p;
  SecretBytes q;
};

// An RSAPrivateKey structure ("RSA PRIVATE KEY" files in their unencrypted or
// traditional form).
[[nodiscard]] base::Result<RsaPrivateKey> ParsePkcs1RsaPrivateKey(std::string_view der);

// A PKCS #8 PrivateKeyInfo holding an RSA key ("PRIVATE KEY" files). Keys of
// other algorithms are an error that names the algorithm's identifier.
[[nodiscard]] base::Result<RsaPrivateKey> ParsePkcs8RsaPrivateKey(std::string_view der);

// OAEP with SHA-512 needs two digests and two bytes of each ciphertext: a
// message may be at most ModulusBytes() minus this long.
inline constexpr std::size_t kOaepSha512OverheadBytes = 2 * 64 + 2;

enum class OaepSeed {
  kRandom,  // the normal form: each encryption of a message differs
  // An all-zero seed makes the ciphertext a function of key and message
  // alone. Only for values that are meant to be reproducible, such as an
  // identifier that the receiver may compare; it tells an observer who can
  // guess the message that the guess is right.
  kZero,
};

// RSA-OAEP with SHA-512 as the label hash and as MGF1's hash, an empty label,
// under the public key. The result is exactly ModulusBytes() long. The
// message must not be empty.
[[nodiscard]] base::Result<std::string> EncryptOaepSha512(const RsaPublicKey& key, std::string_view message,
                                                          OaepSeed seed);

}  // namespace brivel::crypto
