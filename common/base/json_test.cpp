/*
 * Tests a JSON codec that maps C++ records to JSON through each record's static Fields() tuple,
 * and that matches Go's encoding/json in output bytes, decoding rules and error text. Write and
 * WriteText serialize a value, Read, ReadInto and FromValue decode one from text or from an
 * nlohmann::json, Parse keeps member order, and Writer builds output step by step. Each Field
 * entry pairs a member pointer with its JSON member name (the second string) and optional flags
 * such as kOmitEmpty and kNoJson. The cases cover round trips, member-name matching, null
 * handling, error messages, trailing text, string escaping, float formatting and types with their
 * own ReadJson/WriteJson.
 */
#include "common/base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brivel::base::json {
namespace {

struct Inner {
  std::string name;
  std::int32_t count = 0;
  std::vector<std::string> tags;

  bool operator==(const Inner&) const = default;
  static constexpr auto Fields() {
    return std::tuple{Field("Name", "name", &Inner::name), Field("Count", "count", &Inner::count),
                      Field("Tags", "tags", &Inner::tags, kOmitEmpty)};
  }
};

// kJsonName supplies the type name that errors print, as in "Go struct field Outer.stamp"; Secret
// carries kNoJson, so the codec skips it both ways.
struct Outer {
  static constexpr std::string_view kJsonName = "Outer";

  std::string id;
  Inner inner;
  std::optional<Inner> extra;
  std::vector<Inner> items;
  std::map<std::string, std::string> labels;
  std::map<std::int64_t, bool> flags;
  double ratio = 0;
  float weight = 0;
  std::uint8_t level = 0;
  std::int64_t stamp = 0;
  nlohmann::json data;
  std::string secret;

  bool operator==(const Outer&) const = default;
  static constexpr auto Fields() {
    return std::tuple{Field("ID", "id", &Outer::id),
                      Field("Inner", "inner", &Outer::inner),
                      Field("Extra", "extra", &Outer::extra),
                      Field("Items", "items", &Outer::items),
                      Field("Labels", "labels", &Outer::labels),
                      Field("Flags", "flags", &Outer::flags),
                      Field("Ratio", "ratio", &Outer::ratio),
                      Field("Weight", "weight", &Outer::weight),
                      Field("Level", "level", &Outer::level),
                      Field("Stamp", "stamp", &Outer::stamp),
                      Field("Data", "data", &Outer::data),
                      Field("Secret", "secret", &Outer::secret, kNoJson)};
  }
};

// Values sit at edges the codec must keep exact: level 255 is the uint8 maximum, stamp is the
// int64 minimum, labels hold characters that escaping rewrites, flags has a negative integer key,
// and data mixes every JSON kind.
Outer SampleOuter() {
  Outer outer;
  outer.id = "m-1";
  outer.inner = {"first", 3, {"a", "b"}};
  outer.extra = Inner{"second", -7, {}};
  outer.items = {{"x", 1, {}}, {"y", 2, {"t"}}};
  outer.labels = {{"k", "v"}, {"<tag>", "a&b"}};
  outer.flags = {{-5, true}, {12, false}};
  outer.ratio = 0.25;
  outer.weight = 1.5F;
  outer.level = 255;
  outer.stamp = std::numeric_limits<std::int64_t>::min();
  outer.data = nlohmann::json::parse(R"({"list":[1,"two",null,{"x":true}],"n":-3.5})");
  return outer;
}

TEST(JsonTest, NestedRecordRoundTripsInBothStyles) {
  const Outer outer = SampleOuter();
  // Both styles must decode back to an equal Outer, so indentation never changes the data.
  for (Style style : {Style::Compact, Style::Indented}) {
    auto text = Write(outer, style);
    ASSERT_TRUE(text) << text.error().Text();
    auto back = Read<Outer>(*text);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, outer) << *text;
  }
  // The field marked kNoJson is neither written nor read.
  Outer with_secret = outer;
  with_secret.secret = "hidden";
  EXPECT_EQ(Write(with_secret).value(), Write(outer).value());
  // A member named "secret" in the input is ignored like any unknown member, leaving the default
  // empty string.
  EXPECT_EQ(Read<Outer>(R"({"secret":"x"})").value().secret, "");

