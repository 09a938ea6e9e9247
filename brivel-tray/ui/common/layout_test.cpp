#include "brivel-tray/ui/common/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brivel-tray/ui/common/ico.h"
#include "brivel-tray/ui/common/screen_placement.h"
#include "brivel-tray/ui/common/validation.h"

namespace brivel::tray::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(ScaleTest, KeepsNumbersAt96AndScalesWithRounding) {
  struct Case {
    int value, dpi, expected;
  } cases[] = {{305, 96, 305}, {305, 192, 610}, {35, 144, 53}, {31, 144, 47}, {-10, 144, -15}, {1, 120, 1}};
  for (const auto& c : cases) EXPECT_EQ(Scale(c.value, c.dpi), c.expected) << c.value << " at " << c.dpi;
}

TEST(TaskbarTest, SizesCountBothEdges) {
  // 1920 - 0 + 1 = 1921 and 1080 - 1040 + 1 = 41.
  EXPECT_EQ(TaskbarFromRect(3, {0, 1040, 1920, 1080}), (TaskbarPos{3, 0, 1040, 1921, 41}));
}

// Stands in for DrawText's word wrapping into a rectangle W - 1 wide: every
// character is `charPx` wide except those in `wide`, lines break after
// spaces, and a word longer than the rectangle sticks out. Counts the
// characters measured.
struct WrapMeasure {
  int width = 0;
  int charPx = 10;
  std::u16string wide{};
  int widePx = 0;
  std::size_t measuredChars = 0;

  int Px(char16_t c) const { return wide.find(c) != std::u16string::npos ? widePx : charPx; }
  // A word that would push a non-empty line past width - 1 starts a new line; a word on an empty
  // line stays there however long, so its width can pass the rectangle's.
  int operator()(std::u16string_view text) {
    measuredChars += text.size();
    int widest = 0, line = 0, word = 0;
    for (char16_t c : text) {
      if (c == u' ') {
        line += word + Px(c);
        word = 0;
        continue;
      }
      word += Px(c);
      // With width 300, a line of 250 and a word of 60 make 310, past 299, so the line ends at
      // 250.
      if (line > 0 && line + word > width - 1) {
        widest = std::max(widest, line);
        line = 0;
      }
    }
    return std::max(widest, line + word);
  }
};

std::u16string Fit(std::u16string_view text, WrapMeasure& m) {
  return UpdateStringToFitWidth(text, m.width, [&m](std::u16string_view t) { return m(t); });
}

// Width 300 at 10 pixels a character: doubling tries 1 to 32 characters, 32 reaches 300, and
// halving finds 30 as the shortest that reaches it, so 29 stay.
TEST(FitWidthTest, CutsOnlyRunsThatReachTheWidth) {
  WrapMeasure m{.width = 300};
  const std::u16string word50(50, u'x');  // 500 pixels
  struct Case {
    std::u16string text, expected;
  } cases[] = {
      {u"", u""},
      {u"short words stay as they are", u"short words stay as they are"},
      {std::u16string(29, u'y'), std::u16string(29, u'y')},  // 290 pixels
      {std::u16string(30, u'y'), std::u16string(30, u'y')},  // exactly the width: fits
      // The 30th character brings the run to 300: cut before it, and the
      // rest is checked again.
      {word50, std::u16string(29, u'x') + u"\n" + std::u16string(21, u'x')},
      {u"see " + std::u16string(65, u'z') + u" now",
       u"see " + std::u16string(29, u'z') + u"\n" + std::u16string(29, u'z') + u"\n" + std::u16string(7, u'z') +
           u" now"},
  };
  // In the "see" case, "see " is one 40-pixel line and the run wraps below it; the prefix first
  // reaches 300 at 30 z's, so 29 are kept each time until 7 z's and " now" fit.
  for (const auto& c : cases) {
    EXPECT_EQ(Fit(c.text, m), c.expected) << c.text.size();
  }
}

TEST(FitWidthTest, EndsOnCharactersWiderThanTheWidthAndKeepsSurrogatePairs) {
  // A single W (150 pixels) already reaches 100, so reaches is 1 and keep is raised from 0 to 1.
  WrapMeasure m{.width = 100, .wide = u"W", .widePx = 150};
  EXPECT_EQ(Fit(u"WWa", m), u"W\nW\na");
  // A pair is one character: measured and kept whole.
  WrapMeasure pairs{.width = 30};
  const std::u16string emoji = u"\U0001F600";
  // Two pairs make 40 pixels, reaching 30, so one pair of two units is kept per line.
  const std::u16string text = emoji + emoji + emoji;  // six units, three characters, each 20 px
  const std::u16string fitted = Fit(text, pairs);
  EXPECT_EQ(fitted, emoji + u"\n" + emoji + u"\n" + emoji);
}

