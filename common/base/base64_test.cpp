/*
 * Checks encoding and decoding against known pairs and round-trips every byte value through both
 * encode overloads. It also pins the lenient inputs that decoding accepts, and the exact error
 * text and offset for each rejected form.
 */
#include "common/base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivel::base {
namespace {

// Each pair is checked in both directions. Together they cover every remainder of the length
// modulo 3, the characters '+' and '/', and all-zero bytes.
TEST(Base64, StandardVectorsBothWays) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
      {std::string("\0\0\0", 3), "AAAA"},
      // Past the small-string buffer, where the string grows its capacity
      // beyond the length asked for.
      {"0123456789abcdef", "MDEyMzQ1Njc4OWFiY2RlZg=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    auto decoded = Base64Decode(c.encoded);
    // The message after << is evaluated only when the assertion fails, so error() is read only
    // when there is no value. ASSERT also ends the test at the first failing case.
    ASSERT_TRUE(decoded.has_value()) << c.encoded << ": " << decoded.error().Text();
    EXPECT_EQ(*decoded, c.plain);
  }
}

// Every byte value through both overloads, so that no byte is read as a
// negative char on the way in or out.
TEST(Base64, AllByteValuesRoundTrip) {
  std::vector<std::uint8_t> bytes;
  // Descending order puts the high bytes first, the ones a signed char would turn negative.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(255 - i));
  // The three lengths leave remainders 2, 0 and 1 after dividing by 3, so each padding form meets
  // the high bytes.
  for (size_t len : {254u, 255u, 256u}) {
    const std::span<const std::uint8_t> part(bytes.data(), len);
    const std::string encoded = Base64Encode(part);
    // Both overloads must produce the same text for the same bytes.
    EXPECT_EQ(encoded, Base64Encode(std::string_view(reinterpret_cast<const char*>(part.data()), len)));
    auto decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, std::string(part.begin(), part.end()));
  }
}

// Line breaks are skipped before the data, inside it, between the '=' signs and after them. Set
// low bits after the last byte are dropped.
TEST(Base64, DecodeAcceptsWhatGoAccepts) {
  struct Case {
    std::string encoded;
    std::string plain;
  };
  const std::vector<Case> cases = {
      {"Zm9v\r\nYmFy", "foobar"},
      {"\nZm9v\nYmFy\n", "foobar"},
      {"Zm9vYg=\n=", "foob"},
      {"Zm9vYg==\r\n", "foob"},
      {"\r\n", ""},
      {"YR==", "a"},  // bits below the last byte set
      {"Zm9=", "fo"},
  };
  for (const auto& c : cases) {
    auto decoded = Base64Decode(c.encoded);
    ASSERT_TRUE(decoded.has_value()) << c.encoded << ": " << decoded.error().Text();
    EXPECT_EQ(*decoded, c.plain);
  }
}

TEST(Base64, DecodeErrorsNameTheOffset) {
  struct Case {
    std::string encoded;
    std::string error;
  };
  // In "Zm8==", the '=' at offset 3 ends the data, so the second '=' at offset 4 counts as data
  // after padding. "Zm9" followed by a line break reports offset 4, the end of input, because the
  // break is skipped.
  const std::vector<Case> cases = {
      {"Zm9v!mFy", "invalid base64 at offset 4: unexpected character '!'"},
      {"Zm9v YmFy", "invalid base64 at offset 4: unexpected character ' '"},
      {"Zm9\tv", "invalid base64 at offset 3: unexpected character 0x09"},
      {"Zm9v\x80", "invalid base64 at offset 4: unexpected character 0x80"},
      {"Zm9-", "invalid base64 at offset 3: unexpected character '-'"},
      {"Zm9_", "invalid base64 at offset 3: unexpected character '_'"},
      {"Z", "invalid base64 at offset 1: truncated input"},
      {"Zm9vY", "invalid base64 at offset 5: truncated input"},
      {"Zg", "invalid base64 at offset 2: missing padding"},
      {"Zm9\n", "invalid base64 at offset 4: missing padding"},
      {"Zg=", "invalid base64 at offset 3: missing padding"},
      {"Zg=x", "invalid base64 at offset 3: missing padding"},
      {"=Zg=", "invalid base64 at offset 0: unexpected padding"},
      {"Z===", "invalid base64 at offset 1: unexpected padding"},
      {"Zm9v=", "invalid base64 at offset 4: unexpected padding"},
      {"Zg==Zg==", "invalid base64 at offset 4: data after padding"},
      {"Zm8==", "invalid base64 at offset 4: data after padding"},
      {"Zm8=\n x", "invalid base64 at offset 5: data after padding"},
  };
  for (const auto& c : cases) {
    auto decoded = Base64Decode(c.encoded);
    ASSERT_FALSE(decoded.has_value()) << c.encoded;
    EXPECT_EQ(decoded.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace brivel::base
