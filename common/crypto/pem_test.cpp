/*
 * Tests PEM reading and legacy decryption. DecodePem is run on well-formed, malformed and
 * many-marker text. DecryptPemBlock is tested for its refusals and its padding check. Where the
 * openssl command exists, the results are compared with files it writes and reads. Encrypted
 * fixtures come from the shared test helpers, which build PEM text from DER and a pass phrase.
 */
#include "common/crypto/pem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto/rsa.h"
#include "common/crypto/test_support.h"

namespace brivel::crypto {
namespace {

using namespace std::string_literals;

// Sixteen characters, used as the pass phrase for every encrypted fixture in this file.
constexpr std::string_view kPassphrase = "0123456789abcdef";

TEST(DecodePem, SkipsLeadingTextAndReadsHeadersAndBody) {
  // Header values lose their surrounding blanks. The body's leading space, trailing tab and "\r\n"
  // must not stop its lines from being read as one Base64 text.
  const std::string text =
      "Some explanation\nof the key.\n"
      "-----BEGIN TEST KEY-----\n"
      "Proc-Type: 4,ENCRYPTED\n"
      "DEK-Info:  AES-128-CBC,00  \n"
      "\n"
      "Zm9v\r\n"
      " YmFy\t\n"
      "-----END TEST KEY-----\n";
  auto decoded = DecodePem(text);
  ASSERT_TRUE(decoded) << decoded.error().Text();
  EXPECT_EQ(decoded->block.type, "TEST KEY");
  ASSERT_EQ(decoded->block.headers.size(), 2u);
  EXPECT_EQ(*decoded->block.Header("DEK-Info"), "AES-128-CBC,00");
  // Header names match case-sensitively, so the lower-case lookup finds nothing.
  EXPECT_EQ(decoded->block.Header("dek-info"), nullptr);
  EXPECT_EQ(decoded->block.bytes, "foobar");
  EXPECT_TRUE(decoded->rest.empty());
}

// Callers that want exactly one block look at what follows it: one line end
// belongs to the block, anything more is left over.
TEST(DecodePem, RestStartsAfterTheEndLineAndOneLineEnd) {
  struct Case {
    std::string after;
    std::string rest;
  };
  // Trailing blanks on the END line and exactly one "\n" or "\r\n" belong to the block; a second
  // line end stays in rest.
  const std::vector<Case> cases = {
      {"", ""}, {"\n", ""}, {"\r\n", ""}, {"  \n", ""}, {"\n\n", "\n"}, {"\r\n\r\n", "\r\n"}, {"\nmore", "more"},
  };
  for (const Case& c : cases) {
    const std::string text = "-----BEGIN K-----\nAAAA\n-----END K-----" + c.after;
    auto decoded = DecodePem(text);  // rest points into text
    ASSERT_TRUE(decoded) << c.after;
    EXPECT_EQ(decoded->rest, c.rest) << "after: [" << c.after << "]";
  }
}

TEST(DecodePem, EmptyBodyAndMalformedBlocksPassedOver) {
  // With no headers, the END line may follow the BEGIN line directly, and the body decodes to
  // nothing.
  auto empty = DecodePem("-----BEGIN E-----\n-----END E-----\n");
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->block.bytes.empty());

  // '!' cannot appear in a body, so block A fails at its first body character and block B is
  // returned.
  auto second = DecodePem(
      "-----BEGIN A-----\n!!!!\n-----END A-----\n"
      "-----BEGIN B-----\nAAAA\n-----END B-----\n");
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(second->block.type, "B");

