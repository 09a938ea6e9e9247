/*
 * Tests the RSA key parsers and OAEP encryption against one shared 2048-bit key generated by
 * libgcrypt. Both key forms must yield the same numbers. Bad envelopes and mismatched numbers must
 * fail with a known phrase. Ciphertexts are checked by decrypting them with libgcrypt, and with
 * the openssl command where it exists. Error checks look for a substring of the error text, so
 * messages can gain context without breaking these tests.
 */
#include "common/crypto/rsa.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto/test_support.h"

namespace brivel::crypto {
namespace {

using namespace std::string_literals;
using testing::Pkcs1Der;
using testing::Pkcs8Der;
using testing::RsaNumbers;
using testing::SharedRsaKey;
using testing::Tlv;

TEST(ParseRsaKey, ReadsBothForms) {
  const RsaNumbers& key = SharedRsaKey();
  auto pkcs1 = ParsePkcs1RsaPrivateKey(Pkcs1Der(key));
  ASSERT_TRUE(pkcs1) << pkcs1.error().Text();
  auto pkcs8 = ParsePkcs8RsaPrivateKey(Pkcs8Der(Pkcs1Der(key)));
  ASSERT_TRUE(pkcs8) << pkcs8.error().Text();
  // Both parses must give the same numbers; 256 bytes is 2048 bits over 8, which holds because the
  // magnitudes carry no leading zero byte.
  for (const RsaPrivateKey* parsed : {&*pkcs1, &*pkcs8}) {
    EXPECT_EQ(parsed->publicKey.n, key.n);
    EXPECT_EQ(parsed->publicKey.e, key.e);
    EXPECT_EQ(parsed->publicKey.ModulusBytes(), 256u);
    EXPECT_EQ(parsed->d.View(), key.d);
  }
}

TEST(ParseRsaKey, Pkcs8Envelopes) {
  const std::string pkcs1 = Pkcs1Der(SharedRsaKey());
  const std::string rsaOid = Tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01");
  const std::string ecOid = Tlv(0x06, "\x2a\x86\x48\xce\x3d\x02\x01");
  // A DER INTEGER of value 0, the same bytes DerInteger("") builds.
  const std::string version0 = "\x02\x01\x00"s;
  struct Case {
    std::string name;
    std::string der;
    std::string problem;  // empty: accepted
  };
  // Two accepted envelopes (parameters left out, and a trailing [0] attributes element) and six
  // refused ones, each naming a phrase its error text must contain.
  const std::vector<Case> cases = {
      {"no parameters", Pkcs8Der(pkcs1, rsaOid), ""},
      {"attributes", Tlv(0x30, version0 + Tlv(0x30, rsaOid + Tlv(0x05, "")) + Tlv(0x04, pkcs1) + Tlv(0xa0, "")), ""},
      {"elliptic curve key", Pkcs8Der(pkcs1, ecOid + Tlv(0x06, "\x2a\x86\x48\xce\x3d\x03\x01\x07")),
       "key algorithm 1.2.840.10045.2.1 is not RSA"},
      {"parameters not NULL", Pkcs8Der(pkcs1, rsaOid + Tlv(0x02, "\x01")), "unexpected tag"},
      {"version 2", Tlv(0x30, "\x02\x01\x02"s + Tlv(0x30, rsaOid) + Tlv(0x04, pkcs1)), "unknown version 2"},
      {"bytes after the key", Pkcs8Der(pkcs1) + "\x00"s, "unexpected bytes"},
      {"bytes after the key octets", Tlv(0x30, version0 + Tlv(0x30, rsaOid) + Tlv(0x04, pkcs1) + "\x05\x00"s),
       "unexpected bytes"},
      // What a traditional "RSA PRIVATE KEY" file holds is not PKCS #8.
      {"PKCS #1 alone", pkcs1, "PKCS #8"},
  };
  for (const Case& c : cases) {
    auto key = ParsePkcs8RsaPrivateKey(c.der);
    if (c.problem.empty()) {
      // The streamed error text is evaluated only when the expectation fails, that is only when
      // the result holds an error.
      EXPECT_TRUE(key) << c.name << ": " << key.error().Text();
    } else {
      // ASSERT rather than EXPECT, so error() is never read from a result that holds a key.
      ASSERT_FALSE(key) << c.name;
      EXPECT_NE(key.error().Text().find(c.problem), std::string::npos) << c.name << ": " << key.error().Text();
    }
  }
}

// A damaged key, or one that decrypted to well-formed nonsense, must not get
// as far as producing ciphertexts.
TEST(ParseRsaKey, RejectsKeysWhoseNumbersDoNotBelongTogether) {
  const RsaNumbers& good = SharedRsaKey();
  struct Case {
    std::string name;
    RsaNumbers key;
    std::string problem;
  };
  std::vector<Case> cases;
  auto add = [&](std::string name, auto change, std::string problem) {
    RsaNumbers key = good;
    change(key);
    cases.push_back({std::move(name), std::move(key), std::move(problem)});
  };
  // Flipping bit 1 of the last byte keeps the length and parity, so only the check of e times d
  // modulo p - 1 and q - 1 can catch it.
  add(
      "other d", [](RsaNumbers& k) { k.d.back() ^= 2; }, "private exponent");
  // The same flip keeps p odd, so the change shows only as n no longer being p times q.
  add(
      "other p", [](RsaNumbers& k) { k.p.back() ^= 2; }, "product of its primes");
  add(
      "p is 1", [](RsaNumbers& k) { k.p = "\x01"; }, "not greater than 1");
  // 65536 is even, so it shares the factor 2 with p - 1 and has no inverse there.
  add(
      "even e", [](RsaNumbers& k) { k.e = "\x01\x00\x00"s; }, "public exponent");
  add(
      "e of 1", [](RsaNumbers& k) { k.e = "\x01"; }, "public exponent");
  // Five bytes with a leading 1 make a 33-bit exponent.
  add(
      "e over 32 bits", [](RsaNumbers& k) { k.e = "\x01\x00\x00\x00\x01"s; }, "public exponent");
  // n is odd as a product of odd primes; flipping its low bit makes it even.
  add(
      "even n", [](RsaNumbers& k) { k.n.back() ^= 1; }, "not odd");
  // 2049 bytes with a leading byte of 1 give 2048 * 8 + 1 = 16385 bits, one above
  // kMaxRsaModulusBits.
  add(
      "huge n", [](RsaNumbers& k) { k.n = "\x01" + std::string(2047, '\0') + "\x01"; }, "16385 bits");
  for (const Case& c : cases) {
    auto key = ParsePkcs1RsaPrivateKey(Pkcs1Der(c.key));
    ASSERT_FALSE(key) << c.name;
    EXPECT_NE(key.error().Text().find(c.problem), std::string::npos) << c.name << ": " << key.error().Text();
  }

  const std::string multiPrime = Pkcs1Der(good);
  std::string versioned = multiPrime;
  // The first INTEGER 0 is the PKCS #1 version just after the outer sequence header; setting it to
  // 1 makes the structure claim more primes than it holds.
  versioned[versioned.find("\x02\x01\x00"s) + 2] = '\x01';
  auto key = ParsePkcs1RsaPrivateKey(versioned);
  ASSERT_FALSE(key);
  EXPECT_NE(key.error().Text().find("more than two primes"), std::string::npos) << key.error().Text();
}

// Every prefix of a good key fails cleanly; under the sanitizers this also
// shows that no length is trusted beyond the input.
TEST(ParseRsaKey, EveryTruncationFails) {
  const std::string der = Pkcs8Der(Pkcs1Der(SharedRsaKey()));
  // Lengths 0 through size - 1, so every proper prefix is tried, the empty input included.
  for (std::size_t length = 0; length < der.size(); ++length) {
    const std::string prefix = der.substr(0, length);  // its own allocation, so overreads are caught
    EXPECT_FALSE(ParsePkcs8RsaPrivateKey(prefix)) << length;
  }
}

TEST(EncryptOaepSha512, ZeroSeedIsReproducibleRandomSeedIsNot) {
  const RsaNumbers& numbers = SharedRsaKey();
  const RsaPublicKey key{numbers.n, numbers.e};
  auto first = EncryptOaepSha512(key, "endpoint-1", OaepSeed::kZero);
  auto second = EncryptOaepSha512(key, "endpoint-1", OaepSeed::kZero);
  auto random1 = EncryptOaepSha512(key, "endpoint-1", OaepSeed::kRandom);
  auto random2 = EncryptOaepSha512(key, "endpoint-1", OaepSeed::kRandom);
  ASSERT_TRUE(first && second && random1 && random2);
  // Zero seeds must repeat exactly; the pairs with a random 64-byte seed must differ, which a
  // repeated seed would almost never defeat.
  EXPECT_EQ(*first, *second);
  EXPECT_NE(*random1, *random2);
  EXPECT_NE(*first, *random1);
  for (const std::string* ciphertext : {&*first, &*random1, &*random2}) {
    EXPECT_EQ(ciphertext->size(), key.ModulusBytes());
    // Decryption by libgcrypt checks every form with an implementation other than the one under
    // test.
    EXPECT_EQ(testing::DecryptOaepSha512(numbers, *ciphertext), "endpoint-1");
  }
}

TEST(EncryptOaepSha512, MessageLengthLimit) {
  const RsaNumbers& numbers = SharedRsaKey();
  const RsaPublicKey key{numbers.n, numbers.e};
  const std::size_t limit = key.ModulusBytes() - kOaepSha512OverheadBytes;  // 126 for 2048 bits
  for (std::size_t length : {std::size_t{1}, limit}) {
    const std::string message(length, 'm');
    auto ciphertext = EncryptOaepSha512(key, message, OaepSeed::kZero);
    ASSERT_TRUE(ciphertext) << length << ": " << ciphertext.error().Text();
    EXPECT_EQ(testing::DecryptOaepSha512(numbers, *ciphertext), message) << length;
  }
  // One byte past the limit: 256 - 130 + 1 = 127, the figure the error text must name.
  auto tooLong = EncryptOaepSha512(key, std::string(limit + 1, 'm'), OaepSeed::kZero);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().Text(), "RSA-OAEP: message of 127 bytes too long for a 2048-bit key");
  // A 129-byte modulus is smaller than the 130 bytes of overhead, so no message can fit.
  EXPECT_FALSE(EncryptOaepSha512(RsaPublicKey{std::string(129, '\xff'), "\x03"}, "", OaepSeed::kZero));
  auto empty = EncryptOaepSha512(key, "", OaepSeed::kZero);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "RSA-OAEP: an empty message cannot be encrypted");
}