  // WriteText returns the text itself, with members in Fields() order rather than sorted.
  EXPECT_EQ(WriteText(Inner{"a", 2, {"x"}}), R"({"name":"a","count":2,"tags":["x"]})");
}

// Two JSON names differ only in case ("name" and "NAME"), which tests whether exact matches take
// priority over case-folded ones.
struct Names {
  std::string lower;
  std::string upper;
  std::string nick;

  static constexpr auto Fields() {
    return std::tuple{Field("Lower", "name", &Names::lower), Field("Upper", "NAME", &Names::upper),
                      Field("Nick", "Nick", &Names::nick)};
  }
};

TEST(JsonTest, MembersMatchFieldsExactlyFirstThenIgnoringCaseInDocumentOrder) {
  struct Case {
    std::string_view input;
    std::string lower, upper, nick;
  };
  // Trace of the last case: "nick", "Nick" and "NICK" all land on the Nick field, one after
  // another, so the final value is "c".
  const Case cases[] = {
      // Exact names go to their own fields even though they fold together.
      {R"({"NAME":"b","name":"a"})", "a", "b", ""},
      // Otherwise the first declared field that matches ignoring case.
      {R"({"Name":"a"})", "a", "", ""},
      {R"({"nick":"a"})", "", "", "a"},
      // Several members landing on one field: the later one wins.
      {R"({"nick":"a","NICK":"b"})", "", "", "b"},
      {R"({"NICK":"b","nick":"a"})", "", "", "a"},
      {R"({"Nick":"a","Nick":"b"})", "", "", "b"},
      {R"({"nick":"a","Nick":"b","NICK":"c"})", "", "", "c"},
  };
  for (const Case& c : cases) {
    auto names = Read<Names>(c.input);
    ASSERT_TRUE(names) << c.input;
    EXPECT_EQ(names->lower, c.lower) << c.input;
    EXPECT_EQ(names->upper, c.upper) << c.input;
    EXPECT_EQ(names->nick, c.nick) << c.input;
  }

  // A value parsed elsewhere decodes the same way (its order is already lost).
  Names names;
  // "nIcK" matches no name exactly and falls back to the case-insensitive match on "Nick".
  ASSERT_TRUE(FromValue(nlohmann::json{{"nIcK", "z"}}, names));
  EXPECT_EQ(names.nick, "z");
}

TEST(JsonTest, UnknownMissingAndNullMembersLeaveFieldsAlone) {
  Outer outer = SampleOuter();
  // Members absent from the input ("extra", "items" and the rest) keep their sample values, and
  // "unknown" is skipped however deeply nested; "inner" is decoded into the existing Inner, so
  // only its count changes.
  ASSERT_TRUE(ReadInto(R"({"unknown":{"deep":[1,{"x":2}]},"id":"new","inner":{"count":5}})", outer));
  Outer expected = SampleOuter();
  expected.id = "new";
  expected.inner.count = 5;
  EXPECT_EQ(outer, expected);

  // null keeps scalars and records, and empties what Go would set to nil.
  outer = SampleOuter();
  // null leaves id, inner, level and ratio untouched, while it resets the optional, clears the
  // vector and both maps, and sets the raw json to null.
  ASSERT_TRUE(ReadInto(
      R"({"id":null,"inner":null,"level":null,"ratio":null,"extra":null,"items":null,"labels":null,"flags":null,"data":null})",
      outer));
  expected = SampleOuter();
  expected.extra.reset();
  expected.items.clear();
  expected.labels.clear();
  expected.flags.clear();
  expected.data = nullptr;
  EXPECT_EQ(outer, expected);

  // An array decodes into the elements already there and drops the rest; a
  // map keeps the entries the input does not name.
  outer = SampleOuter();
  // items already holds two elements; the single input object decodes into the first, {"x",1,{}}
  // becoming {"x",9,{}}, and the second is dropped. labels keeps "<tag>", and extra keeps its
  // count -7 while only its name changes.
  ASSERT_TRUE(ReadInto(R"({"items":[{"count":9}],"labels":{"k":"w","new":"n"},"extra":{"name":"s2"}})", outer));
  EXPECT_EQ(outer.items, (std::vector<Inner>{{"x", 9, {}}}));
  EXPECT_EQ(outer.labels, (std::map<std::string, std::string>{{"<tag>", "a&b"}, {"k", "w"}, {"new", "n"}}));
  EXPECT_EQ(outer.extra, (Inner{"s2", -7, {}}));
}

