// libFuzzer target for the path that key text from outside takes: PEM
// decoding, legacy decryption, PKCS #8 and PKCS #1 parsing, and encryption
// under whatever key survives. The same bytes are also fed to the DER
// parsers directly, since random text seldom gets through decryption.
//
// Seeds that reach deep quickly: traditional key files encrypted with
// kFuzzPassphrase (openssl rsa -traditional -aes128 ...), and key DER.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/crypto/pem.h"
#include "common/crypto/rsa.h"

namespace {

constexpr std::string_view kFuzzPassphrase = "fuzz-pass-phrase";

void UseKey(const brivel::base::Result<brivel::crypto::RsaPrivateKey>& key) {
  if (key) (void)brivel::crypto::EncryptOaepSha512(key->publicKey, "endpoint", brivel::crypto::OaepSeed::kZero);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  using namespace brivel::crypto;

  if (auto decoded = DecodePem(input)) {
    const PemBlock& block = decoded->block;
    if (IsEncryptedPemBlock(block)) {
      if (auto plain = DecryptPemBlock(block, kFuzzPassphrase)) {
        UseKey(ParsePkcs8RsaPrivateKey(plain->View()));
        UseKey(ParsePkcs1RsaPrivateKey(plain->View()));
      }
    } else {
      UseKey(ParsePkcs8RsaPrivateKey(block.bytes));
      UseKey(ParsePkcs1RsaPrivateKey(block.bytes));
    }
  }
  UseKey(ParsePkcs8RsaPrivateKey(input));
  UseKey(ParsePkcs1RsaPrivateKey(input));
  return 0;
}
