/*
 * Exercises the gzip helpers end to end: round trips at several levels, the exact bytes of the
 * bare header and trailer, joining of concatenated members, the error text for each kind of bad
 * input, the output limit against small inputs that inflate hugely, and InflateRaw's size check.
 * The inputs come from seeded generators, so every run compresses the same bytes.
 */
#include "common/base/gzip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brivel::base {
namespace {

// A header with no optional fields is 10 bytes; the trailer holds the CRC-32 and the input size, 4
// bytes each.
constexpr size_t kHeaderBytes = 10;
constexpr size_t kTrailerBytes = 8;

// Deterministic text that compresses somewhat, like logs do.
std::string LogLikeText(size_t size) {
  std::string out;
  std::uint32_t state = 12345;
  while (out.size() < size) {
    // A linear congruential step; the uint32 arithmetic wraps, so the sequence is the same on
    // every run and platform.
    state = state * 1103515245u + 12345u;
    out += "event " + std::to_string(state % 1000) + " at slot " + std::to_string((state >> 10) % 97) + "\n";
  }
  out.resize(size);
  return out;
}

// Deterministic bytes that do not compress.
std::string NoiseBytes(size_t size) {
  std::string out(size, '\0');
  std::uint64_t state = 88172645463325252ull;
  for (auto& c : out) {
    // An xorshift step on 64 bits: the nonzero seed keeps the state from reaching zero, and each
    // byte takes the state's low 8 bits.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state);
  }
  return out;
}

std::string Compress(std::string_view data, int level = 9) {
  auto out = GzipCompress(data, level);
  // A failure is recorded here and yields an empty text, so the calling test goes on and fails on
  // its own check.
  EXPECT_TRUE(out.has_value()) << out.error().Text();
  return out.value_or("");
}

TEST(Gzip, RoundTrips) {
  const std::vector<std::string> inputs = {"", "hello, world", LogLikeText(1 << 20), NoiseBytes(1 << 20)};
  for (const auto& input : inputs) {
    // -1 is zlib's default level, and 0 stores the data without compressing it.
    for (int level : {-1, 0, 1, 9}) {
      SCOPED_TRACE("size " + std::to_string(input.size()) + ", level " + std::to_string(level));
      auto back = GzipDecompress(Compress(input, level));
      ASSERT_TRUE(back.has_value()) << back.error().Text();
      // EXPECT_TRUE rather than EXPECT_EQ, so that a mismatch does not print the megabyte inputs.
      EXPECT_TRUE(*back == input);
    }
  }
  EXPECT_LT(Compress(LogLikeText(1 << 20)).size(), (1u << 20) / 4);
}

TEST(Gzip, HeaderIsBare) {
  const std::string input = LogLikeText(1000);
  for (int level : {1, 9}) {
    const std::string z = Compress(input, level);
    ASSERT_GT(z.size(), kHeaderBytes + kTrailerBytes);
    const auto byte = [&](size_t i) { return static_cast<std::uint8_t>(z[i]); };
    EXPECT_EQ(byte(0), 0x1f);
    EXPECT_EQ(byte(1), 0x8b);
    EXPECT_EQ(byte(2), 8);  // deflate
    EXPECT_EQ(byte(3), 0);  // no name, comment, extra field or header check
    EXPECT_EQ(byte(4) | byte(5) | byte(6) | byte(7), 0);  // no modification time
    EXPECT_EQ(byte(8), level == 9 ? 2 : 4);                // "best" or "fastest"
    EXPECT_EQ(byte(9), 255);                               // operating system unknown
    const size_t n = z.size();
    // The last byte is widened to uint32 before the 24-bit shift, because a uint8 promotes to int
    // and 255 << 24 would overflow it.
    const std::uint32_t size = byte(n - 4) | byte(n - 3) << 8 | byte(n - 2) << 16 | std::uint32_t{byte(n - 1)} << 24;
    EXPECT_EQ(size, input.size());
  }
}

TEST(Gzip, ConcatenatedMembersAreJoined) {
  // The empty middle member still has a header and a trailer, and it adds nothing to the joined
  // output.
  const std::string joined = Compress("foo") + Compress("") + Compress(LogLikeText(5000));
  auto out = GzipDecompress(joined);
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(*out, "foo" + LogLikeText(5000));
}

TEST(Gzip, BadInputIsReported) {
  const std::string good = Compress(LogLikeText(10000));
  const size_t n = good.size();
  auto flipped = [&](size_t at) {
    std::string s = good;
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  struct Case {
    const char* name;
    std::string input;
    std::string error;  // the start of the error text
  };
  const std::vector<Case> cases = {
      {"empty", "", "gzip: truncated input"},
      {"header cut short", good.substr(0, 5), "gzip: truncated input"},
      {"body cut short", good.substr(0, n / 2), "gzip: truncated input"},
      {"no trailer", good.substr(0, n - kTrailerBytes), "gzip: truncated input"},
      {"trailer cut short", good.substr(0, n - 1), "gzip: truncated input"},
      {"wrong CRC", flipped(n - 8), "gzip: corrupt input at byte "},
      {"wrong size", flipped(n - 4), "gzip: corrupt input at byte "},
      {"wrong magic", flipped(0), "gzip: corrupt input at byte 2: incorrect header check"},
      {"not gzip at all", "plain text, not compressed", "gzip: corrupt input at byte "},
      {"garbage after the member", good + "garbage!", "gzip: corrupt input at byte "},
      {"start of a second member", good + "\x1f\x8b", "gzip: truncated input"},
  };
  for (const auto& c : cases) {
    auto out = GzipDecompress(c.input);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error().Text().substr(0, c.error.size()), c.error) << c.name << ": " << out.error().Text();
  }
  EXPECT_NE(GzipDecompress(flipped(n - 8)).error().Text().find("incorrect data check"), std::string::npos);
  EXPECT_NE(GzipDecompress(flipped(n - 4)).error().Text().find("incorrect length check"), std::string::npos);
}

TEST(Gzip, OutputLimitStopsBombs) {
  const size_t size = 1 << 20;
  const std::string bomb = Compress(std::string(size, '\0'));
  // 1 MiB of zeros shrinks to under 2000 bytes, a ratio of over 500.
  ASSERT_LT(bomb.size(), 2000u);

  // A limit equal to the output size passes, and one byte less fails with a text that names the
  // limit, 1048575.
  auto exact = GzipDecompress(bomb, size);
  ASSERT_TRUE(exact.has_value()) << exact.error().Text();
  EXPECT_EQ(exact->size(), size);

  auto over = GzipDecompress(bomb, size - 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Text(), "gzip: output exceeds 1048575 bytes");

  // The limit holds for all members together, and whatever size a trailer claims.
  auto twice = GzipDecompress(bomb + bomb, size + size / 2);
  // Each member fits the 1.5 MiB limit on its own, but the 2 MiB they give together does not.
  ASSERT_FALSE(twice.has_value());
  std::string lying = bomb;
  // Setting the size field's top byte makes the trailer claim far more than 1 MiB, and the
  // half-size limit still stops decompression.
  lying[lying.size() - 1] = '\x7f';
  EXPECT_FALSE(GzipDecompress(lying, size / 2).has_value());
}

TEST(Gzip, RejectsLevelOutOfRange) {
  for (int level : {-2, 10}) {
    auto out = GzipCompress("x", level);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().Text(), "gzip: compression level " + std::to_string(level) + " out of range");
  }
}