TEST(JsonTest, WrongTypesAndNumbersThatDoNotFitNameTheField) {
  struct Case {
    std::string_view input;
    std::string_view error;
  };
  // Type mismatches name only the JSON kind, while out-of-range numbers also quote the number. The
  // path uses JSON names and leaves out array indexes (Outer.items.tags); -9223372036854775809 is
  // printed in double form as -9223372036854776000, and the flags key "x" is reported as a number
  // because the map's key type is int64.
  const Case cases[] = {
      {R"({"stamp":"x"})", "json: cannot unmarshal string into Go struct field Outer.stamp of type int64"},
      {R"({"level":300})", "json: cannot unmarshal number 300 into Go struct field Outer.level of type uint8"},
      {R"({"level":-1})", "json: cannot unmarshal number -1 into Go struct field Outer.level of type uint8"},
      {R"({"stamp":1.5})", "json: cannot unmarshal number 1.5 into Go struct field Outer.stamp of type int64"},
      {R"({"stamp":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field Outer.stamp of type int64"},
      {R"({"stamp":-9223372036854775809})",
       "json: cannot unmarshal number -9223372036854776000 into Go struct field Outer.stamp of type int64"},
      {R"({"weight":1e39})", "json: cannot unmarshal number 1e+39 into Go struct field Outer.weight of type float32"},
      {R"({"ratio":"1"})", "json: cannot unmarshal string into Go struct field Outer.ratio of type float64"},
      {R"({"id":5})", "json: cannot unmarshal number into Go struct field Outer.id of type string"},
      {R"({"id":true})", "json: cannot unmarshal bool into Go struct field Outer.id of type string"},
      {R"({"inner":[]})", "json: cannot unmarshal array into Go struct field Outer.inner of type Inner"},
      {R"({"inner":{"count":"3"}})",
       "json: cannot unmarshal string into Go struct field Outer.inner.count of type int32"},
      {R"({"extra":{"count":true}})", "json: cannot unmarshal bool into Go struct field Outer.extra.count of type int32"},
      {R"({"items":[{"count":1},{"tags":[1]}]})",
       "json: cannot unmarshal number into Go struct field Outer.items.tags of type string"},
      {R"({"items":{}})", "json: cannot unmarshal object into Go struct field Outer.items of type []Inner"},
      {R"({"labels":{"a":1}})", "json: cannot unmarshal number into Go struct field Outer.labels of type string"},
      {R"({"labels":[]})",
       "json: cannot unmarshal array into Go struct field Outer.labels of type map[string]string"},
      {R"({"flags":{"x":true}})", "json: cannot unmarshal number x into Go struct field Outer.flags of type int64"},
      {R"("x")", "json: cannot unmarshal string into Go value of type Outer"},
  };
  for (const Case& c : cases) {
    auto outer = Read<Outer>(c.input);
    ASSERT_FALSE(outer) << c.input;
    EXPECT_EQ(outer.error().Text(), c.error);
  }

  // Outside any record the type alone is named; a record without kJsonName
  // goes by its C++ name.
  EXPECT_EQ(Read<std::int64_t>(R"("x")").error().Text(),
            "json: cannot unmarshal string into Go value of type int64");
  EXPECT_EQ(Read<std::vector<std::uint8_t>>("[1,256]").error().Text(),
            "json: cannot unmarshal number 256 into Go value of type uint8");
  // Inner has no kJsonName, so its C++ name appears in the field path.
  EXPECT_EQ(Read<std::vector<Inner>>(R"([{"count":1.5}])").error().Text(),
            "json: cannot unmarshal number 1.5 into Go struct field Inner.count of type int32");

  // Decoding stops at the first error.
  Outer outer;
  // level 300 fails after id was already set, so id keeps "set" and the later stamp stays 0; there
  // is no rollback.
  ASSERT_FALSE(ReadInto(R"({"id":"set","level":300,"stamp":5})", outer));
  EXPECT_EQ(outer.id, "set");
  EXPECT_EQ(outer.stamp, 0);
}