TEST(FitWidthTest, MeasuresInLinearTimeAndStopsWhenMeasuringFails) {
  WrapMeasure m{.width = 300};
  const std::u16string run(20000, u'q');
  const std::u16string fitted = Fit(run, m);
  // 20000 / 29 is 689 cuts of 29 characters, leaving 19 that fit.
  EXPECT_EQ(std::count(fitted.begin(), fitted.end(), u'\n'), 20000 / 29);
  // Every prefix measured once would be 2 * 10^8 characters.
  EXPECT_LT(m.measuredChars, 40u * run.size());

  int calls = 0;
  // The first two calls return the unit count times 10 and later calls fail: prefixes 1 and 2 fit,
  // prefix 4 fails, and the text comes back uncut.
  const auto failing = [&calls](std::u16string_view t) { return ++calls > 2 ? -1 : static_cast<int>(t.size()) * 10; };
  EXPECT_EQ(UpdateStringToFitWidth(std::u16string(100, u'a'), 300, failing), std::u16string(100, u'a'));
}

MeasureLine FixedWidths(std::map<std::string, int> widths) {
  return [widths = std::move(widths)](const std::string& text) -> base::Result<TextExtent> {
    const auto found = widths.find(text);
    if (found == widths.end()) return base::Fail("no width for " + text);
    // Every option measures 17 high with its top at 0.
    return TextExtent{0, found->second, 17};
  };
}

// A wrapped height: `perLine` code units a line, 10 pixels a line, "\n"
// starting a new one.
int LinesHigh(std::u16string_view text, std::size_t perLine) {
  int lines = 0;
  for (;;) {
    const std::size_t end = text.find(u'\n');
    const std::size_t length = text.substr(0, end).size();
    // Each line costs ceil(length / perLine) lines and at least one, so 21 units at 10 per line
    // make 3 lines, 30 pixels.
    lines += static_cast<int>(std::max<std::size_t>(1, (length + perLine - 1) / perLine));
    if (end == std::u16string_view::npos) return lines * 10;
    text.remove_prefix(end + 1);
  }
}

// Twenty-one x's are 30 high; 19 x's and the ellipsis make 20 units and 20 pixels, while 20 of
// them would need a third line.
TEST(CutToHeightTest, KeepsWhatFitsWithTheEllipsis) {
  const auto tenPerLine = [](std::u16string_view text) { return LinesHigh(text, 10); };
  struct Case {
    const char* name;
    std::u16string text;
    int maxHeight;
    std::u16string cut;
  } cases[] = {
      {"fits", u"short", 20, u"short"},
      {"exactly two lines", std::u16string(20, u'x'), 20, std::u16string(20, u'x')},
      {"one more", std::u16string(21, u'x'), 20, std::u16string(19, u'x') + u"\u2026"},
      {"blanks before the cut go", u"aaaaaaaaa \n\n\nbbbbbb", 10, u"aaaaaaaaa\u2026"},
      {"not even one character", u"abcdefghijklmnop", 5, u"\u2026"},
      // Six pairs of surrogates: a pair is never split.
      {"pairs", u"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", 10,
       u"\U0001F600\U0001F600\U0001F600\U0001F600\u2026"},
  };
  // In "pairs", four pairs and the ellipsis are 9 units and fit in 10 pixels; five pairs make 11
  // units and 20 pixels.
  for (const Case& c : cases) EXPECT_EQ(CutToHeight(c.text, c.maxHeight, u"\u2026", tenPerLine), c.cut) << c.name;

  // A long title measures a few dozen times, not once per character.
  int measured = 0;
  const std::u16string title(5000, u'w');
  const auto counting = [&](std::u16string_view text) {
    ++measured;
    return LinesHigh(text, 25);
  };
  // Three lines of 25 hold 75 units: 74 characters and the ellipsis. Halving over 5000 takes about
  // 13 measurements plus the first of the whole text.
  EXPECT_EQ(CutToHeight(title, 30, u"\u2026", counting), std::u16string(74, u'w') + u"\u2026");
  EXPECT_LT(measured, 20);
  // A failing measure cuts nothing.
  EXPECT_EQ(CutToHeight(title, 30, u"\u2026", [](std::u16string_view) { return -1; }), title);
}