  // Many opening lines without a body each, then one real block.
  std::string many;
  // Each X block reads its one header, then stops at the next BEGIN line, which has no colon and
  // is no body. So each X fails after its own two lines, and 2000 of them cost linear time.
  for (int i = 0; i < 2000; ++i) many += "-----BEGIN X-----\nProc-Type: 4\n";
  many += "-----BEGIN C-----\nAAAA\n-----END C-----\n";
  auto last = DecodePem(many);
  ASSERT_TRUE(last) << last.error().Text();
  EXPECT_EQ(last->block.type, "C");
}

TEST(DecodePem, RejectsTextWithoutAWellFormedBlock) {
  // Besides the commented cases: a four-dash marker, an END type that differs, a missing END line,
  // a three-character Base64 body, and text after the END line's dashes.
  const std::vector<std::string> texts = {
      "",
      "no block here",
      "x-----BEGIN K-----\nAAAA\n-----END K-----\n",  // BEGIN not at a line start
      "-----BEGIN K----\nAAAA\n-----END K-----\n",
      "-----BEGIN K-----\nAAAA\n-----END L-----\n",
      "-----BEGIN K-----\nAAAA\n",
      "-----BEGIN K-----\nAAA\n-----END K-----\n",  // not Base64
      "-----BEGIN K-----\nAAAA\n-----END K----- x\n",
      "-----BEGIN K-----\nA: 1\n-----END K-----\n",  // after headers, END must follow a line end
  };
  for (const std::string& text : texts) EXPECT_FALSE(DecodePem(text)) << text;
}

// Builds a block as DecodePem would return it, with Proc-Type before DEK-Info, so that one header
// at a time can be varied.
PemBlock EncryptedBlock(std::string dekInfo, std::string bytes, std::string procType = "4,ENCRYPTED") {
  PemBlock block{"RSA PRIVATE KEY", {{"Proc-Type", std::move(procType)}, {"DEK-Info", std::move(dekInfo)}}, {}};
  block.bytes = std::move(bytes);
  return block;
}

TEST(DecryptPemBlock, RejectsHeadersAndBodiesItCannotUse) {
  const std::string iv16 = "00112233445566778899AABBCCDDEEFF";
  // 32 bytes is two AES blocks or four DES-EDE3 blocks, so only the header under test can cause
  // the failure.
  const std::string blocks(32, 'x');
  struct Case {
    std::string name;
    PemBlock block;
    std::string problem;
  };
  // Each case is matched on a fragment of the error text. A bad hex digit and a short vector share
  // one message.
  const std::vector<Case> cases = {
      {"no DEK-Info", PemBlock{"RSA PRIVATE KEY", {}, blocks}, "not encrypted"},
      {"other Proc-Type", EncryptedBlock("AES-128-CBC," + iv16, blocks, "4,MIC-ONLY"), "Proc-Type"},
      {"single DES", EncryptedBlock("DES-CBC,0011223344556677", blocks), "not supported"},
      {"unknown cipher", EncryptedBlock("AES-256-GCM," + iv16, blocks), "not supported"},
      {"no IV", EncryptedBlock("AES-128-CBC", blocks), "no initialisation vector"},
      {"short IV", EncryptedBlock("AES-128-CBC,0011223344556677", blocks), "not 16 bytes"},
      {"IV not hex", EncryptedBlock("AES-128-CBC,00112233445566778899AABBCCDDEEFG", blocks), "not 16 bytes"},
      {"partial block", EncryptedBlock("AES-192-CBC," + iv16, std::string(17, 'x')), "whole number"},
      {"no data", EncryptedBlock("DES-EDE3-CBC,0011223344556677", ""), "whole number"},
  };
  for (const Case& c : cases) {
    auto plain = DecryptPemBlock(c.block, kPassphrase);
    ASSERT_FALSE(plain) << c.name;
    EXPECT_NE(plain.error().Text().find(c.problem), std::string::npos) << c.name << ": " << plain.error().Text();
  }
}

// The padding is the one check a wrong pass phrase meets, so each way of
// getting it wrong must be caught, and a whole block of padding removed.
TEST(DecryptPemBlock, ChecksThePadding) {
  struct Case {
    std::string lastBlock;
    bool ok;
    std::string plain;
  };
  // The last byte is the pad count. 0, 17 (above the 16-byte block) and a 02 among three bytes
  // ending in 03 are refused. A full block of 0x10 bytes leaves only the first block.
  const std::vector<Case> cases = {
      {"0123456789abcde\x01", true, "0123456789abcde"},
      {std::string(16, '\x10'), true, ""},
      {"0123456789abc\x03\x03\x03", true, "0123456789abc"},
      {"0123456789abcde\x00"s, false, ""},
      {"0123456789abcde\x11", false, ""},
      {"0123456789abc\x02\x03\x03", false, ""},
  };
  for (const Case& c : cases) {
    // A first block of 16 'A's stays in front, so removing a whole block of padding still leaves
    // something to compare.
    const std::string data = std::string(16, 'A') + c.lastBlock;
    auto decoded = DecodePem(testing::LegacyPemUnpadded("K", data, kPassphrase));
    ASSERT_TRUE(decoded);
    auto plain = DecryptPemBlock(decoded->block, kPassphrase);
    ASSERT_EQ(plain.has_value(), c.ok) << c.lastBlock;
    if (c.ok) {
      EXPECT_EQ(plain->View(), std::string(16, 'A') + c.plain);
    }
  }
}

TEST(DecryptPemBlock, WrongPassPhraseNeverYieldsTheKey) {
  const std::string der = testing::Pkcs1Der(testing::SharedRsaKey());
  auto decoded = DecodePem(testing::LegacyPem("RSA PRIVATE KEY", der, kPassphrase));
  ASSERT_TRUE(decoded);
  auto right = DecryptPemBlock(decoded->block, kPassphrase);
  ASSERT_TRUE(right) << right.error().Text();
  EXPECT_EQ(right->View(), der);
  // Now and then a wrong pass phrase gives well-padded garbage; strict
  // parsing must then refuse it.
  for (std::string_view wrong : {"0123456789abcdeF", "", "0123456789abcdef0"}) {
    // The wrong phrases are a case change, an empty phrase and one extra character. The check
    // passes when decryption fails or the result does not parse as a PKCS #1 key.
    auto plain = DecryptPemBlock(decoded->block, wrong);
    EXPECT_FALSE(plain && ParsePkcs1RsaPrivateKey(plain->View())) << wrong;
  }
}

#ifndef _WIN32
// openssl writes traditional key files with each cipher; we must read back
// exactly the DER it writes unencrypted. And openssl must read our fixture
// builder's output, which the Windows tests rely on.
TEST(DecryptPemBlock, ReadsWhatOpensslWritesAndTheOtherWayRound) {
  if (!testing::HaveOpenssl()) GTEST_SKIP() << "no openssl command";
  testing::TempDir dir;
  const std::string key = dir.Text("key.pem");
  // A fresh 1024-bit key; its unencrypted traditional DER is the plain text expected for every
  // cipher below.
  ASSERT_TRUE(testing::Run("openssl genrsa -out " + key + " 1024").ok);
  const auto der = testing::Run("openssl rsa -in " + key + " -traditional -outform DER");
  ASSERT_TRUE(der.ok);
  // These four options correspond to the four CBC ciphers DecryptPemBlock accepts.
  for (std::string cipher : {"aes128", "aes192", "aes256", "des3"}) {
    const std::string out = dir.Text(cipher + ".pem");
    ASSERT_TRUE(testing::Run("openssl rsa -in " + key + " -traditional -" + cipher +
                             " -passout pass:" + std::string(kPassphrase) + " -out " + out)
                    .ok);
    auto decoded = DecodePem(testing::ReadFile(out));
    ASSERT_TRUE(decoded) << cipher;
    auto plain = DecryptPemBlock(decoded->block, kPassphrase);
    ASSERT_TRUE(plain) << cipher << ": " << plain.error().Text();
    EXPECT_EQ(plain->View(), der.output) << cipher;
  }

  const testing::RsaNumbers& numbers = testing::SharedRsaKey();
  const std::string ours = dir.Text("ours.pem");
  testing::WriteFile(ours, testing::LegacyPem("RSA PRIVATE KEY", testing::Pkcs1Der(numbers), kPassphrase));
  const auto modulus =
      testing::Run("openssl rsa -in " + ours + " -passin pass:" + std::string(kPassphrase) + " -noout -modulus");
  ASSERT_TRUE(modulus.ok);
  std::string hex;
  // Upper-case hex of the modulus bytes, two digits per byte, compared with openssl's "Modulus="
  // line.
  for (char c : numbers.n) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0xf];
  }
  EXPECT_EQ(modulus.output, "Modulus=" + hex + "\n");
}
#endif

}  // namespace
}  // namespace brivel::crypto