TEST(JsonTest, OnlyTheFirstValueCounts) {
  // By default Read stops after the first complete value and never looks at what follows, so a
  // second object, junk, an unclosed brace or a stray bracket are all accepted.
  for (std::string_view input : {R"({"id":"a"}{"id":"b"})", R"({"id":"a"} junk)", "{\"id\":\"a\"}\n{", R"( {"id":"a"}])"}) {
    auto outer = Read<Outer>(input);
    ASSERT_TRUE(outer) << input << ": " << outer.error().Text();
    EXPECT_EQ(outer->id, "a") << input;
  }
  EXPECT_EQ(Read<std::vector<int>>("[1,2] [3]").value(), (std::vector<int>{1, 2}));
  EXPECT_EQ(Read<int>("12 34").value(), 12);
}

TEST(JsonTest, AWholeTextAllowsOnlyWhiteSpaceAfterItsValue) {
  struct Case {
    std::string_view input;
    std::string error;  // empty: read
  };
  // Trace of the fifth case: the brackets and the escaped quote inside the strings belong to the
  // array's values, so the first byte after the value that is not blank is the final ']'. "nulls"
  // parses the literal null, then fails on 's'.
  const Case cases[] = {
      {" [1] \r\n\t ", ""},
      {"[1] x", "json: invalid character 'x' after top-level value"},
      {"[1][2]", "json: invalid character '[' after top-level value"},
      {"[1]]", "json: invalid character ']' after top-level value"},
      {"12 34", "json: invalid character '3' after top-level value"},
      {R"(["a]\"","}"]   ]")", "json: invalid character ']' after top-level value"},
      {R"("text" "more")", "json: invalid character '\"' after top-level value"},
      {"nulls", "json: invalid character 's' after top-level value"},
  };
  for (const Case& c : cases) {
    // Rest::kBlank accepts only spaces, tabs, CR and LF after the value; anything else produces
    // the "after top-level value" message naming that character.
    auto read = Read<nlohmann::json>(c.input, Rest::kBlank);
    EXPECT_EQ(read.has_value(), c.error.empty()) << c.input;
    if (!read) {
      EXPECT_EQ(read.error().Text(), c.error) << c.input;
    }
  }
  // A value that does not parse keeps the parser's own message.
  auto broken = Read<std::vector<int>>("[1", Rest::kBlank);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().Text().find("after top-level value"), std::string::npos);
}

