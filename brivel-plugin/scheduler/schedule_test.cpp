/*
 * Checks Parse and Next against fixed expectations: next runs for fields and descriptors in a UTC
 * FixedZone, wall-clock times in a +2h zone, the default local zone, and a hand-written Central
 * European zone with 2024's summer time. It also checks the error texts of rejected schedules and,
 * outside Windows, the process zone switched to Europe/Berlin through TZ. Cases are tables run
 * through one loop each, with instants written as UTC text through At and Utc.
 */
#include "brivel-plugin/scheduler/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include "brivel-plugin/scheduler/test_support.h"

namespace brivel::plugin {
namespace {

using base::TimePoint;
using testing::At;
using testing::Utc;


TEST(ScheduleTest, NextRunOfFieldsAndDescriptors) {
  struct Case {
    std::string schedule;
    std::string after;
    std::string want;
  };
  // Worked cases: "5/20" allows minutes 5, 25 and 45, so after 10:26 comes 10:45. "0 12 * jan,JUL
  // sun" skips February to June a month at a time and lands on the first Sunday of July 2024, the
  // 7th. "0 0 29 2 *" waits for the leap year 2028.
  const Case cases[] = {
      {"*/5 * * * *", "2024-03-05T10:02:30Z", "2024-03-05T10:05:00Z"},
      {"*/5 * * * *", "2024-03-05T10:05:00Z", "2024-03-05T10:10:00Z"},  // strictly after
      {"*/5 * * * *", "2024-12-31T23:59:59Z", "2025-01-01T00:00:00Z"},
      {"5/20 * * * *", "2024-03-05T10:26:00Z", "2024-03-05T10:45:00Z"},
      {"0 9 * * MON-FRI", "2024-03-08T09:00:00Z", "2024-03-11T09:00:00Z"},  // Friday to Monday
      {"0 12 * jan,JUL sun", "2024-02-01T00:00:00Z", "2024-07-07T12:00:00Z"},
      {"0 0 * * 7", "2024-03-06T00:00:00Z", "2024-03-10T00:00:00Z"},  // 7 is Sunday too
      {"30 2 1,15 * ?", "2024-01-15T02:30:00Z", "2024-02-01T02:30:00Z"},
      {"0 0 29 2 *", "2024-03-01T00:00:00Z", "2028-02-29T00:00:00Z"},
      // Both day fields restricted: either one is enough (the first Friday
      // comes before the 13th).
      {"0 0 13 * 5", "2024-01-01T00:00:00Z", "2024-01-05T00:00:00Z"},
      // Only one restricted: both must hold.
      {"0 0 * * 5", "2024-01-01T00:00:00Z", "2024-01-05T00:00:00Z"},
      {"0 0 */10 * *", "2024-01-01T00:00:00Z", "2024-01-11T00:00:00Z"},
      {"0 0 1-31/10 * 5", "2024-01-01T00:00:00Z", "2024-01-05T00:00:00Z"},  // stepped: restricted
      {" 15   14  *  *  * ", "2024-01-01T00:00:00Z", "2024-01-01T14:15:00Z"},
      {"@hourly", "2024-03-05T10:59:59Z", "2024-03-05T11:00:00Z"},
      {"@daily", "2024-03-05T10:00:00Z", "2024-03-06T00:00:00Z"},
      {"@midnight", "2024-03-05T23:59:00Z", "2024-03-06T00:00:00Z"},
      {"@weekly", "2024-03-06T10:00:00Z", "2024-03-10T00:00:00Z"},
      {"@monthly", "2024-01-31T12:00:00Z", "2024-02-01T00:00:00Z"},
      {"@yearly", "2024-06-01T00:00:00Z", "2025-01-01T00:00:00Z"},
      {"@annually", "2024-06-01T00:00:00Z", "2025-01-01T00:00:00Z"},
      // Intervals count whole seconds from the second the last run was due.
      {"@every 90s", "2024-03-05T10:00:00.7Z", "2024-03-05T10:01:30Z"},
      {"@every 1h30m", "2024-03-05T10:00:00Z", "2024-03-05T11:30:00Z"},
      {"@every 1.5s", "2024-03-05T10:00:00Z", "2024-03-05T10:00:01Z"},
      {"@every 500ms", "2024-03-05T10:00:00Z", "2024-03-05T10:00:01Z"},
  };
  // Offset zero makes wall time equal UTC, so the expectations read directly as the fields.
  const FixedZone utc(0);
  for (const Case& c : cases) {
    auto schedule = Schedule::Parse(c.schedule);
    ASSERT_TRUE(schedule) << c.schedule << ": " << schedule.error().Text();
    EXPECT_EQ(Utc(schedule->Next(At(c.after), utc)), c.want) << c.schedule << " after " << c.after;
  }
}

TEST(ScheduleTest, FieldsAreWallClockTimesOfTheZone) {
  auto schedule = Schedule::Parse("0 9 * * *");
  ASSERT_TRUE(schedule);
  // At +7200 seconds, nine o'clock local is 07:00Z.
  const FixedZone plusTwo(2 * 3600);
  // 08:00Z is 10:00 there: nine o'clock has passed for the day.
  EXPECT_EQ(Utc(schedule->Next(At("2024-03-05T08:00:00Z"), plusTwo)), "2024-03-06T07:00:00Z");
  // 06:00Z is 08:00 there, so nine o'clock is still ahead on the same day.
  EXPECT_EQ(Utc(schedule->Next(At("2024-03-05T06:00:00Z"), plusTwo)), "2024-03-05T07:00:00Z");
}

TEST(ScheduleTest, LocalTimeByDefault) {
  auto schedule = Schedule::Parse("15 9 * * *");
  ASSERT_TRUE(schedule);
  // Uses the real clock and the process zone, so only properties that hold at any moment are
  // checked.
  const TimePoint now = base::DefaultTimeSource().Now();
  auto next = schedule->Next(now);
  ASSERT_TRUE(next);
  EXPECT_GT(*next, now);
  EXPECT_LE(*next - now, std::chrono::hours(26));  // a day, and a clock change
  const base::CivilTime local = base::ToLocal(*next);
  EXPECT_EQ(local.hour, 9);
  EXPECT_EQ(local.minute, 15);
  EXPECT_EQ(local.second, 0);
}

// Central European time in 2024: summer time from 2024-03-31T01:00Z (02:00
// becomes 03:00) to 2024-10-27T01:00Z (03:00 becomes 02:00). A skipped wall
// time is read as standard time, the way mktime does; a repeated one as its
// earlier instant.
class CentralEurope final : public Zone {
 public:
  // Civil time uses whichever offset applies at the instant itself.
  [[nodiscard]] base::CivilTime ToCivil(TimePoint t) const override { return base::ToCivil(t, Offset(t)); }
  [[nodiscard]] base::Result<TimePoint> FromCivil(int year, int month, int day, int hour,
                                                  int minute) const override {
    // Summer offset first: a repeated wall time converts consistently both ways, and trying 7200
    // first gives the earlier instant. A try is kept only when the zone really has that offset at
    // the result.
    for (int offset : {7200, 3600}) {
      auto t = FixedZone(offset).FromCivil(year, month, day, hour, minute);
      // FixedZone::FromCivil has no failing path, so the result is used directly.
      if (Offset(*t) == offset) return t;
    }
    // Neither offset agrees only for a skipped time. For 02:30 on 2024-03-31, 7200 gives 00:30Z,
    // still winter, and 3600 gives 01:30Z, already summer; the fallback returns 01:30Z, which
    // reads as 03:30 summer time.
    return FixedZone(3600).FromCivil(year, month, day, hour, minute);
  }

