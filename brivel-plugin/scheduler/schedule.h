// Cron schedules: the five standard fields and the descriptors.
//
//   minute hour day-of-month month day-of-week
//   "*/5 * * * *"   "0 9-17 * * MON-FRI"   "30 2 1,15 * ?"
//
// Each field takes "*" or "?" (any value), a value, a range "a-b", a list
// "a,b-c", and a step "*/n", "a-b/n" or "a/n" (from a to the field's end).
// Months may be named JAN..DEC and days SUN..SAT, in any case; day 7 is
// Sunday as well as day 0. When both day fields are restricted a day matches
// if either matches, as in every cron since Vixie's; when one of them is "*"
// or "?" only the other one counts.
//
// Descriptors: @yearly (@annually), @monthly, @weekly, @daily (@midnight),
// @hourly, and "@every <duration>" with a duration such as "90s", "1h30m" or
// "1.5h" (units h, m, s, ms, us, ns). An interval runs in whole seconds,
// counted from the second in which the previous run was due; an interval
// below one second runs every second.
//
// Field schedules are evaluated in a time zone (the process's local time by
// default), so "0 9 * * *" means nine o'clock on the wall clock, summer or
// winter. A wall-clock time that a change to summer time skips runs at the
// time the zone maps it to (02:30 becomes 03:30); a time that the change back
// repeats runs once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/base/time.h"

namespace brivel::plugin {

// How a schedule sees the calendar.
class Zone {
 public:
  virtual ~Zone() = default;
  [[nodiscard]] virtual base::CivilTime ToCivil(base::TimePoint t) const = 0;
  // The instant of a wall-clock time; the fields are always in range.
  [[nodiscard]] virtual base::Result<base::TimePoint> FromCivil(int year, int month, int day, int hour,
                                                                int minute) const = 0;
};

// The process's time zone.
[[nodiscard]] const Zone& LocalZone();

// A zone at a fixed offset from UTC (east positive), without summer time.
class FixedZone final : public Zone {
 public:
  explicit FixedZone(int offsetSeconds) : offsetSeconds_(offsetSeconds) {}
  [[nodiscard]] base::CivilTime ToCivil(base::TimePoint t) const override;
  [[nodiscard]] base::Result<base::TimePoint> FromCivil(int year, int month, int day, int hour,
                                                        int minute) const override;

 private:
  int offsetSeconds_;
};

class Schedule {
 public:
  // A schedule that is not valid gives an error that quotes it and says what
  // is wrong with which field. So does one that can never run ("0 0 30 2 *").
  [[nodiscard]] static base::Result<Schedule> Parse(std::string_view text);

  // The first run strictly after `after`. None only if the schedule finds no
  // time within the next few years (the zone refusing every candidate).
  [[nodiscard]] std::optional<base::TimePoint> Next(base::TimePoint after, const Zone& zone = LocalZone()) const;

  [[nodiscard]] const std::string& Text() const { return text_; }
  // The interval of an "@every" schedule; zero for a field schedule.
  [[nodiscard]] std::chrono::seconds Interval() const { return interval_; }

 private:
  Schedule() = default;
  [[nodiscard]] bool DayMatches(std::int64_t daysSince1970, int day) const;

  std::string text_;
  std::chrono::seconds interval_{0};
  // Bit n set: value n is allowed.
  std::uint64_t minutes_ = 0;
  std::uint32_t hours_ = 0;
  std::uint32_t days_ = 0;
  std::uint32_t months_ = 0;
  std::uint32_t weekdays_ = 0;
  // The day field was "*" or "?" (not restricted).
  bool anyDay_ = false;
  bool anyWeekday_ = false;
};

}  // namespace brivel::plugin