// A gzip member without its header and trailer is a raw deflate stream.
TEST(Gzip, InflateRawChecksTheSize) {
  const std::string input = LogLikeText(20000);
  const std::string z = Compress(input);
  // Removing the 10-byte header and the 8-byte trailer leaves the bare deflate data.
  const std::string raw = z.substr(kHeaderBytes, z.size() - kHeaderBytes - kTrailerBytes);

  auto out = InflateRaw(raw, input.size());
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_TRUE(*out == input);
  EXPECT_TRUE(InflateRaw(raw + "trailing", input.size()).has_value());

  struct Case {
    std::string data;
    size_t expected;
    std::string error;
  };
  // One byte too many inflates fully and then fails the size check, while one too few trips the
  // output limit first. In the size_t(-1) case the empty error text matches any failure; the
  // claimed size is capped to the input size times 1032, so it is not allocated up front.
  const std::vector<Case> cases = {
      {raw, input.size() + 1, "deflate: output is 20000 bytes, expected 20001"},
      {raw, input.size() - 1, "deflate: output exceeds 19999 bytes"},
      {raw, 0, "deflate: output exceeds 0 bytes"},
      {raw.substr(0, raw.size() / 2), input.size(), "deflate: truncated input"},
      {"", 0, "deflate: truncated input"},
      {"\xff\xff", 10, "deflate: corrupt input at byte "},
      {raw, size_t(-1), ""},  // a huge claimed size must not be allocated up front
  };
  for (const auto& c : cases) {
    auto got = InflateRaw(c.data, c.expected);
    ASSERT_FALSE(got.has_value()) << c.error;
    EXPECT_EQ(got.error().Text().substr(0, c.error.size()), c.error);
  }
}

}  // namespace
}  // namespace brivel::base