TEST(ChipLayoutTest, WrapsRowsWithTheListsConstants) {
  const auto layout =
      LayoutReplyOptions({"a", "b", "c"}, true, kListChips, 96, FixedWidths({{"a", 100}, {"b", 100}, {"c", 100}}));
  ASSERT_TRUE(layout.has_value()) << layout.error().Text();
  // a ends at 135, b starts 34 later; running width 100 + 35 + 100 = 235 is below 305, but adding
  // c gives 370, so c moves to the row at top 31.
  EXPECT_THAT(layout->chips, ElementsAre(Pair("a", Rect{35, 0, 135, 17}), Pair("b", Rect{169, 0, 269, 17}),
                                         Pair("c", Rect{35, 31, 135, 48})));
  // The last row's bottom 31 + 17 plus the list's extra height 30.
  EXPECT_EQ(layout->height, 48 + 30);
}

TEST(ChipLayoutTest, SharesEqualTextsAndEndsOnAnOptionWiderThanARow) {
  const auto measure = FixedWidths({{"Yes", 30}, {"No", 20}, {"long", 400}});
  // Yes is placed at 23, No at 23 + 30 + 34 = 87 and the second Yes at 87 + 20 + 34 = 141, whose
  // rectangle replaces the first.
  auto same = LayoutReplyOptions({"Yes", "No", "Yes"}, true, kPopupChips, 96, measure);
  ASSERT_TRUE(same.has_value());
  // The later "Yes" wins: 23 + (30 + 34) + (20 + 34).
  EXPECT_THAT(same->chips, ElementsAre(Pair("No", Rect{87, 0, 107, 17}), Pair("Yes", Rect{141, 0, 171, 17})));

  // long alone is 400, past the limit, but is first on its row; adding Yes to 435 moves Yes and No
  // to the next row at x 23 and 87.
  auto wide = LayoutReplyOptions({"long", "Yes", "No"}, true, kPopupChips, 96, measure);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->chips.at("long"), (Rect{23, 0, 423, 17}));
  EXPECT_EQ(wide->chips.at("Yes"), (Rect{23, 31, 53, 48}));
  EXPECT_EQ(wide->chips.at("No"), (Rect{87, 31, 107, 48}));
}

TEST(ChipLayoutTest, NoRoomWithoutAReplyAndScalesWithTheDpi) {
  const auto measure = FixedWidths({{"a", 100}});
  auto none = LayoutReplyOptions({"a"}, false, kListChips, 96, measure);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->chips.empty());
  // Without a reply only the scaled extra height remains.
  EXPECT_EQ(none->height, 30);

  auto doubled = LayoutReplyOptions({"a"}, true, kListChips, 192, FixedWidths({{"a", 200}}));
  ASSERT_TRUE(doubled.has_value());
  // At 192 DPI the offset 35 becomes 70, while the 200 measured is already at that DPI.
  EXPECT_EQ(doubled->chips.at("a"), (Rect{70, 0, 270, 17}));
  EXPECT_EQ(doubled->height, 17 + 60);
  // Frame sides 10, 5, 10 and 4 double to 20, 10, 20 and 8 around the text.
  EXPECT_EQ(ChipFrame({70, 0, 270, 17}, 192), (Rect{50, -10, 290, 25}));

  // A failing measure fails the whole layout.
  EXPECT_FALSE(LayoutReplyOptions({"unknown"}, true, kListChips, 96, measure).has_value());
}

TEST(ValidationTest, Email) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"jane.doe+it@example.co", true}, {"a_b-c@mail.example.org", true}, {"x@y.z1", true},
               {"jane@example..com", false},     {"jane@example.c", false},         {"jane doe@example.com", false},
               {"jane@exa@mple.com", false},     {"@example.com", false},           {"jane@.com", false},
               {"jane@examplecom", false},       {"", false},                       {"jane@example.c-m", false}};
  for (const auto& c : cases) EXPECT_EQ(IsEmailValid(c.text), c.valid) << c.text;
}

TEST(ValidationTest, PhoneCode) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"+1", true},   {"44", true},   {"1234", true}, {"+1234", true}, {"12345", false}, {"+", false},
               {"12-", false}, {"+-1", false}, {"", false},    {"1--2", false}, {"1a", false},    {"++1", false}};
  for (const auto& c : cases) EXPECT_EQ(IsPhoneCodeValid(c.text), c.valid) << c.text;
}