TEST(JsonTest, InputThatIsNotJsonIsAnError) {
  struct Case {
    std::string input;
    std::string_view error;  // the start of the text
  };
  // Only the start of each message is compared, because parser messages may carry more detail.
  // Empty or all-blank input gets its own message, a raw control byte inside a string is a parse
  // error, and a number beyond double range is rejected, not turned into infinity.
  const Case cases[] = {
      {"", "json: unexpected end of input"},
      {" \r\n\t", "json: unexpected end of input"},
      {R"({"id":)", "json: parse error at line 1, column 7: syntax error while parsing value - unexpected end of input"},
      {"junk {}", "json: parse error at line 1, column 1: syntax error while parsing value"},
      {"{\"id\":\"a\x01\"}", "json: parse error"},
      {std::string(kMaxDepth + 1, '['), "json: exceeded max depth"},
      {"[1e400]", "json: number overflow parsing '1e400'"},
  };
  for (const Case& c : cases) {
    auto outer = Read<Outer>(c.input);
    ASSERT_FALSE(outer) << c.input;
    EXPECT_EQ(outer.error().Text().substr(0, c.error.size()), c.error) << outer.error().Text();
  }
  const std::string deepest = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(Parse(deepest));
}

TEST(JsonTest, StringsAreEscapedLikeGo) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {R"(<a href="x">&</a>)", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"a\nb\rc\td\\e/\x7f", R"("a\nb\rc\td\\e/)" "\x7f\""},
      {std::string_view("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\u2028x\u2029", R"("\u2028x\u2029")"},
      {"é€😀", "\"é€😀\""},
      {"a\xff" "b", R"("a\ufffdb")"},
      {"cut\xe2\x80", R"("cut\ufffd\ufffd")"},        // sequence cut short
      {"\xc0\xaf", R"("\ufffd\ufffd")"},              // overlong '/'
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},    // surrogate half
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteText(std::string(c.text)), c.json) << c.text;
    // Member names follow the same rules.
    EXPECT_EQ(WriteText(std::map<std::string, int>{{std::string(c.text), 1}}), "{" + std::string(c.json) + ":1}");
  }
}

TEST(JsonTest, HtmlRawLeavesOnlyTheAngleBracketsAndAmpersandsAlone) {
  // The value mixes bytes that Html::Raw leaves alone with quote, backslash, newline, a control
  // byte and U+2028, which are still escaped.
  const std::map<std::string, std::string> value{{"<&>", "a &amp; <b>\"\\\n\x01\u2028"}};
  const std::string raw = WriteText(value, Style::Compact, Html::Raw);
  EXPECT_EQ(raw, R"({"<&>":"a &amp; <b>\"\\\n\u0001\u2028"})");
  // Still JSON that reads back the same.
  auto back = Read<std::map<std::string, std::string>>(raw);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, value);
  EXPECT_EQ(WriteText(value), R"({"\u003c\u0026\u003e":"a \u0026amp; \u003cb\u003e\"\\\n\u0001\u2028"})");
}

TEST(JsonTest, ReadingRepairsBrokenTextAsGoDoes) {
  struct Case {
    std::string_view json;
    std::string_view text;
  };
  const Case cases[] = {
      {"\"a\xff" "b\"", "a\uFFFDb"},
      {R"("\ud800x")", "\uFFFDx"},
      {R"("\udc00\ud83d\ude00")", "\uFFFD😀"},
      {R"("\ud83d\ud83d\ude00")", "\uFFFD😀"},
      {R"("\\ud800")", "\\ud800"},
      {R"("\u003c\u2028")", "<\u2028"},
  };
  for (const Case& c : cases) {
    auto text = Read<std::string>(c.json);
    ASSERT_TRUE(text) << c.json << ": " << text.error().Text();
    EXPECT_EQ(*text, c.text) << c.json;
  }
}

struct Lists {
  std::vector<int> plain;
  std::optional<std::vector<int>> maybe;
  std::map<std::string, int> dict;
  std::optional<std::map<std::string, int>> maybe_dict;
  std::optional<int> number;

  bool operator==(const Lists&) const = default;
  static constexpr auto Fields() {
    return std::tuple{Field("Plain", "plain", &Lists::plain), Field("Maybe", "maybe", &Lists::maybe),
                      Field("Dict", "dict", &Lists::dict), Field("MaybeDict", "maybeDict", &Lists::maybe_dict),
                      Field("Number", "number", &Lists::number)};
  }
};