 private:
  // Any instant outside the 2024 summer span, in whatever year, gets +3600.
  static int Offset(TimePoint t) {
    static const TimePoint summer = At("2024-03-31T01:00:00Z");
    static const TimePoint winter = At("2024-10-27T01:00:00Z");
    return t >= summer && t < winter ? 7200 : 3600;
  }
};

TEST(ScheduleTest, SummerTimeChanges) {
  struct Case {
    std::string schedule;
    std::string after;
    std::string want;
  };
  // Traced: after 2024-10-27T00:30Z (02:30 summer), the walk continues from 02:31 wall time. The
  // second 02:30, at 01:30Z, is never a candidate, so the next run is 02:30 winter on the 28th.
  // Hourly after 00:00Z (01:00 winter) tries wall 02:00, which the zone maps to 01:00Z.
  const Case cases[] = {
      // 02:30 does not exist on the 31st of March: it runs at 03:30.
      {"30 2 * * *", "2024-03-30T01:30:00Z", "2024-03-31T01:30:00Z"},
      {"30 2 * * *", "2024-03-31T01:30:00Z", "2024-04-01T00:30:00Z"},
      // 02:30 happens twice on the 27th of October: it runs once.
      {"30 2 * * *", "2024-10-26T00:30:00Z", "2024-10-27T00:30:00Z"},
      {"30 2 * * *", "2024-10-27T00:30:00Z", "2024-10-28T01:30:00Z"},
      // Hourly across the skipped hour: 01:00 winter, then 03:00 summer.
      {"0 * * * *", "2024-03-31T00:00:00Z", "2024-03-31T01:00:00Z"},
      {"0 * * * *", "2024-03-31T01:00:00Z", "2024-03-31T02:00:00Z"},
      // Nine o'clock stays nine o'clock on the wall.
      {"0 9 * * *", "2024-03-30T12:00:00Z", "2024-03-31T07:00:00Z"},
  };
  const CentralEurope zone;
  for (const Case& c : cases) {
    auto schedule = Schedule::Parse(c.schedule);
    ASSERT_TRUE(schedule) << c.schedule;
    EXPECT_EQ(Utc(schedule->Next(At(c.after), zone)), c.want) << c.schedule << " after " << c.after;
  }
}

TEST(ScheduleTest, RejectedSchedulesSayWhy) {
  struct Case {
    std::string schedule;
    std::string why;
  };
  // Each message must start with the quoted schedule and contain the fragment. "-1" reaches Value
  // with an empty low end, hence "missing value"; "FRI-MON" is reported with its numbers because
  // names are resolved first.
  const Case cases[] = {
      {"", "empty"},
      {"   ", "empty"},
      {"* * * *", "4 fields where five are wanted"},
      {"0 * * * * *", "6 fields where five are wanted"},
      {"60 * * * *", "minute field \"60\": 60 is out of range 0-59"},
      {"* 24 * * *", "hour field \"24\": 24 is out of range 0-23"},
      {"* * 0 * *", "day of month field \"0\": 0 is out of range 1-31"},
      {"* * * 13 *", "month field \"13\": 13 is out of range 1-12"},
      {"* * * * 8", "day of week field \"8\": 8 is out of range 0-7"},
      {"5-3 * * * *", "minute field \"5-3\": range 5-3 runs backwards"},
      {"* * * * FRI-MON", "range 5-1 runs backwards"},
      {"*/0 * * * *", "step \"0\" is not a number of at least 1"},
      {"*/x * * * *", "step \"x\""},
      {"1/2/3 * * * *", "more than one \"/\""},
      {"1-2-3 * * * *", "more than one \"-\""},
      {"*-5 * * * *", "\"*\" cannot start a range"},
      {"1,,2 * * * *", "missing value"},
      {"* * * FOO *", "month field \"FOO\": \"FOO\" is not a number or a name"},
      {"x * * * *", "\"x\" is not a number"},
      {"-1 * * * *", "missing value"},
      {"0 0 30 2 *", "never runs"},
      {"0 0 31 4,6,9,11 *", "never runs"},
      {"@reboot", "unknown descriptor \"@reboot\""},
      {"@Hourly", "unknown descriptor"},
      {"@every", "@every needs a duration"},
      {"@every 10", "missing unit"},
      {"@every 5x", "unknown unit \"x\""},
      {"@every 0s", "must be positive"},
      {"@every -5s", "must be positive"},
      {"@every5s", "unknown descriptor"},
  };
  for (const Case& c : cases) {
    auto schedule = Schedule::Parse(c.schedule);
    ASSERT_FALSE(schedule) << c.schedule;
    const std::string text = schedule.error().Text();
    // rfind at position 0 tests that the text starts with the prefix.
    EXPECT_EQ(text.rfind("schedule \"" + c.schedule + "\": ", 0), 0u) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << c.schedule << ": " << text;
  }
  // With the day of the week restricted too, the 30th of February is no obstacle.
  EXPECT_TRUE(Schedule::Parse("0 0 30 2 MON"));
}

}  // namespace
}  // namespace brivel::plugin

