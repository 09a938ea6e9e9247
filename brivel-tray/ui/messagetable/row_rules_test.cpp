/*
 * Runs native tests of the row rules. PageRows and ReplyBlockHeight are checked against tables of
 * cases. Calendar and DescribeDate are checked against a fixed clock and a fixed-offset zone, so
 * the results do not depend on the machine's time or zone. Millis builds the UTC milliseconds of a
 * local wall-clock time at a given offset.
 */
#include "brivel-tray/ui/messagetable/row_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace brivel::tray::ui {
namespace {

base::CivilTime AtOffset(base::TimePoint t, int offsetSeconds) { return base::ToCivil(t, offsetSeconds); }

// Subtracting the offset turns local wall-clock time into UTC: 00:00 on 5 March at +2 hours is
// 22:00 on 4 March UTC.
std::int64_t Millis(int year, int month, int day, int hour, int minute, int offsetSeconds) {
  const std::int64_t days = base::DaysFromCivil(year, month, day);
  return ((days * 86400) + hour * 3600 + minute * 60 - offsetSeconds) * 1000;
}

TEST(PageRowsTest, CountsWholeRowsThatFitInEitherDirection) {
  struct Case {
    const char* name;
    std::vector<int> heights;
    std::ptrdiff_t start;
    int step;
    int page;
    int rows;
  } cases[] = {
      {"down, five of six fit", {100, 100, 100, 100, 100, 100}, 0, +1, 520, 5},
      {"down, exact fit counts", {100, 100, 100, 100, 100, 100}, 0, +1, 500, 5},
      {"down from the middle to the end", {100, 100, 100, 100}, 2, +1, 520, 2},
      {"down, first row taller than the page", {600, 50, 50}, 0, +1, 520, 0},
      {"up from the row above the top", {50, 60, 70, 80}, 2, -1, 130, 2},
      {"up, stops at the row that overflows", {50, 60, 70, 80}, 2, -1, 129, 1},
      {"up from before the first row", {50, 60}, -1, -1, 520, 0},
      {"start past the end", {50, 60}, 2, +1, 520, 0},
      {"empty list", {}, 0, +1, 520, 0},
      {"a row filling the list exactly", {520}, 0, +1, 520, 1},
  };
  // Each case traces the sum. Down from row 0, with 100-pixel rows and a page of 520, a sixth row
  // would make 600, so the answer is 5. Up from row 2 with a page of 130, 70 + 60 = 130 still fits
  // and the next 50 would overflow, so the answer is 2; with a page of 129 the second row already
  // overflows, so it is 1.
  for (const Case& c : cases) {
    const auto height = [&](std::size_t i) { return c.heights[i]; };
    EXPECT_EQ(PageRows(height, c.heights.size(), c.start, c.step, c.page), c.rows) << c.name;
  }
}

TEST(CalendarTest, TodayIsTheLocalCalendarDay) {
  constexpr int kOffset = 2 * 3600;  // a zone east of UTC moves midnight before UTC's
  base::FixedTimeSource clock(base::TimePoint(std::chrono::milliseconds(Millis(2024, 3, 5, 10, 0, kOffset))));
  const Calendar calendar(&clock, [](base::TimePoint t) { return AtOffset(t, kOffset); });
  // Local midnight at +2 is 22:00 UTC of the day before. It still counts as today because the
  // comparison is made on the zone's calendar day.
  EXPECT_TRUE(calendar.IsToday(Millis(2024, 3, 5, 0, 0, kOffset)));
  EXPECT_FALSE(calendar.IsToday(Millis(2024, 3, 4, 23, 59, kOffset)));
  EXPECT_TRUE(calendar.IsToday(Millis(2024, 3, 5, 23, 59, kOffset)));
  // Same day of another month or year is not today.
  EXPECT_FALSE(calendar.IsToday(Millis(2024, 2, 5, 10, 0, kOffset)));
  EXPECT_FALSE(calendar.IsToday(Millis(2023, 3, 5, 10, 0, kOffset)));
}

TEST(DescribeDateTest, TimeOfDayTodayElseDayAndMonth) {
  constexpr int kOffset = -5 * 3600;
  base::FixedTimeSource clock(base::TimePoint(std::chrono::milliseconds(Millis(2024, 3, 5, 18, 0, kOffset))));
  const Calendar calendar(&clock, [](base::TimePoint t) { return AtOffset(t, kOffset); });

  // The added 999 ms are floored away, so the time of day is exactly 13:45:00. The double modulo
  // keeps the remainder within 0..86399 even for a negative value.
  const DateText today = DescribeDate(Millis(2024, 3, 5, 13, 45, kOffset) + 999, calendar);
  EXPECT_TRUE(today.today);
  EXPECT_EQ(((today.localSeconds % 86400) + 86400) % 86400, 13 * 3600 + 45 * 60);
  EXPECT_TRUE(today.dayMonth.empty());

  const DateText earlier = DescribeDate(Millis(2024, 3, 4, 23, 59, kOffset), calendar);
  EXPECT_FALSE(earlier.today);
  EXPECT_EQ(earlier.dayMonth, "04-Mar");
  EXPECT_EQ(DescribeDate(Millis(2023, 12, 25, 8, 0, kOffset), calendar).dayMonth, "25-Dec");
  // Dates before 1970 still come out as a day and a month, and dates no
  // clock can hold are shown, not overflowed.
  EXPECT_EQ(DescribeDate(-1, calendar).dayMonth, "31-Dec");
  // The extremes are clamped to ±9,000,000,000 seconds, so each still yields a two-digit day, a
  // hyphen and a three-letter month: six characters.
  EXPECT_EQ(DescribeDate(INT64_MAX, calendar).dayMonth.size(), 6u);
  EXPECT_EQ(DescribeDate(INT64_MIN, calendar).dayMonth.size(), 6u);
}

TEST(ReplyRulesTest, BlockHeightFollowsTheState) {
  struct Case {
    ReplyState state;
    int dpi;
    int height;
  } cases[] = {
      {{false, true, false}, 96, 0},
      {{true, true, false}, 96, 77},   // the chips
      {{true, false, false}, 96, 38},  // the reply box
      {{true, true, true}, 96, 38},    // answered: the box with the answer
      {{true, false, false}, 192, 76},
  };
  // Every case uses 77 pixels of chips, so 77 appears only while replying with options that are
  // unanswered. The other replying states give the scaled reply box.
  for (const Case& c : cases) EXPECT_EQ(ReplyBlockHeight(c.state, 77, c.dpi), c.height);
}

TEST(HitTest, EveryEdgeCounts) {
  // With rowTop at 100, the points that hit run from (10, 105) to (20, 115), edges included, as
  // the cases below show.
  const Rect r{10, 5, 20, 15};
  EXPECT_TRUE(Hit(r, 10, 105, 100));
  EXPECT_TRUE(Hit(r, 20, 115, 100));
  EXPECT_FALSE(Hit(r, 21, 110, 100));
  EXPECT_FALSE(Hit(r, 15, 104, 100));
  EXPECT_FALSE(Hit(r, 15, 116, 100));
  // A negative rowTop works the same way: -100 + 5 = -95 ≤ -90 ≤ -100 + 15 = -85.
  EXPECT_TRUE(Hit(r, 15, -90, -100));
}

}  // namespace
}  // namespace brivel::tray::ui
