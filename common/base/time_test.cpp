/*
 * Tests the time helpers in time.h by checking known instants against their formatted and parsed
 * text. Every rejection message is compared word for word. The day-number arithmetic is walked one
 * day at a time across some four thousand years. Both clocks and the fixed time source are read.
 * Local-time conversion runs under POSIX TZ strings installed by ScopedTimeZone, and the
 * summer-time test skips itself when the C runtime does not apply the TZ rules.
 */
#include "common/base/time.h"

#include <gtest/gtest.h>

#include "common/base/test_support.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace brivel::base {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Adds seconds and nanoseconds before converting, so the nanoseconds may be negative: At(0, -1) is
// one nanosecond before the epoch. duration_cast then brings the sum to the clock's own step.
TimePoint At(std::int64_t secs, std::int64_t nanos = 0) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(seconds(secs) + nanoseconds(nanos)));
}

// Go's reference layout time, 15:04:05 at -07:00, is 22:04:05 UTC. The layout strings in the parse
// error messages are written in this same time.
constexpr std::int64_t kGoReference = 1136239445;  // 2006-01-02T22:04:05Z

using testing::ScopedTimeZone;

// Each case is checked in both directions: the text at the given offset, and the parse of that
// text back to the same instant. 951825600 is 2000-02-29 12:00Z, and at +12:00 it crosses into
// March. {0, -1} must floor to 23:59:59.999999999 rather than round toward 00:00:00.
TEST(Time, FormatsRfc3339NanoAndParsesItBack) {
  struct Case {
    std::int64_t secs;
    std::int64_t nanos;
    int offset;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, "1970-01-01T00:00:00Z"},
      {kGoReference, 0, -7 * 3600, "2006-01-02T15:04:05-07:00"},
      {kGoReference, 500000000, 0, "2006-01-02T22:04:05.5Z"},
      {kGoReference, 1, 0, "2006-01-02T22:04:05.000000001Z"},
      {kGoReference, 123456780, 0, "2006-01-02T22:04:05.12345678Z"},
      {kGoReference, 999999999, 5 * 3600 + 30 * 60, "2006-01-03T03:34:05.999999999+05:30"},
      {1640993400, 0, 3600, "2022-01-01T00:30:00+01:00"},
      {951825600, 0, 12 * 3600, "2000-03-01T00:00:00+12:00"},
      {951825600, 0, 0, "2000-02-29T12:00:00Z"},
      {0, 0, -30 * 60, "1969-12-31T23:30:00-00:30"},
      {-1, 0, 0, "1969-12-31T23:59:59Z"},
      {0, -1, 0, "1969-12-31T23:59:59.999999999Z"},
      {-14182940, 250000000, 0, "1969-07-20T20:17:40.25Z"},
      {-2203891200, 0, 0, "1900-03-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRfc3339Nano(At(c.secs, c.nanos), c.offset), c.text);
    auto parsed = ParseRfc3339(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().Text();
    EXPECT_EQ(*parsed, At(c.secs, c.nanos)) << c.text;
  }
  // The ends of the range, where rounding toward zero instead of down would show.
  EXPECT_EQ(FormatRfc3339Nano(TimePoint::min()), "1677-09-21T00:12:43.145224192Z");
  // max is 2^63-1 ns, so all nine fraction digits are non-zero and none is dropped.
  EXPECT_EQ(FormatRfc3339Nano(TimePoint::max()), "2262-04-11T23:47:16.854775807Z");
}

// "-00:00" is read the same as "+00:00". A ten-digit fraction is cut, not rounded: 1234567891
// keeps 123456789. ".100" means 100000000 ns.
TEST(Time, ParsesRfc3339Variants) {
  struct Case {
    std::string text;
    std::int64_t secs;
    std::int64_t nanos;
  };
  const std::vector<Case> cases = {
      {"2006-01-02T22:04:05+00:00", kGoReference, 0},
      {"2006-01-02T22:04:05-00:00", kGoReference, 0},
      {"2006-01-02T22:04:05.100Z", kGoReference, 100000000},
      {"2006-01-02T22:04:05.1234567891Z", kGoReference, 123456789},
      {"2006-01-02T15:04:05-07:00", kGoReference, 0},
  };
  for (const auto& c : cases) {
    auto parsed = ParseRfc3339(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().Text();
    EXPECT_EQ(*parsed, At(c.secs, c.nanos)) << c.text;
  }
}

// The fields come back as written. The -07:30 offset is kept as -27000 seconds, and the time is
// not moved to UTC.
TEST(Time, ParsesRfc3339FieldsOfAnyFourDigitYear) {
  auto zero = ParseRfc3339Fields("0000-01-01T02:30:00Z");
  ASSERT_TRUE(zero.has_value()) << zero.error().Text();
  EXPECT_EQ(*zero, (CivilTime{0, 1, 1, 2, 30, 0, 0, 0}));
  auto written = ParseRfc3339Fields("2024-05-01T10:00:00.25-07:30");
  ASSERT_TRUE(written.has_value()) << written.error().Text();
  EXPECT_EQ(*written, (CivilTime{2024, 5, 1, 10, 0, 0, 250000000, -(7 * 3600 + 30 * 60)}));
  // 9999 lies beyond the 2262 end of a TimePoint, yet it parses here because no instant is made.
  auto last = ParseRfc3339Fields("9999-12-31T23:59:59Z");
  ASSERT_TRUE(last.has_value()) << last.error().Text();
  EXPECT_EQ(last->year, 9999);
  // Field checks still apply.
  auto bad = ParseRfc3339Fields("0000-02-30T00:00:00Z");
  // Year 0 is divisible by 400, so it is a leap year and 0000-02-29 would pass. The 30th fails the
  // day check.
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "cannot parse \"0000-02-30T00:00:00Z\" as 2006-01-02T15:04:05Z07:00: day out of range");
}

// Each offset is the byte where the expected piece should start. For "2006-01-02T15:04Z" that is
// 16, where ':' should follow the minutes. In ".12a3Z" the fraction stops at the 'a' (offset 22),
// where a zone is then expected. Range errors carry no offset. The last two cases have valid
// fields but lie outside the 1677–2262 range of a TimePoint.
TEST(Time, RejectsBadRfc3339) {
  struct Case {
    std::string text;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"", "expected 4 digits at offset 0"},
      {"06-01-02T15:04:05Z", "expected 4 digits at offset 0"},
      {"2006-1-02T15:04:05Z", "expected 2 digits at offset 5"},
      {"2006-01-02", "expected \"T\" at offset 10"},
      {"2006-01-02t15:04:05Z", "expected \"T\" at offset 10"},
      {"2006-01-02 15:04:05Z", "expected \"T\" at offset 10"},
      {"2006-01-02T15:04Z", "expected \":\" at offset 16"},
      {"2006-01-02T15:04:05", "expected zone offset at offset 19"},
      {"2006-01-02T15:04:05z", "expected zone offset at offset 19"},
      {"2006-01-02T15:04:05.Z", "expected 1 digit at offset 20"},
      {"2006-01-02T15:04:05.12a3Z", "expected zone offset at offset 22"},
      {"2006-01-02T15:04:05Z ", "extra text at offset 20"},
      {"2006-01-02T15:04:05+07", "expected \":\" at offset 22"},
      {"2006-01-02T15:04:05+0700", "expected \":\" at offset 22"},
      {"2006-01-02T15:04:05+24:00", "zone offset out of range"},
      {"2006-01-02T15:04:05+07:60", "zone offset out of range"},
      {"2006-00-02T15:04:05Z", "month out of range"},
      {"2006-13-02T15:04:05Z", "month out of range"},
      {"2006-01-00T15:04:05Z", "day out of range"},
      {"2006-02-29T15:04:05Z", "day out of range"},
      {"2006-04-31T15:04:05Z", "day out of range"},
      {"2006-01-02T24:00:00Z", "hour out of range"},
      {"2006-01-02T23:60:00Z", "minute out of range"},
      {"2006-01-02T23:59:60Z", "second out of range"},
      {"0001-01-01T00:00:00Z", "time out of range"},
      {"9999-12-31T23:59:59Z", "time out of range"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseRfc3339(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().Text(), "cannot parse \"" + c.text + "\" as 2006-01-02T15:04:05Z07:00: " + c.why);
  }
  // Text from outside is not copied whole or raw into the message.
  auto huge = ParseRfc3339(std::string(100000, '9'));
  ASSERT_FALSE(huge.has_value());
  EXPECT_LT(huge.error().Text().size(), 200u);
  // The newline, the quote and the 0xff byte appear in the message as \xNN escapes. Reading stops
  // at offset 4, where '-' is expected.
  auto raw = ParseRfc3339("2006\n\"\xff");
  ASSERT_FALSE(raw.has_value());
  EXPECT_EQ(raw.error().Text(),
            "cannot parse \"2006\\x0a\\x22\\xff\" as 2006-01-02T15:04:05Z07:00: expected \"-\" at offset 4");
}

// "Fri" passes because the weekday is not matched to the date. Names match in any case. The ".25"
// fraction gives 250000000 ns. 15:04:05 at -0700 is the Go reference instant.
TEST(Time, ParsesRfc1123Z) {
  struct Case {
    std::string text;
    std::int64_t secs;
    std::int64_t nanos;
  };
  const std::vector<Case> cases = {
      {"Mon, 02 Jan 2006 15:04:05 -0700", kGoReference, 0},
      {"Thu, 01 Jan 1970 00:00:00 +0000", 0, 0},
      {"Sat, 01 Jan 2022 00:30:00 +0100", 1640993400, 0},
      {"Sun, 20 Jul 1969 20:17:40 +0000", -14182940, 0},
      {"Fri, 02 Jan 2006 15:04:05 -0700", kGoReference, 0},  // wrong weekday, right form
      {"MON, 02 jan 2006 15:04:05 -0700", kGoReference, 0},
      {"Mon, 02 Jan 2006 15:04:05.25 -0700", kGoReference, 250000000},
  };
  for (const auto& c : cases) {
    auto parsed = ParseRfc1123Z(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().Text();
    EXPECT_EQ(*parsed, At(c.secs, c.nanos)) << c.text;
  }
}

// "GMT" and "MST" fail because the zone must be numeric. In "-07:00" the sign sits at 26 and "07"
// at 27–28, so the ':' at 29 is where two more digits were expected. "31 Feb" fails on the day
// even though the weekday is never checked.
TEST(Time, RejectsBadRfc1123Z) {
  struct Case {
    std::string text;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"", "expected day name at offset 0"},
      {"Mun, 02 Jan 2006 15:04:05 -0700", "expected day name at offset 0"},
      {"Monday, 02 Jan 2006 15:04:05 -0700", "expected \", \" at offset 3"},
      {"Mon 02 Jan 2006 15:04:05 -0700", "expected \", \" at offset 3"},
      {"Mon, 2 Jan 2006 15:04:05 -0700", "expected 2 digits at offset 5"},
      {"Mon, 02 Jam 2006 15:04:05 -0700", "expected month name at offset 8"},
      {"Mon, 02 Jan 06 15:04:05 -0700", "expected 4 digits at offset 12"},
      {"Mon, 02 Jan 2006 15:04 -0700", "expected \":\" at offset 22"},
      {"Mon, 02 Jan 2006 15:04:05 MST", "expected zone offset at offset 26"},
      {"Mon, 02 Jan 2006 15:04:05 GMT", "expected zone offset at offset 26"},
      {"Mon, 02 Jan 2006 15:04:05 -07:00", "expected 2 digits at offset 29"},
      {"Mon, 02 Jan 2006 15:04:05 -0700 ", "extra text at offset 31"},
      {"Mon, 02 Jan 2006 15:04:05 -2400", "zone offset out of range"},
      {"Mon, 31 Feb 2006 15:04:05 -0700", "day out of range"},
      {"Mon, 02 Jan 2006 24:04:05 -0700", "hour out of range"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseRfc1123Z(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().Text(), "cannot parse \"" + c.text + "\" as Mon, 02 Jan 2006 15:04:05 -0700: " + c.why);
  }
}

// 2000-03-01 is 11017 days after the epoch, and 0001-01-01 is 719162 days before it. Year -4 is a
// leap year because -4 % 4 is 0 and -4 % 100 is not.
TEST(Time, DayArithmetic) {
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(DaysFromCivil(1969, 12, 31), -1);
  EXPECT_EQ(DaysFromCivil(2000, 3, 1), 11017);
  EXPECT_EQ(DaysFromCivil(1, 1, 1), -719162);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(2004, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
  EXPECT_EQ(DaysInMonth(-4, 2), 29);

  // Some 4400 years around 1970, day by day: each date is the one after the
  // previous, and converts back to its day number.
  CivilDate prev = CivilFromDays(-800001);
  // Days -800000 to 800000 cover about 2190 years on each side of 1970, so roughly years -220 to
  // 4160. That span includes year 0 and the non-leap century years. The loop starts one day early
  // so that the first date has a predecessor to compare against.
  for (std::int64_t d = -800000; d <= 800000; ++d) {
    const CivilDate cur = CivilFromDays(d);
    const bool nextDay = cur.year == prev.year && cur.month == prev.month && cur.day == prev.day + 1;
    const bool nextMonth = cur.day == 1 && prev.day == DaysInMonth(prev.year, prev.month) &&
                           ((cur.year == prev.year && cur.month == prev.month + 1) ||
                            (cur.year == prev.year + 1 && cur.month == 1 && prev.month == 12));
    ASSERT_TRUE(nextDay || nextMonth) << d << ": " << cur.year << "-" << cur.month << "-" << cur.day;
    ASSERT_EQ(DaysFromCivil(cur.year, cur.month, cur.day), d);
    prev = cur;
  }
}

// The readings sit between two system_clock reads. They are compared with those reads floored to
// milliseconds, and with the milliseconds divided by 1000 for seconds; that division floors
// because both instants are after 1970.
TEST(Time, ClockAndTimeSources) {
  const auto before = std::chrono::system_clock::now();
  const std::int64_t millis = NowMillis();
  const std::int64_t secs = NowSeconds();
  const TimePoint fromSource = DefaultTimeSource().Now();
  const auto after = std::chrono::system_clock::now();
  auto ms = [](TimePoint t) {
    return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(millis, ms(before));
  EXPECT_LE(millis, ms(after));
  EXPECT_GE(secs, ms(before) / 1000);
  EXPECT_LE(secs, ms(after) / 1000);
  EXPECT_GE(fromSource, before);
  EXPECT_LE(fromSource, after);

  FixedTimeSource fixed(At(100));
  EXPECT_EQ(fixed.Now(), At(100));
  // 100 s plus 1500 ms gives 101.5 s. Set can also move the clock backwards, even to before the
  // epoch.
  fixed.Advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(fixed.Now(), At(101, 500000000));
  fixed.Set(At(-5));
  EXPECT_EQ(fixed.Now(), At(-5));
}

// zone is a POSIX TZ string. local holds the expected fields, including the offset they are at.
struct LocalCase {
  const char* zone;
  std::int64_t secs;
  CivilTime local;
};

// Checks the fields, that nanoseconds pass through ToLocal unchanged, and that FromLocal returns
// the whole-second instant. FromLocal takes no nanoseconds, so the last comparison uses At(secs).
void ExpectLocalBothWays(const LocalCase& c) {
  SCOPED_TRACE(c.zone);
  ScopedTimeZone zone(c.zone);
  EXPECT_EQ(ToLocal(At(c.secs)), c.local);
  EXPECT_EQ(ToLocal(At(c.secs, 42)).nanos, 42);
  auto back = FromLocal(c.local.year, c.local.month, c.local.day, c.local.hour, c.local.minute, c.local.second);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, At(c.secs));
}

// POSIX TZ offsets have the opposite sign: "EST5" is 5 hours west (-18000) and "IST-5:30" is east
// (+19800). 1610730000 is 17:00Z, which shows as 22:30 at +5:30.
TEST(Time, LocalTimeFollowsTheProcessZone) {
  const std::vector<LocalCase> cases = {
      {"UTC", 1625140800, {2021, 7, 1, 12, 0, 0, 0, 0}},
      {"EST5", 1625155200, {2021, 7, 1, 11, 0, 0, 0, -5 * 3600}},
      {"IST-5:30", 1610730000, {2021, 1, 15, 22, 30, 0, 0, 5 * 3600 + 30 * 60}},
  };
  for (const auto& c : cases) ExpectLocalBothWays(c);
}

// The probe asks localtime whether a July instant under EST5EDT is in summer time. tm_isdst of
// zero or less means the rules were ignored, so the test skips. In July, 16:00Z reads 12:00 at
// -4h; in January, 17:00Z reads 12:00 at -5h.
TEST(Time, LocalTimeAppliesSummerTime) {
  {
    // Wine's C runtime reads the zone's offset from TZ but takes the summer
    // time dates from the host's own zone; Windows and glibc apply the rules.
    ScopedTimeZone zone("EST5EDT");
    const std::time_t july = 1625155200;
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &july);
#else
    localtime_r(&july, &tm);
#endif
    if (tm.tm_isdst <= 0) GTEST_SKIP() << "the C runtime does not apply summer time from TZ";
  }
  ExpectLocalBothWays({"EST5EDT", 1625155200, {2021, 7, 1, 12, 0, 0, 0, -4 * 3600}});
  ExpectLocalBothWays({"EST5EDT", 1610730000, {2021, 1, 15, 12, 0, 0, 0, -5 * 3600}});
}

// Whatever the C library can or cannot do with an instant, the fields and the
// offset that ToLocal returns describe that instant.
TEST(Time, LocalTimeIsConsistentAcrossTheRange) {
  // The list holds a date 200 days before the epoch, the second before it, and both ends of a
  // TimePoint. ToLocal may give some of these in UTC, but whatever offset it reports must
  // reproduce its own fields through ToCivil.
  ScopedTimeZone zone("EST5EDT");
  for (TimePoint t : {At(-86400LL * 200), At(-1), TimePoint::min(), TimePoint::max()}) {
    const CivilTime local = ToLocal(t);
    EXPECT_EQ(ToCivil(t, local.offsetSeconds), local) << FormatRfc3339Nano(t);
  }
}

// Fields are printed unpadded in the message, so minute -1 shows as "00:-1:00" and year 0 as "0".
// Year 0 fails the year check. 2300 passes the field checks but lies past 2262, so it fails with
// "time out of range".
TEST(Time, FromLocalRejectsFieldsOutOfRange) {
  ScopedTimeZone zone("UTC");
  struct Case {
    int year, month, day, hour, minute, second;
    std::string text;
  };
  const std::vector<Case> cases = {
      {2021, 2, 29, 12, 0, 0, "invalid local time 2021-02-29 12:00:00: day out of range"},
      {2021, 13, 1, 0, 0, 0, "invalid local time 2021-13-01 00:00:00: month out of range"},
      {2021, 0, 1, 0, 0, 0, "invalid local time 2021-00-01 00:00:00: month out of range"},
      {2021, 1, 1, 24, 0, 0, "invalid local time 2021-01-01 24:00:00: hour out of range"},
      {2021, 1, 1, 0, -1, 0, "invalid local time 2021-01-01 00:-1:00: minute out of range"},
      {2021, 1, 1, 0, 0, 60, "invalid local time 2021-01-01 00:00:60: second out of range"},
      {0, 1, 1, 0, 0, 0, "invalid local time 0-01-01 00:00:00: year out of range"},
      {2300, 1, 1, 0, 0, 0, "invalid local time 2300-01-01 00:00:00: time out of range"},
  };
  for (const auto& c : cases) {
    auto got = FromLocal(c.year, c.month, c.day, c.hour, c.minute, c.second);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().Text(), c.text);
  }
}

// A nanos value of -1 marks a rejected case. The escaped bytes spell the alternative microsecond
// unit the header allows, and one of it is 1000 ns. "1" fails because only a bare 0 may omit a
// unit. "3000000h" is 1.08e19 ns, which is past the int64 limit of about 9.22e18.
TEST(ParseDurationTest, GoSyntax) {
  struct Case {
    std::string text;
    long long nanos;  // -1: rejected
  };
  const Case cases[] = {
      {"90s", 90'000'000'000},        {"1h30m", 5'400'000'000'000}, {"1.5h", 5'400'000'000'000},
      {"300ms", 300'000'000},         {"2m0.5s", 120'500'000'000},   {".5s", 500'000'000},
      {"1\xC2\xB5s", 1'000},         {"7us", 7'000},                {"9ns", 9},
      {"0", 0},                       {"-1m", -60'000'000'000},      {"", -1},
      {"1", -1},                      {"h", -1},                     {"1hh", -1},
      {".s", -1},                     {"3000000h", -1},
  };
  for (const Case& c : cases) {
    auto parsed = ParseDuration(c.text);
    if (c.nanos == -1) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().Text();
    EXPECT_EQ(parsed->count(), c.nanos) << c.text;
  }
}

}  // namespace
}  // namespace brivel::base