struct Omitted {
  std::string text;
  std::int64_t number = 0;
  bool flag = false;
  double real = 0;
  std::vector<int> list;
  std::map<std::string, int> dict;
  std::optional<std::vector<int>> maybe;
  nlohmann::json raw;
  Inner record;

  static constexpr auto Fields() {
    return std::tuple{Field("Text", "text", &Omitted::text, kOmitEmpty),
                      Field("Number", "number", &Omitted::number, kOmitEmpty),
                      Field("Flag", "flag", &Omitted::flag, kOmitEmpty),
                      Field("Real", "real", &Omitted::real, kOmitEmpty),
                      Field("List", "list", &Omitted::list, kOmitEmpty),
                      Field("Dict", "dict", &Omitted::dict, kOmitEmpty),
                      Field("Maybe", "maybe", &Omitted::maybe, kOmitEmpty),
                      Field("Raw", "raw", &Omitted::raw, kOmitEmpty),
                      Field("Record", "record", &Omitted::record, kOmitEmpty)};
  }
};

TEST(JsonTest, EmptyContainersAreNullUnlessHeldByAnOptional) {
  Lists lists;
  // Empty non-optional containers and unset optionals all write null.
  EXPECT_EQ(WriteText(lists), R"({"plain":null,"maybe":null,"dict":null,"maybeDict":null,"number":null})");

  lists.maybe.emplace();
  lists.maybe_dict.emplace();
  lists.number = 0;
  const std::string present = R"({"plain":null,"maybe":[],"dict":null,"maybeDict":{},"number":0})";
  // An optional holding an empty container writes [] or {} instead of null, and number 0 is
  // written because it is present.
  EXPECT_EQ(WriteText(lists), present);
  EXPECT_EQ(Read<Lists>(present).value(), lists);
  // [] and {} read into the plain fields give empty containers, equal to the defaults, so after a
  // round trip an empty container and null look the same.
  EXPECT_EQ(Read<Lists>(R"({"plain":[],"dict":{}})").value(), Lists{});

  Omitted omitted;
  EXPECT_EQ(Write(omitted).value(), R"({"record":{"name":"","count":0}})");
  omitted.maybe.emplace();
  // -0.0 compares equal to zero and is omitted, while the engaged but empty optional is written as
  // [].
  omitted.real = -0.0;
  EXPECT_EQ(Write(omitted).value(), R"({"maybe":[],"record":{"name":"","count":0}})");
}

struct Settings {
  std::string name;
  std::map<std::string, std::string> env;
  std::vector<int> ports;
  std::optional<Inner> inner;
  std::optional<std::vector<int>> none;
  std::optional<std::map<std::string, int>> nothing;
  std::vector<Inner> nested;
  nlohmann::json raw;

  static constexpr auto Fields() {
    return std::tuple{Field("Name", "name", &Settings::name),       Field("Env", "env", &Settings::env),
                      Field("Ports", "ports", &Settings::ports),    Field("Inner", "inner", &Settings::inner),
                      Field("None", "none", &Settings::none),       Field("Nothing", "nothing", &Settings::nothing),
                      Field("Nested", "nested", &Settings::nested), Field("Raw", "raw", &Settings::raw)};
  }
};

