/*
 * Tests the DER reader on nested valid input, on long-form lengths, and on one input per rule it
 * must refuse. It checks the wording of each error and that offsets count from the start of the
 * outermost input.
 */
#include "common/crypto/der.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivel::crypto::der {
namespace {

using namespace std::string_literals;

TEST(DerReader, ReadsNestedElementsAndTheirOffsets) {
  // SEQUENCE { INTEGER 5, SEQUENCE { INTEGER 0x80 }, OCTET STRING "ab" }
  const std::string input =
      "\x30\x0d\x02\x01\x05\x30\x04\x02\x02\x00\x80\x04\x02"
      "ab"s;
  // The outer SEQUENCE takes all 15 bytes, so outer is at its end at once while seq reads the
  // content: INTEGER 5 at offset 2, the inner SEQUENCE at 5, and the OCTET STRING at 11.
  Reader outer(input);
  auto seq = outer.Sequence("outer");
  ASSERT_TRUE(seq) << seq.error().Text();
  EXPECT_TRUE(outer.End("input"));
  auto five = seq->SmallInteger("five");
  ASSERT_TRUE(five);
  EXPECT_EQ(*five, 5);
  auto inner = seq->Sequence("inner");
  ASSERT_TRUE(inner);
  auto big = inner->UnsignedInteger("big");
  ASSERT_TRUE(big);
  EXPECT_EQ(*big, "\x80"s);  // sign byte dropped
  auto octets = seq->Next(kOctetString, "octets");
  ASSERT_TRUE(octets);
  EXPECT_EQ(octets->content, "ab");
  EXPECT_EQ(octets->offset, 11u);
  EXPECT_TRUE(seq->End("outer"));
}

TEST(DerReader, LongFormLengths) {
  const std::string content(200, 'x');
  // 0x81 says one length byte follows, and 0xc8 is 200, which needs the long form because it is
  // above 127.
  const std::string input = "\x04\x81\xc8"s + content;
  Reader reader(input);
  auto element = reader.Next(kOctetString, "octets");
  ASSERT_TRUE(element) << element.error().Text();
  EXPECT_EQ(element->content.size(), 200u);
  EXPECT_TRUE(reader.Empty());
}

// Each input breaks one rule; the reader must say so, and (under the
// sanitizers) must not look at a byte past the input to find out.
TEST(DerReader, RejectsMalformedElements) {
  struct Case {
    std::string name;
    std::string input;
    std::string problem;
  };
  // Each input fails in its header before any content is read. "\x04\x82\x01\x00" claims 256
  // content bytes but has 3. "\x04\x81\x05" uses the long form for a length below 128.
  // "\x04\x82\x00\x80" starts its length with a zero byte. "\x04\x85..." asks for five length
  // bytes, one more than allowed.
  const std::vector<Case> cases = {
      {"empty", "", "missing"},
      {"header cut short", "\x30"s, "truncated header"},
      {"length past the end",
       "\x04\x05"
       "abc"s,
       "runs past the end"},
      {"long length past the end",
       "\x04\x82\x01\x00"
       "abc"s,
       "runs past the end"},
      {"long length cut short", "\x04\x82\x01"s, "truncated length"},
      {"indefinite length", "\x30\x80\x00\x00"s, "indefinite"},
      {"long form for a short length",
       "\x04\x81\x05"
       "abcde"s,
       "shortest form"},
      {"length with a leading zero", "\x04\x82\x00\x80"s + std::string(128, 'x'), "shortest form"},
      {"five length bytes", "\x04\x85\x01\x00\x00\x00\x00"s, "too large"},
      {"multi-byte tag", "\x1f\x81\x01\x00"s, "multi-byte"},
  };
  for (const Case& c : cases) {
    Reader reader(c.input);
    // The tagless Next goes straight to the header checks, so no case is refused for its tag.
    auto element = reader.Next();
    ASSERT_FALSE(element) << c.name;
    EXPECT_NE(element.error().Text().find(c.problem), std::string::npos) << c.name << ": " << element.error().Text();
  }
}

TEST(DerReader, RejectsIntegersOutsideDer) {
  struct Case {
    std::string name;
    std::string input;
    std::string problem;
  };
  // In 02 02 00 7F the zero byte is not needed, because 7F already has its top bit clear. 04 01 01
  // fails on its OCTET STRING tag before its content is looked at.
  const std::vector<Case> cases = {
      {"empty", "\x02\x00"s, "empty INTEGER"},
      {"negative", "\x02\x01\x80"s, "negative"},
      {"needless zero byte", "\x02\x02\x00\x7f"s, "shortest form"},
      {"wrong tag", "\x04\x01\x01"s, "unexpected tag 0x04, wanted 0x02"},
  };
  for (const Case& c : cases) {
    Reader reader(c.input);
    auto number = reader.UnsignedInteger("n");
    ASSERT_FALSE(number) << c.name;
    EXPECT_NE(number.error().Text().find(c.problem), std::string::npos) << c.name << ": " << number.error().Text();
  }
}

TEST(DerReader, SmallIntegerLimits) {
  auto read = [](const std::string& input) { return Reader(input).SmallInteger("v"); };
  // 02 01 00 reads as an empty magnitude and so as 0, and 7F FF FF FF is the largest value
  // accepted.
  EXPECT_EQ(read("\x02\x01\x00"s).value_or(-1), 0);
  EXPECT_EQ(read("\x02\x04\x7f\xff\xff\xff"s).value_or(-1), 0x7fffffff);
  // 00 80 00 00 00 leaves four magnitude bytes with the top bit set, and 01 00 00 00 00 leaves
  // five, so both exceed 31 bits.
  EXPECT_FALSE(read("\x02\x05\x00\x80\x00\x00\x00"s));
  EXPECT_FALSE(read("\x02\x05\x01\x00\x00\x00\x00"s));
}

TEST(DerReader, ErrorsNameTheOffsetInTheOutermostInput) {
  const std::string input = "\x30\x05\x02\x01\x01\x02\x05"s;  // second INTEGER claims 5 bytes, has 0
  Reader outer(input);
  auto seq = outer.Sequence("key");
  ASSERT_TRUE(seq);
  EXPECT_TRUE(seq->UnsignedInteger("version"));
  auto broken = seq->UnsignedInteger("modulus");
  ASSERT_FALSE(broken);
  // The second INTEGER's tag is at offset 5 of the whole input (2 bytes of SEQUENCE header plus 3
  // of the first INTEGER), although it is at 3 within the SEQUENCE's content.
  EXPECT_EQ(broken.error().Text(), "DER: modulus at offset 5: length 5 runs past the end of the input");
  // A reader that has read nothing is not at its end.
  EXPECT_FALSE(Reader("\x05\x00\x05\x00"s).End("params"));
}

}  // namespace
}  // namespace brivel::crypto::der