#ifndef _WIN32
namespace brivel::plugin {
namespace {

using testing::At;
using testing::Utc;

// The process's own zone set to one with summer time, through the C library.
class BerlinTime {
 public:
  // TZ is saved only when set, so the destructor can unset it again when it had no value. tzset
  // makes the C library reread TZ after each change.
  BerlinTime() {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  ~BerlinTime() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(ScheduleTest, LocalTimeAcrossSummerTimeChanges) {
  BerlinTime berlin;
  // Without zone data for Europe/Berlin the July offset is not +2h, and the test skips instead of
  // failing.
  if (base::ToLocal(At("2024-07-01T00:00:00Z")).offsetSeconds != 7200) GTEST_SKIP() << "no time zone data here";
  auto daily = Schedule::Parse("30 2 * * *");
  ASSERT_TRUE(daily);
  // The same traces as with the CentralEurope zone: 02:30 on 31 March runs at 03:30 summer time,
  // which is 01:30Z.
  EXPECT_EQ(Utc(daily->Next(At("2024-03-30T01:30:00Z"))), "2024-03-31T01:30:00Z");
  EXPECT_EQ(Utc(daily->Next(At("2024-03-31T01:30:00Z"))), "2024-04-01T00:30:00Z");
  auto atNine = Schedule::Parse("0 9 * * *");
  ASSERT_TRUE(atNine);
  // Nine o'clock on 27 October comes after the change back, at +1h, hence 08:00Z.
  EXPECT_EQ(Utc(atNine->Next(At("2024-10-26T12:00:00Z"))), "2024-10-27T08:00:00Z");
}

}  // namespace
}  // namespace brivel::plugin
#endif