// Indented output uses two spaces per level and ", " is never used between members; map keys are
// sorted bytewise, so "A" comes before "b". The unset optional Inner writes null, and the nested
// Inner omits its empty tags.
TEST(JsonTest, IndentedOutputMatchesGoByteForByte) {
  Settings settings;
  settings.name = "tray";
  settings.env = {{"b", "2"}, {"A", "1"}};
  settings.ports = {80, 443};
  settings.none.emplace();
  settings.nothing.emplace();
  settings.nested = {{"x", 1, {}}};
  settings.raw = nlohmann::json::parse(R"({"z":[],"a":{"k":null}})");

  EXPECT_EQ(Write(settings, Style::Indented).value(),
            R"({
  "name": "tray",
  "env": {
    "A": "1",
    "b": "2"
  },
  "ports": [
    80,
    443
  ],
  "inner": null,
  "none": [],
  "nothing": {},
  "nested": [
    {
      "name": "x",
      "count": 1
    }
  ],
  "raw": {
    "a": {
      "k": null
    },
    "z": []
  }
})");
  EXPECT_EQ(Write(settings).value(),
            R"({"name":"tray","env":{"A":"1","b":"2"},"ports":[80,443],"inner":null,"none":[],"nothing":{},)"
            R"("nested":[{"name":"x","count":1}],"raw":{"a":{"k":null},"z":[]}})");
}

TEST(JsonTest, IntegerKeyedMapsUseDecimalNamesSortedAsText) {
  using IntMap = std::map<int, int>;
  using ByteMap = std::map<std::uint8_t, int>;
  // Keys become decimal strings sorted as text, so "10" comes before "2" and "-1" first.
  const std::map<int, std::string> map = {{2, "b"}, {10, "j"}, {-1, "m"}, {1, "a"}};
  const std::string text = WriteText(map);
  EXPECT_EQ(text, R"({"-1":"m","1":"a","10":"j","2":"b"})");
  auto back = Read<std::map<int, std::string>>(text);
  EXPECT_EQ(back.value(), map);

  struct Case {
    std::string_view json;
    bool ok;
  };
  // A leading '+' and the int32 minimum are accepted; a value out of range, a non-number, an empty
  // key or "1.0" is rejected.
  const Case signed_keys[] = {{R"({"+5":0})", true},
                              {R"({"-2147483648":0})", true},
                              {R"({"2147483648":0})", false},
                              {R"({"x":0})", false},
                              {R"({"":0})", false},
                              {R"({"1.0":0})", false}};
  for (const Case& c : signed_keys) EXPECT_EQ(Read<IntMap>(c.json).has_value(), c.ok) << c.json;
  // The uint8 key rejects a sign of either kind and 256.
  for (std::string_view json : {R"({"-1":0})", R"({"+1":0})", R"({"256":0})"}) {
    EXPECT_FALSE(Read<ByteMap>(json)) << json;
  }
  // Key errors name the key's type as a Go value, with no struct field path.
  EXPECT_EQ(Read<IntMap>(R"({"4294967296":0})").error().Text(),
            "json: cannot unmarshal number 4294967296 into Go value of type int32");
}

enum class Color { kRed, kGreen };

// Found by the codec for Color, covering fields, vector elements and optionals. null leaves out
// unchanged, like the other scalars; any value other than the two strings, non-strings included,
// fails with the value's dump, so "blue" appears quoted.
Result<void> ReadJson(const nlohmann::json& value, Color& out) {
  if (value.is_null()) return {};
  if (value == "red") {
    out = Color::kRed;
  } else if (value == "green") {
    out = Color::kGreen;
  } else {
    return Fail("unknown color " + value.dump());
  }
  return {};
}

// Writes "red" for kRed and "green" otherwise.
void WriteJson(Writer& writer, const Color& color) { writer.String(color == Color::kRed ? "red" : "green"); }

struct Paint {
  Color color = Color::kRed;
  std::vector<Color> palette;
  std::optional<Color> accent;

  bool operator==(const Paint&) const = default;
  static constexpr auto Fields() {
    return std::tuple{Field("Color", "color", &Paint::color), Field("Palette", "palette", &Paint::palette),
                      Field("Accent", "accent", &Paint::accent, kOmitEmpty)};
  }
};

