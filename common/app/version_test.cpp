/*
 * Tests the parts of the version record: Time's text form, parsing and JSON hooks, the text of
 * SymanticVersion, BuildMetadata with fixed settings and a fixed clock, the settings generated for
 * this build, and WriteVersion. BuildMetadataTest gives BuildMetadata a fixed revision and a fixed
 * `now` and collects its notices, so each test can tell build values apart from decoded ones.
 */
#include "common/app/version.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace brivel::app {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// An instant from Unix seconds plus nanoseconds; At(1, 500000000) is 1.5 seconds after the epoch.
base::TimePoint At(std::int64_t unixSeconds, std::int64_t nanos = 0) {
  return base::TimePoint(seconds(unixSeconds) + nanoseconds(nanos));
}

TEST(TimeTest, PrintsRfc3339WithTrimmedFractionAndZone) {
  struct Case {
    Time time;
    std::string text;
  };
  // The fraction drops trailing zeros (0.5 s prints as ".5", 1 ns prints all nine digits);
  // 1136239445 is 22:04:05 UTC, shown at offset -7 h as 15:04:05-07:00, and offset 19800 shows the
  // epoch as 05:30+05:30.
  const std::vector<Case> cases = {
      {Time(), "0001-01-01T00:00:00Z"},
      {Time::At(At(0)), "1970-01-01T00:00:00Z"},
      {Time::At(At(1, 500000000)), "1970-01-01T00:00:01.5Z"},
      {Time::At(At(1, 1)), "1970-01-01T00:00:01.000000001Z"},
      {Time::At(At(1136239445), -7 * 3600), "2006-01-02T15:04:05-07:00"},
      {Time::At(At(0), 5 * 3600 + 1800), "1970-01-01T05:30:00+05:30"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.time.Rfc3339(), c.text);
}

TEST(TimeTest, ParsingKeepsTheZoneOffset) {
  auto rfc1123 = ParseTimeRfc1123Z("Mon, 02 Jan 2006 15:04:05 -0700");
  ASSERT_TRUE(rfc1123) << rfc1123.error().Text();
  EXPECT_EQ(rfc1123->Rfc3339(), "2006-01-02T15:04:05-07:00");
  // A "+0000" zone comes back as "Z"; an empty text and an RFC 3339 text are not RFC 1123.
  EXPECT_EQ(ParseTimeRfc1123Z("Mon, 02 Jan 2006 22:04:05 +0000")->Rfc3339(), "2006-01-02T22:04:05Z");
  EXPECT_FALSE(ParseTimeRfc1123Z(""));
  EXPECT_FALSE(ParseTimeRfc1123Z("2006-01-02T15:04:05Z"));

  // Each text, including the zero time and a quarter-second fraction at +01:00, must print back
  // exactly as given.
  for (const std::string text : {"0001-01-01T00:00:00Z", "2006-01-02T15:04:05.25+01:00", "2006-01-02T15:04:05Z"}) {
    auto parsed = ParseTimeRfc3339(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->Rfc3339(), text);
  }
}

TEST(TimeTest, JsonFormIsTheTextAndNullKeepsTheValue) {
  struct Holder {
    Time When;
    static constexpr auto Fields() { return std::tuple{base::Field("When", "when", &Holder::When)}; }
  };
  Holder holder{Time::At(At(60))};
  EXPECT_EQ(base::json::WriteText(holder), R"({"when":"1970-01-01T00:01:00Z"})");
  // Null leaves the earlier 60-second value in place, while the zero text replaces it.
  ASSERT_TRUE(base::json::ReadInto(R"({"when":null})", holder));
  EXPECT_EQ(holder.When, Time::At(At(60)));
  ASSERT_TRUE(base::json::ReadInto(R"({"when":"0001-01-01T00:00:00Z"})", holder));
  EXPECT_TRUE(holder.When.IsZero());
  // A number and a text that is not a timestamp are both rejected.
  EXPECT_FALSE(base::json::ReadInto(R"({"when":5})", holder));
  EXPECT_FALSE(base::json::ReadInto(R"({"when":"yesterday"})", holder));
}

TEST(SymanticVersionTest, TextIsTheFourNumbersJoinedByDots) {
  const SymanticVersion v{1, 20, 3, 456};
  EXPECT_EQ(Text(v), "1.20.3.456");
  // Both %v and %+v print the dotted form, and JSON uses the lowercase names from Fields.
  EXPECT_EQ(base::Format("%v|%+v", v, v), "1.20.3.456|1.20.3.456");
  EXPECT_EQ(base::json::WriteText(v), R"({"major":1,"minor":20,"patch":3,"build":456})");
}

class BuildMetadataTest : public ::testing::Test {
 protected:
  MetadataResult Build(std::string_view json, std::string_view compileTime) {
    return BuildMetadata(BuildSettings{json, compileTime, kRevision}, kNow, [this](std::string_view text) {
      notices.emplace_back(text);
      return base::Result<void>{};
    });
  }

  // A revision in the same form as the generated one: 40 hexadecimal digits.
  static constexpr std::string_view kRevision = "0123456789abcdef0123456789abcdef01234567";
  // 1700000000 seconds plus 0.123 s, so RunningSince can be told apart from the compile time used
  // in the tests.
  const base::TimePoint kNow = At(1700000000, 123000000);
  std::vector<std::string> notices;
};

TEST_F(BuildMetadataTest, DecodesTheMetadataTextOverTheBuildValues) {
  const auto got = Build(
      R"({"FixedFileInfo":{"FileVersion":{"major":1,"minor":2,"patch":3,"build":4},"FileType":"Application"},)"
      R"("StringFileInfo":{"OriginalFilename":"p.exe","ProductVersion":"1.2.3.4","productname":"P"}})",
      "Tue, 14 Nov 2023 22:13:20 +0000");
  ASSERT_FALSE(got.error) << got.error->Text();
  EXPECT_TRUE(notices.empty());
  const Metadata& m = got.metadata;
  EXPECT_EQ(m.FixedFileInfo.FileVersion, (SymanticVersion{1, 2, 3, 4}));
  EXPECT_EQ(m.StringFileInfo.Filename, "p.exe");
  EXPECT_EQ(m.StringFileInfo.ProductName, "P");
  EXPECT_EQ(m.CompiledOn.Rfc3339(), "2023-11-14T22:13:20Z");
  EXPECT_EQ(m.RunningSince, Time::At(kNow));
  EXPECT_EQ(m.BuildSHA, kRevision);

  const Version v = VersionOf(m);
  // FileVersion is the text of the FixedFileInfo numbers, and ProductVersion is the StringFileInfo
  // text, which here reads the same.
  EXPECT_EQ(v, (Version{"p.exe", "1.2.3.4", "1.2.3.4", Time(), std::string(kRevision), m.CompiledOn, m.RunningSince}));
}

// Values in the metadata text override the build values, even a zero CompiledOn.
TEST_F(BuildMetadataTest, TimesAndRevisionInTheTextWin) {
  const auto got = Build(R"({"RunningSince":"2001-02-03T04:05:06Z","CompiledOn":"0001-01-01T00:00:00Z",)"
                         R"("BuildSHA":"abc"})",
                         "Tue, 14 Nov 2023 22:13:20 +0000");
  ASSERT_FALSE(got.error);
  EXPECT_EQ(got.metadata.RunningSince.Rfc3339(), "2001-02-03T04:05:06Z");
  EXPECT_TRUE(got.metadata.CompiledOn.IsZero());
  EXPECT_EQ(got.metadata.BuildSHA, "abc");
}

TEST_F(BuildMetadataTest, BadMetadataIsAnErrorButTheRecordStaysUsable) {
  // An empty text, text that is not JSON and a member of the wrong type each give an error, while
  // the build values stay.
  for (const std::string_view json : {"", "not json", R"({"StringFileInfo":{"ProductName":7}})"}) {
    const auto got = Build(json, "Tue, 14 Nov 2023 22:13:20 +0000");
    EXPECT_TRUE(got.error) << json;
    EXPECT_EQ(got.metadata.CompiledOn.Rfc3339(), "2023-11-14T22:13:20Z");
    EXPECT_EQ(got.metadata.BuildSHA, kRevision);
    EXPECT_EQ(got.metadata.RunningSince, Time::At(kNow));
  }
}

TEST_F(BuildMetadataTest, UnparsableCompileTimeIsToldInOneLineAndNowStandsIn) {
  // The compile time must be RFC 1123 with a numeric zone, so an empty text, an RFC 3339 text and
  // a named "UTC" zone all fail.
  for (const std::string_view compileTime : {"", "2023-11-14T22:13:20Z", "Tue, 14 Nov 2023 22:13:20 UTC"}) {
    notices.clear();
    const auto got = Build("{}", compileTime);
    EXPECT_FALSE(got.error);
    ASSERT_EQ(notices.size(), 1u) << compileTime;
    EXPECT_GT(notices[0].size(), 1u);
    // The notice is a single line: its only line end is its last character.
    EXPECT_EQ(notices[0].find('\n'), notices[0].size() - 1);
    // `now` stands in for the compile time that failed to parse.
    EXPECT_EQ(got.metadata.CompiledOn, Time::At(kNow));
  }
}

// The settings CMake generated for this build must describe a real program:
// a failure here is a broken build configuration.
TEST(BuildSettingsTest, GeneratedSettingsDecode) {
  const BuildSettings settings = GetBuildSettings();
  EXPECT_TRUE(ParseTimeRfc1123Z(settings.compileTime)) << settings.compileTime;
  EXPECT_TRUE(std::regex_match(std::string(settings.buildRevision), std::regex("[0-9a-f]{40}")));
  Metadata m;
  ASSERT_TRUE(base::json::ReadInto(settings.metadataJson, m)) << settings.metadataJson;
  EXPECT_FALSE(m.StringFileInfo.Filename.empty());
  EXPECT_FALSE(m.StringFileInfo.ProductName.empty());
  // The product version text must match its four numbers joined by dots.
  EXPECT_EQ(m.StringFileInfo.ProductVersion, Text(m.FixedFileInfo.ProductVersion));
}

TEST(WriteVersionTest, WritesTheRecordOnceWithoutLineEnd) {
  std::vector<std::string> writes;
  ASSERT_TRUE(WriteVersion([&](std::string_view bytes) {
    writes.emplace_back(bytes);
    return base::Result<void>{};
  }));
  ASSERT_EQ(writes.size(), 1u);
  auto version = CreateVersion();
  ASSERT_TRUE(version);
  // Compared with CreateVersion's own serialization, since the real build metadata decides the
  // content.
  EXPECT_EQ(writes[0], base::json::WriteText(*version));
  EXPECT_NE(writes[0].back(), '\n');

  // A writer failure is returned as it is, message unchanged.
  const auto failed = WriteVersion([](std::string_view) -> base::Result<void> { return base::Fail("disk full"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "disk full");
}

}  // namespace
}  // namespace brivel::app