#ifndef _WIN32
// openssl decrypts what we encrypt, at the longest message the key takes.
TEST(EncryptOaepSha512, OpensslDecrypts) {
  if (!testing::HaveOpenssl()) GTEST_SKIP() << "no openssl command";
  testing::TempDir dir;
  const std::string keyFile = dir.Text("key.pem");
  ASSERT_TRUE(testing::Run("openssl genrsa -out " + keyFile + " 3072").ok);
  // Unencrypted PKCS #8 DER on standard output, which Run captures as the key's bytes.
  const auto der = testing::Run("openssl pkcs8 -topk8 -nocrypt -in " + keyFile + " -outform DER");
  ASSERT_TRUE(der.ok);
  auto key = ParsePkcs8RsaPrivateKey(der.output);
  ASSERT_TRUE(key) << key.error().Text();
  // For the 3072-bit key, 384 modulus bytes leave 384 - 130 = 254 bytes of message.
  const std::string message(key->publicKey.ModulusBytes() - kOaepSha512OverheadBytes, 'x');
  auto ciphertext = EncryptOaepSha512(key->publicKey, message, OaepSeed::kZero);
  ASSERT_TRUE(ciphertext);
  testing::WriteFile(dir / "ciphertext", *ciphertext);
  // The options select OAEP with SHA-512 as both the label hash and the MGF1 hash, the parameters
  // EncryptOaepSha512 uses.
  const auto plain = testing::Run("openssl pkeyutl -decrypt -inkey " + keyFile + " -in " + dir.Text("ciphertext") +
                                  " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha512"
                                  " -pkeyopt rsa_mgf1_md:sha512");
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.output, message);
}
#endif

}  // namespace
}  // namespace brivel::crypto