TEST(JsonTest, TypesWithTheirOwnJsonForm) {
  const Paint paint{Color::kGreen, {Color::kRed, Color::kGreen}, Color::kRed};
  const std::string text = WriteText(paint);
  EXPECT_EQ(text, R"({"color":"green","palette":["red","green"],"accent":"red"})");
  EXPECT_EQ(Read<Paint>(text).value(), paint);
  EXPECT_EQ(WriteText(paint, Style::Indented),
            "{\n  \"color\": \"green\",\n  \"palette\": [\n    \"red\",\n    \"green\"\n  ],\n  \"accent\": \"red\"\n}");

  // Inside a record a custom error is prefixed with "json: Go struct field Paint.palette: ".
  EXPECT_EQ(Read<Paint>(R"({"palette":["red","blue"]})").error().Text(),
            R"(json: Go struct field Paint.palette: unknown color "blue")");
  // At the top level the custom message is returned unchanged, without the "json: " prefix.
  EXPECT_EQ(Read<Color>(R"("blue")").error().Text(), R"(unknown color "blue")");
}

TEST(JsonTest, FloatsAreWrittenInGosShortestForm) {
  struct Case {
    double number;
    std::string_view text;
  };
  // Plain notation is used from 1e-6 up to below 1e21, and exponent form outside it, with a sign
  // and no padded exponent digits. Beyond 2^53 the plain form pads the shortest digits with zeros,
  // as 2^63 shows.
  const Case doubles[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e20, "100000000000000000000"},
      // Beyond 2^53 the shortest digits are padded with zeros.
      {9223372036854775808.0, "9223372036854776000"},
      {123456789012345678.0, "123456789012345680"},
      {-1.2345678901234567e20, "-123456789012345670000"},
      {1e21, "1e+21"},
      {1.23456789e23, "1.23456789e+23"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : doubles) EXPECT_EQ(Write(c.number).value(), c.text) << c.text;

  // Floats use the shortest digits for float32, so 0.1F writes "0.1", not the longer text of its
  // double value.
  const std::pair<float, std::string_view> floats[] = {
      {0.1F, "0.1"}, {1e-7F, "1e-7"}, {16777216.0F, "16777216"}, {3.4028235e38F, "3.4028235e+38"}};
  for (const auto& [number, text] : floats) EXPECT_EQ(Write(number).value(), text) << text;

  struct Bad {
    double number;
    std::string_view error;
  };
  // NaN and both infinities cannot be written; the message names the value but not the field.
  const Bad bad[] = {{std::nan(""), "json: unsupported value: NaN"},
                     {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
                     {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"}};
  for (const Bad& b : bad) {
    Outer outer;
    outer.ratio = b.number;
    EXPECT_EQ(Write(outer).error().Text(), b.error);
  }
}

TEST(JsonTest, WriterKeepsRawValuesInTheirOwnOrder) {
  // A parsed value keeps document order; nlohmann::json sorts its members.
  auto parsed = Parse(R"({"b":1,"a":[true,{"d":null,"c":"x"}]})");
  ASSERT_TRUE(parsed);
  Writer writer;
  writer.BeginArray();
  writer.Raw(*parsed);
  writer.Raw(nlohmann::json::parse(R"({"b":1,"a":[true,{"d":null,"c":"x"}]})"));
  writer.EndArray();
  EXPECT_EQ(writer.Finish().value(), R"([{"b":1,"a":[true,{"d":null,"c":"x"}]},{"a":[true,{"c":"x","d":null}],"b":1}])");

  // A value inside an object needs a name first.
  writer.Reset();
  writer.BeginObject();
  // Int inside an object with no member name first; the error surfaces only at Finish.
  writer.Int(1);
  writer.EndObject();
  EXPECT_EQ(writer.Finish().error().Text(), "json: object member without a name");

  // Reused after Reset, capacity and all.
  writer.Reset();
  // The NaN failure is discarded by the next Reset, so the following value finishes normally.
  writer.Double(std::nan(""));
  writer.Reset();
  writer.Bool(true);
  EXPECT_EQ(writer.Finish().value(), "true");
}

}  // namespace
}  // namespace brivel::base::json
