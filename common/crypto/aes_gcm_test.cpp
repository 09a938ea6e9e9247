/*
 * Tests AES-GCM in three ways: round trips at several lengths, rejection of each single change to
 * a sealed message or to what opens it, and, outside Windows, opening the output with Python's
 * cryptography package to confirm the byte layout.
 */
#include "common/crypto/aes_gcm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto/random.h"
#include "common/crypto/test_support.h"

namespace brivel::crypto {
namespace {

TEST(AesGcm, SealsAndOpensWithAFreshNonceEachTime) {
  const std::string key = RandomBytes(kAesGcmKeyBytes);
  // Length 0 checks that an empty plaintext still gets a nonce and a tag, 28 bytes in all.
  for (std::size_t length : {0u, 1u, 16u, 1000u}) {
    const std::string plain(length, 'p');
    auto sealed1 = SealAesGcm(key, plain, "aad");
    auto sealed2 = SealAesGcm(key, plain, "aad");
    ASSERT_TRUE(sealed1 && sealed2) << length;
    EXPECT_EQ(sealed1->size(), kAesGcmNonceBytes + length + kAesGcmTagBytes);
    // Two seals of the same text under the same key must draw different nonces.
    EXPECT_NE(sealed1->substr(0, kAesGcmNonceBytes), sealed2->substr(0, kAesGcmNonceBytes));
    auto opened = OpenAesGcm(key, *sealed1, "aad");
    ASSERT_TRUE(opened) << length << ": " << opened.error().Text();
    EXPECT_EQ(*opened, plain);
  }
}

// Any change to what was sealed, or to what it is opened with, fails.
TEST(AesGcm, OpenFailsOnEveryKindOfChange) {
  const std::string key = RandomBytes(kAesGcmKeyBytes);
  auto sealed = SealAesGcm(key, "the chat token");
  ASSERT_TRUE(sealed);
  // Flips the low bit of one byte in a copy, leaving the sealed original untouched for the other
  // cases.
  auto flipped = [&](std::size_t at) {
    std::string changed = *sealed;
    changed[at] ^= 0x01;
    return changed;
  };
  std::string otherKey = key;
  otherKey[0] ^= 0x01;
  struct Case {
    std::string name;
    std::string key;
    std::string sealed;
    std::string aad;
  };
  // The two short cases are cut one byte below the sealed length and one byte below nonce plus
  // tag, so they reach different checks in OpenAesGcm. The short key is 31 bytes.
  const std::vector<Case> cases = {
      {"nonce", key, flipped(0), ""},
      {"ciphertext", key, flipped(kAesGcmNonceBytes), ""},
      {"tag", key, flipped(sealed->size() - 1), ""},
      {"additional data", key, *sealed, "x"},
      {"other key", otherKey, *sealed, ""},
      {"truncated", key, sealed->substr(0, sealed->size() - 1), ""},
      {"shorter than nonce and tag", key, sealed->substr(0, kAesGcmNonceBytes + kAesGcmTagBytes - 1), ""},
      {"short key", key.substr(1), *sealed, ""},
  };
  for (const Case& c : cases) EXPECT_FALSE(OpenAesGcm(c.key, c.sealed, c.aad)) << c.name;
  // A 16-byte key, the AES-128 size, must be refused as well.
  EXPECT_FALSE(SealAesGcm(key.substr(0, 16), "x"));
}

#ifndef _WIN32
// The layout (nonce, ciphertext, tag) is what the receiving service reads;
// an implementation that is not ours must agree with it.
TEST(AesGcm, LayoutMatchesPythonCryptography) {
  if (!testing::Run("python3 -c 'import cryptography'").ok) GTEST_SKIP() << "no python3 cryptography";
  const std::string key = RandomBytes(kAesGcmKeyBytes);
  auto sealed = SealAesGcm(key, "{\"Name\":\"x\"}");
  ASSERT_TRUE(sealed);
  testing::TempDir dir;
  testing::WriteFile(dir / "key", key);
  testing::WriteFile(dir / "sealed", *sealed);
  const auto opened = testing::Run(
      "python3 -c 'import sys; from cryptography.hazmat.primitives.ciphers.aead import AESGCM; "
      "k = open(sys.argv[1], \"rb\").read(); s = open(sys.argv[2], \"rb\").read(); "
      "sys.stdout.write(AESGCM(k).decrypt(s[:12], s[12:], None).decode())' " +
      dir.Text("key") + " " + dir.Text("sealed"));
  ASSERT_TRUE(opened.ok);
  EXPECT_EQ(opened.output, "{\"Name\":\"x\"}");
}
#endif

}  // namespace
}  // namespace brivel::crypto