TEST(ValidationTest, TextInsecure) {
  struct Case {
    const char* text;
    bool insecure;
  } cases[] = {{"a <b> c", true}, {"<<>", true}, {"x < y", false}, {"<>", false},
               {"y > x", false},  {"< >", true}, {"", false},     {"<>>", false}};
  for (const auto& c : cases) EXPECT_EQ(IsTextInsecure(c.text), c.insecure) << c.text;
}

// Blank in ASCII or other Unicode spaces, or exactly the placeholder, is refused; the placeholder
// with a leading space is accepted.
TEST(ValidationTest, ABlankReplyOrThePlaceholderIsNotSent) {
  struct Case {
    std::u16string text;
    bool usable;
  } cases[] = {{u"", false},
               {u"   \t\r\n", false},
               {u"\u00A0\u3000 ", false},
               {u"\u2007\u202F\u205F\u1680\u0085", false},
               {u"Send a quick reply...", false},
               {u" Send a quick reply...", true},
               {u"  ok ", true},
               {u"\u00E9", true},
               {u"\u200B", true}};  // a zero-width space is not white space
  for (const auto& c : cases) {
    EXPECT_EQ(IsUsableReply(c.text), c.usable) << std::string(c.text.begin(), c.text.end());
  }
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(IcoTest, ReadsTheFirstEntryAndRefusesImagesOutsideTheData) {
  // Starts with the eight-byte signature, followed by other bytes.
  const std::string png = "\x89PNG\r\n\x1a\n-rest-of-a-png";
  auto ico = IcoFromPng(Bytes(png), 256, 32);
  ASSERT_TRUE(ico.has_value());
  const auto bytes = Bytes(*ico);
  auto header = ReadIcoHeader(bytes);
  ASSERT_TRUE(header.has_value()) << header.error().Text();
  EXPECT_EQ(header->ImageType, 1);
  EXPECT_EQ(header->ImageCount, 1);
  // A side of 256 is stored as 0.
  EXPECT_EQ(header->Width, 0);  // 256
  EXPECT_EQ(header->Height, 32);
  EXPECT_EQ(header->BitsPerPixel, 32);
  EXPECT_EQ(header->Size, png.size());
  EXPECT_EQ(header->Offset, kIcoHeaderBytes);

  // 21 bytes, one short of the header and entry.
  EXPECT_FALSE(ReadIcoHeader(std::span(bytes).first(21)).has_value());
  // Truncated: the image's end passes the data's end.
  EXPECT_FALSE(ReadIcoHeader(std::span(bytes).first(bytes.size() - 1)).has_value());
  // An offset at the end, and a size that wraps 32 bits.
  auto at_end = bytes;
  // The offset's low byte set to the data's 44 bytes (22 of header and 22 of image); its other
  // bytes were already zero.
  at_end[18] = static_cast<std::uint8_t>(bytes.size());
  EXPECT_FALSE(ReadIcoHeader(at_end).has_value());
  auto wrap = bytes;
  // A size of 2^32 - 1 plus offset 22 would wrap to 21 in 32 bits; the 64-bit sum refuses it.
  wrap[14] = wrap[15] = wrap[16] = wrap[17] = 0xFF;
  EXPECT_FALSE(ReadIcoHeader(wrap).has_value());

  EXPECT_FALSE(IcoFromPng(Bytes(png), 257, 16).has_value());
}

TEST(IcoTest, PngSignatureNeedsMoreThanEightBytes) {
  // Exactly eight bytes do not count; one more byte of any value does.
  EXPECT_FALSE(LooksLikePng(Bytes(std::string("\x89PNG\r\n\x1a\n", 8))));
  EXPECT_TRUE(LooksLikePng(Bytes(std::string("\x89PNG\r\n\x1a\n\0", 9))));
  EXPECT_FALSE(LooksLikePng(Bytes("GIF89a-not-a-png")));
}

TEST(ScreenPlacementTest, WindowsOpenCentredAndTallOnesAtTheTop) {
  struct Case {
    int screenWidth, screenHeight, width, height;
    Rect expected;
  } cases[] = {{1920, 1200, 450, 700, {735, 250, 1185, 950}},
               {1920, 1200, 900, 1400, {510, 0, 1410, 1400}},
               {800, 600, 900, 700, {0, 0, 900, 700}}};
  for (const auto& c : cases) {
    EXPECT_EQ(CentredOnScreen(c.screenWidth, c.screenHeight, c.width, c.height), c.expected) << c.height;
  }
}

}  // namespace
}  // namespace brivel::tray::ui
