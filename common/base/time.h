// Clock readings, the timestamp formats we exchange (RFC 3339 with
// nanoseconds; the RFC 1123 form with a numeric zone), and conversion
// between instants and calendar fields in UTC, at a fixed offset, or in the
// process's local time zone.
//
// Calendar arithmetic is done here with integers rather than through the C
// library: gmtime and timegm are missing or limited on Windows, and 32-bit
// Windows builds have a 32-bit time_t.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace brivel::base {

// Nanoseconds since 1970 UTC (100 ns steps on Windows), which covers the
// years 1677 to 2262; parsing a time outside that range is an error.
using TimePoint = std::chrono::system_clock::time_point;

// Since 1970-01-01T00:00:00Z, from the system clock.
[[nodiscard]] std::int64_t NowMillis();
[[nodiscard]] std::int64_t NowSeconds();

// The clock behind every "now" that a test needs to control.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  [[nodiscard]] virtual TimePoint Now() const = 0;
};

class DefaultTimeSource final : public TimeSource {
 public:
  [[nodiscard]] TimePoint Now() const override;
};

// A clock that moves only when told to. It may be read by the code under
// test on one thread while the test moves it on another.
class FixedTimeSource final : public TimeSource {
 public:
  explicit FixedTimeSource(TimePoint now = TimePoint{}) : nanos_(now.time_since_epoch().count()) {}
  [[nodiscard]] TimePoint Now() const override { return TimePoint(TimePoint::duration(nanos_.load())); }
  void Set(TimePoint now) { nanos_.store(now.time_since_epoch().count()); }
  void Advance(TimePoint::duration by) { nanos_.fetch_add(by.count()); }

 private:
  std::atomic<TimePoint::rep> nanos_;
};

// Calendar fields of an instant as seen at some UTC offset (east positive).
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanos = 0;
  int offsetSeconds = 0;

  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

[[nodiscard]] CivilTime ToCivil(TimePoint t, int offsetSeconds);
[[nodiscard]] inline CivilTime ToUtc(TimePoint t) { return ToCivil(t, 0); }

// In the process's time zone (TZ, or the system's setting). An instant that
// the C library cannot place (Windows refuses times before 1970) comes back
// in UTC; the offset field always says which offset the fields are at.
[[nodiscard]] CivilTime ToLocal(TimePoint t);

// The instant of a wall-clock time in the process's time zone, with the C
// library deciding whether summer time applies. A time that a clock change
// skips or repeats is resolved the way the C library resolves it. Fields out
// of range are an error, not normalised into the next day or month.
[[nodiscard]] Result<TimePoint> FromLocal(int year, int month, int day, int hour, int minute, int second);

// "2006-01-02T15:04:05.999999999Z07:00": nine fraction digits at most with
// trailing zeros dropped (and the dot when nothing is left), "Z" for offset 0,
// otherwise "+hh:mm" or "-hh:mm" (seconds of an offset are not shown).
[[nodiscard]] std::string FormatRfc3339Nano(TimePoint t, int offsetSeconds = 0);

// Field separators of a fixed-width date and time stamp.
struct StampStyle {
  char date;          // between year, month and day
  char between;       // between day and hour
  char time;          // between hour, minute and second
  int fractionDigits; // digits after the '.', 0 to 9 (0: no fraction)
};
// Appends c as zero-padded fields, e.g. with {'/', ' ', ':', 6}
// "2024/03/05 06:07:08.009010"; the fraction is cut, not rounded.
void AppendStamp(std::string& out, const CivilTime& c, StampStyle style);

// "2006-01-02T15:04:05Z", "2006-01-02T15:04:05.5+01:00". The fraction is
// optional and may be longer than nine digits (the rest is dropped). Only
// upper-case 'T' and 'Z' are accepted.
[[nodiscard]] Result<TimePoint> ParseRfc3339(std::string_view text);
// The same text's calendar fields and zone offset as written, without
// making an instant of them: any year from 0000 to 9999 is accepted (a
// TimePoint covers only 1677 to 2262), for records that give year 0 a
// meaning of its own.
[[nodiscard]] Result<CivilTime> ParseRfc3339Fields(std::string_view text);

// "Mon, 02 Jan 2006 15:04:05 -0700". The zone must be numeric. The weekday
// must be a day name but is not checked against the date; day and month
// names are matched without regard to case. A fraction after the seconds is
// accepted.
[[nodiscard]] Result<TimePoint> ParseRfc1123Z(std::string_view text);

// A duration in Go's syntax: numbers, each with a unit, "90s", "1h30m",
// "1.5h", "300ms", ".5s"; the units are h, m, s, ms, us (or "µs") and ns, and
// a leading "-" or "+" gives the sign. A bare "0" needs no unit. Returns
// nanoseconds, so about 292 years at most either way.
[[nodiscard]] Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// Proleptic Gregorian calendar arithmetic on days since 1970-01-01 (day 0),
// valid for every year an int holds.
struct CivilDate {
  int year;
  int month;  // 1..12
  int day;    // 1..31
};

[[nodiscard]] constexpr bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

[[nodiscard]] constexpr int DaysInMonth(int year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The calendar is counted in 400-year eras of 146097 days that start on
// 1 March, so that the leap day falls at the end of each counted year.
[[nodiscard]] constexpr std::int64_t DaysFromCivil(int year, int month, int day) {
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;                             // [0, 399]
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;  // [0, 365]
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;  // [0, 146096]
  return era * 146097 + dayOfEra - 719468;
}

[[nodiscard]] constexpr CivilDate CivilFromDays(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;                                                  // [0, 146096]
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;  // [0, 399]
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);  // [0, 365]
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;                                               // [0, 11]
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

}  // namespace brivel::base
