/*
 * Tests the strict and lossy conversions between UTF-8, UTF-16 and wchar_t text. Boundary
 * characters are converted both ways. Strict conversions must report the exact offset and reason
 * of the first malformed sequence, and lossy ones must put U+FFFD in its place and carry on.
 * Table-driven tests run each entry through the same assertions and name the failing entry with
 * SCOPED_TRACE or a streamed message. The wide tests branch on the width of wchar_t, so one file
 * checks both 16-bit and 32-bit builds. The last test fixes case folding to A to Z.
 */
#include "common/base/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivel::base {
namespace {

// Each boundary of the UTF-8 length classes, and a pair in UTF-16.
TEST(Utf, ConvertsBothWaysAtEncodingBoundaries) {
  // Each entry holds the same text in both encodings, so one entry checks both directions of
  // conversion.
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  // The entries sit on each side of every UTF-8 length change (U+007F/U+0080, U+07FF/U+0800,
  // U+FFFF/U+10000), on both sides of the surrogate range (U+D7FF, U+E000) and at the top,
  // U+10FFFF. The NUL entry is built with explicit lengths so it is not cut short at the NUL.
  const std::vector<Case> cases = {
      {"", u""},
      {"plain ascii", u"plain ascii"},
      {std::string("nul\0inside", 10), std::u16string(u"nul\0inside", 10)},
      {"\x7F", u"\u007F"},
      {"\xC2\x80", u"\u0080"},
      {"\xDF\xBF", u"\u07FF"},
      {"\xE0\xA0\x80", u"\u0800"},
      {"\xED\x9F\xBF", u"\uD7FF"},
      {"\xEE\x80\x80", u"\uE000"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x90\x80\x80", u"\U00010000"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80!", u"Grüß € 😀!"},
  };
  for (const auto& c : cases) {
    // Labels every failure below with the UTF-8 input being converted.
    SCOPED_TRACE(c.utf8);
    auto wide = Utf8ToUtf16(c.utf8);
    ASSERT_TRUE(wide.has_value()) << wide.error().Text();
    EXPECT_EQ(*wide, c.utf16);
    auto back = Utf16ToUtf8(c.utf16);
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(*back, c.utf8);
    // On well-formed input the lossy form must give exactly what the strict form gives.
    EXPECT_EQ(Utf16ToUtf8Lossy(c.utf16), c.utf8);
  }
}

// ASCII is copied in blocks of eight bytes; a multi-byte character at any
// position relative to a block must come through whole.
TEST(Utf, NonAsciiAtEveryPositionOfAsciiRun) {
  // Positions 0 to 20 inclusive put the four-byte character at the start, at the end, and on
  // either side of the block edges at 8 and 16.
  for (size_t pos = 0; pos <= 20; ++pos) {
    std::string utf8(20, 'a');
    utf8.insert(pos, "\xF0\x9F\x98\x80");
    std::u16string utf16(20, u'a');
    utf16.insert(pos, u"😀");
    auto wide = Utf8ToUtf16(utf8);
    ASSERT_TRUE(wide.has_value()) << pos;
    EXPECT_EQ(*wide, utf16) << pos;
    EXPECT_EQ(Utf16ToUtf8(utf16).value_or(""), utf8) << pos;

    std::string bad = utf8;
    bad.insert(pos, "\xC3");  // a lead byte cut short by the next character
    auto err = Utf8ToUtf16(bad);
    ASSERT_FALSE(err.has_value()) << pos;
    // The stray byte sits right before the emoji's own lead byte 0xF0, which is not a continuation
    // byte, so the bad sequence always begins at pos and the message must name that offset.
    EXPECT_NE(err.error().Text().find("at byte " + std::to_string(pos) + ":"), std::string::npos)
        << err.error().Text();
  }
}

TEST(Utf, RejectsMalformedUtf8WithOffset) {
  struct Case {
    std::string input;
    size_t offset;
    std::string reason;
  };
  // Offsets name the first byte of the bad sequence, not the byte where the problem shows. In "ok
  // \xC3\xA9 then \xC3" the text before the last byte is 3 + 2 + 6 = 11 bytes, so the offset is
  // 11. "12345678\xF0\x9F\x98" starts its bad sequence right after one full eight-byte ASCII
  // block.
  const std::vector<Case> cases = {
      {"\x80", 0, "unexpected continuation byte"},
      {"ab\xBF", 2, "unexpected continuation byte"},
      {"\xC0\x80", 0, "overlong encoding"},
      {"\xC1\xBF", 0, "overlong encoding"},
      {"\xE0\x80\x80", 0, "overlong encoding"},
      {"\xE0\x9F\xBF", 0, "overlong encoding"},
      {"\xF0\x8F\xBF\xBF", 0, "overlong encoding"},
      {"x\xED\xA0\x80", 1, "encoded surrogate"},
      {"\xED\xBF\xBF", 0, "encoded surrogate"},
      {"\xF4\x90\x80\x80", 0, "code point above U+10FFFF"},
      {"\xF5\x80\x80\x80", 0, "code point above U+10FFFF"},
      {"\xF8\x88\x80\x80\x80", 0, "invalid lead byte"},
      {"\xFF", 0, "invalid lead byte"},
      {"\xC3", 0, "truncated sequence"},
      {"abc\xE2\x82", 3, "truncated sequence"},
      {"12345678\xF0\x9F\x98", 8, "truncated sequence"},
      {"\xE2(\xAC", 0, "invalid continuation byte"},
      {"\xF0\x9F\x98\xC3\xA9", 0, "invalid continuation byte"},
      {"ok \xC3\xA9 then \xC3", 11, "truncated sequence"},
  };
  for (const auto& c : cases) {
    // The whole message is compared, so both the offset and the reason wording are fixed, and
    // Utf8ToWide must give the same text as Utf8ToUtf16.
    const std::string want = "invalid UTF-8 at byte " + std::to_string(c.offset) + ": " + c.reason;
    auto narrow16 = Utf8ToUtf16(c.input);
    ASSERT_FALSE(narrow16.has_value()) << want;
    EXPECT_EQ(narrow16.error().Text(), want);
    auto wide = Utf8ToWide(c.input);
    ASSERT_FALSE(wide.has_value()) << want;
    EXPECT_EQ(wide.error().Text(), want);
  }
}

TEST(Utf, Utf16UnpairedSurrogatesAreErrorsOrReplaced) {
  const char16_t hi = 0xD83D, lo = 0xDE00;  // together: U+1F600
  struct Case {
    std::u16string input;
    size_t offset;
    std::string reason;
    std::string lossy;
  };
  // Strict conversion reports only the first bad unit. In {hi, hi, lo} the first high surrogate is
  // followed by another high one, so it is unpaired at 0, while the second pairs with lo. The
  // lossy form turns the first into U+FFFD and keeps the pair as one four-byte character. Literals
  // are split after "\xEF\xBF\xBD" so that a following a is not read as more hex digits of the
  // escape.
  const std::vector<Case> cases = {
      {{hi}, 0, "unpaired high surrogate", "\xEF\xBF\xBD"},
      {{u'a', lo}, 1, "unpaired low surrogate", "a\xEF\xBF\xBD"},
      {{hi, u'a'}, 0, "unpaired high surrogate", "\xEF\xBF\xBD" "a"},
      {{lo, hi}, 0, "unpaired low surrogate", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{hi, hi, lo}, 0, "unpaired high surrogate", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {{u'x', hi, lo, lo}, 3, "unpaired low surrogate", "x\xF0\x9F\x98\x80\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const std::string want = "invalid UTF-16 at unit " + std::to_string(c.offset) + ": " + c.reason;
    auto strict = Utf16ToUtf8(c.input);
    ASSERT_FALSE(strict.has_value()) << want;
    EXPECT_EQ(strict.error().Text(), want);
    EXPECT_EQ(Utf16ToUtf8Lossy(c.input), c.lossy) << want;
  }
}

// The wide pair must give the platform's own wchar_t text, whatever its width.
TEST(Utf, WideFollowsThePlatform) {
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  auto wide = Utf8ToWide(utf8);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(*wide, L"aé€😀");
  // U+1F600 takes a surrogate pair in 16-bit wchar_t, giving 5 units, but a single unit in 32-bit
  // wchar_t, giving 4.
  EXPECT_EQ(wide->size(), sizeof(wchar_t) == 2 ? 5u : 4u);
  EXPECT_EQ(WideToUtf8(*wide).value_or(""), utf8);

  // A lone surrogate is bad in both encodings of wchar_t.
  const std::wstring lone = {L'a', static_cast<wchar_t>(0xD800)};
  auto bad = WideToUtf8(lone);
  ASSERT_FALSE(bad.has_value());
  // Only the offset is checked, because the message names UTF-32 in a 32-bit wchar_t build (as
  // asserted below), so the offset is what both builds share.
  EXPECT_NE(bad.error().Text().find("at unit 1"), std::string::npos) << bad.error().Text();
  EXPECT_EQ(WideToUtf8Lossy(lone), "a\xEF\xBF\xBD");

  // 0x110000 cannot be held in a 16-bit wchar_t, so this case exists only where wchar_t has 32
  // bits.
  if constexpr (sizeof(wchar_t) == 4) {
    const std::wstring tooBig = {static_cast<wchar_t>(0x110000)};
    auto big = WideToUtf8(tooBig);
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().Text(), "invalid UTF-32 at unit 0: code point above U+10FFFF");
    EXPECT_EQ(WideToUtf8Lossy(tooBig), "\xEF\xBF\xBD");
  }
}

TEST(Utf, LossyFromUtf8ReplacesEachBadByteAndGoesOn) {
  // A bad lead byte, a truncated sequence at the end, and good text between.
  const std::string bad = "a\xFF" "b\xC3\xA9\xE2\x82";
  // The literal is split after \xFF so that b is not taken as another hex digit of that escape. E2
  // 82 is a three-byte lead and one continuation with nothing after them, and each of the two
  // bytes becomes its own U+FFFD, so two end the result.
  EXPECT_EQ(Utf8ToUtf16Lossy(bad), u"a\uFFFDb\u00E9\uFFFD\uFFFD");
  EXPECT_EQ(Utf8ToWideLossy(bad), L"a\uFFFDb\u00E9\uFFFD\uFFFD");
  EXPECT_EQ(Utf8ToWideLossy("ok"), L"ok");
}

TEST(Utf, EqualFoldAsciiFoldsAToZOnly) {
  // Folding covers the backslash-separated account form, while a length difference alone (Ann
  // against Anne, Ann against empty) already makes the strings unequal.
  EXPECT_TRUE(EqualFoldAscii("HOST\\Ann", "host\\aNN"));
  EXPECT_FALSE(EqualFoldAscii("HOST\\Ann", "HOST\\Anne"));
  EXPECT_FALSE(EqualFoldAscii("Ann", ""));
  // Ä and ä in UTF-8 differ only in bit 0x20 of their second byte, and [ and { differ by the same
  // 0x20 that separates upper-case from lower-case letters, so these two cases catch folding
  // applied beyond A to Z.
  EXPECT_FALSE(EqualFoldAscii("\xc3\x84", "\xc3\xa4")) << "other letters as they are";
  EXPECT_FALSE(EqualFoldAscii("[", "{")) << "no folding outside the letters";
}

}  // namespace
}  // namespace brivel::base
