/*
 * Parses cron text into per-field bit sets and finds the next matching instant by walking a zone's
 * wall clock. Parse turns a leading "@" either into a fixed interval (@every) or into a
 * descriptor's five-field text. It then splits the text into words and builds each field's bits
 * through ParseField, ParsePart and Value, which share one FieldRules table per field. Next either
 * adds the interval to the floored second, or converts `after` to civil time and steps through
 * months, days, hours and minutes using the bits, DayMatches and Zone::FromCivil.
 */
#include "brivel-plugin/scheduler/schedule.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

#include "common/base/format.h"

namespace brivel::plugin {
namespace {

using base::TimePoint;

// How far Next looks ahead before it gives up; leap days recur within 8 years.
constexpr std::int64_t kSearchDays = 9 * 366;
constexpr std::int64_t kSecondsPerDay = 86400;

// Lowercase names, compared through EqualFold, so "JAN", "Jan" and "jan" all give month 1.
constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Bounds and names for one cron field; value v is stored as bit v, so `max` must stay below 64 for
// the uint64_t bits of FieldBits.
struct FieldRules {
  std::string_view name;
  int min;
  int max;      // the largest value accepted
  int starMax;  // the largest value "*" stands for (day of week: 6; 7 is Sunday again)
  const std::string_view* names;  // names of the values from `min` on, or null
  std::size_t nameCount;
};

constexpr FieldRules kMinuteField{"minute", 0, 59, 59, nullptr, 0};
constexpr FieldRules kHourField{"hour", 0, 23, 23, nullptr, 0};
constexpr FieldRules kDayField{"day of month", 1, 31, 31, nullptr, 0};
constexpr FieldRules kMonthField{"month", 1, 12, 12, kMonthNames.data(), kMonthNames.size()};
// Accepting 7 lets "7" and ranges ending at 7 parse; Parse later folds bit 7 onto bit 0. Because
// `min` is 0, "sun" maps to 0.
constexpr FieldRules kWeekdayField{"day of week", 0, 7, 6, kDayNames.data(), kDayNames.size()};

struct Descriptor {
  std::string_view name;
  std::string_view fields;
};
// Looked up by exact, case-sensitive match in Parse ("@Hourly" is rejected); the field text is
// then parsed like any five-field schedule.
constexpr std::array<Descriptor, 7> kDescriptors = {{
    {"@yearly", "0 0 1 1 *"},
    {"@annually", "0 0 1 1 *"},
    {"@monthly", "0 0 1 * *"},
    {"@weekly", "0 0 * * 0"},
    {"@daily", "0 0 * * *"},
    {"@midnight", "0 0 * * *"},
    {"@hourly", "0 * * * *"},
}};
constexpr std::string_view kEvery = "@every";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Keeps empty pieces: "1,,2" gives "1", "", "2", and text without the separator gives one piece.
// Callers can therefore index [0] unconditionally, and an empty piece reaches Value as "missing
// value".
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Unlike Split, a run of whitespace counts as one separator and empty words are dropped, so " 15
// 14  *  *  * " still yields five words.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// ASCII case-insensitive comparison; the casts to unsigned char keep std::tolower away from
// negative values, on which it is undefined.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A decimal number of a few digits; -1 when the text is not one.
int SmallNumber(std::string_view text) {
  // The four-digit limit keeps the value at most 9999, so the accumulation cannot overflow int.
  if (text.empty() || text.size() > 4) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// One field's allowed values as bits, and whether it was "*" or "?".
struct FieldBits {
  std::uint64_t bits = 0;
  bool any = false;
};

// Names are tried before digits; a name's value is its index plus `min`, so "mar", at index 2,
// gives 3. The range check uses `max`, not `starMax`, which is why day of week accepts 7.
base::Result<int> Value(std::string_view text, const FieldRules& rules) {
  for (std::size_t i = 0; i < rules.nameCount; ++i) {
    if (EqualFold(text, rules.names[i])) return rules.min + static_cast<int>(i);
  }
  const int value = SmallNumber(text);
  if (value < 0) {
    // Reached for an empty piece, as from "1,,2" or the empty low end of "-1".
    if (text.empty()) return base::Fail("missing value");
    return base::Fail(base::Format("\"%s\" is not a number%s", std::string(text),
                                   rules.names != nullptr ? " or a name" : ""));
  }
  if (value < rules.min || value > rules.max) {
    return base::Fail(base::Format("%d is out of range %d-%d", value, rules.min, rules.max));
  }
  return value;
}

// "*", "?", "5", "1-5", "*/15", "1-30/2", "10/5" (10 to the end, every 5th).
base::Result<void> ParsePart(std::string_view part, const FieldRules& rules, FieldBits& out) {
  // Trace of "5/20" in the minute field: rangeAndStep is "5","20" and lowAndHigh is "5", so start
  // = end = 5. The lone value with a step stretches end to 59, and bits 5, 25 and 45 are set.
  const auto rangeAndStep = Split(part, '/');
  if (rangeAndStep.size() > 2) return base::Fail("more than one \"/\"");
  const auto lowAndHigh = Split(rangeAndStep[0], '-');
  if (lowAndHigh.size() > 2) return base::Fail("more than one \"-\"");

  int start = 0;
  int end = 0;
  bool any = false;
  // A star spans min to starMax, so "*" in the day of week sets bits 0-6 and leaves bit 7 off.
  if (lowAndHigh[0] == "*" || lowAndHigh[0] == "?") {
    if (lowAndHigh.size() > 1) return base::Fail("\"*\" cannot start a range");
    start = rules.min;
    end = rules.starMax;
    any = true;
  } else {
    auto low = Value(lowAndHigh[0], rules);
    if (!low) return base::Fail(low.error());
    start = end = *low;
    if (lowAndHigh.size() == 2) {
      auto high = Value(lowAndHigh[1], rules);
      if (!high) return base::Fail(high.error());
      end = *high;
    }
  }

  int step = 1;
  if (rangeAndStep.size() == 2) {
    step = SmallNumber(rangeAndStep[1]);
    if (step < 1) {
      return base::Fail(base::Format("step \"%s\" is not a number of at least 1", std::string(rangeAndStep[1])));
    }
    // "10/5": from 10 to the end of the field.
    if (!any && lowAndHigh.size() == 1) end = rules.starMax;
    if (step > 1) any = false;
  }
  // Checked after names are resolved, so "FRI-MON" fails as 5-1.
  if (start > end) return base::Fail(base::Format("range %d-%d runs backwards", start, end));

  // v never exceeds the field's `max` (at most 59), so the shift stays within the 64 bits.
  for (int v = start; v <= end; v += step) out.bits |= std::uint64_t{1} << v;
  // ORed, so one "*" among several comma parts marks the whole field as any.
  out.any = out.any || any;
  return {};
}

// All parts accumulate into one FieldBits. The first failing part aborts, and its error is wrapped
// with the field name and the whole field text.
base::Result<FieldBits> ParseField(std::string_view text, const FieldRules& rules) {
  FieldBits bits;
  for (std::string_view part : Split(text, ',')) {
    if (auto parsed = ParsePart(part, rules, bits); !parsed) {
      return base::Fail(base::Format("%s field \"%s\"", rules.name, std::string(text)), parsed.error());
    }
  }
  return bits;
}

// Days since 1970-01-01 to the day of the week, Sunday 0 (1970-01-01 was a Thursday).
int Weekday(std::int64_t days) { return static_cast<int>(((days + 4) % 7 + 7) % 7); }

}  // namespace

// The zone is a function-local static, built on first use and shared by every caller, including
// Next's default argument; seconds are always passed as 0.
const Zone& LocalZone() {
  class Local final : public Zone {
   public:
    [[nodiscard]] base::CivilTime ToCivil(TimePoint t) const override { return base::ToLocal(t); }
    [[nodiscard]] base::Result<TimePoint> FromCivil(int year, int month, int day, int hour,
                                                    int minute) const override {
      return base::FromLocal(year, month, day, hour, minute, 0);
    }
  };
  static const Local local;
  return local;
}

base::CivilTime FixedZone::ToCivil(TimePoint t) const { return base::ToCivil(t, offsetSeconds_); }

base::Result<TimePoint> FixedZone::FromCivil(int year, int month, int day, int hour, int minute) const {
  // Wall time minus the offset gives UTC: 09:00 on 2024-03-05 at +7200 is 07:00Z. No path here
  // returns an error.
  const std::int64_t seconds =
      base::DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 - offsetSeconds_;
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(seconds)));
}

base::Result<Schedule> Schedule::Parse(std::string_view text) {
  const std::string quoted = base::Format("schedule \"%s\"", std::string(text));
  // Every error from Parse starts with the quoted original text; the tests check this with a
  // prefix match.
  const auto bad = [&](std::string_view why) { return base::Fail(quoted + ": " + std::string(why)); };

  Schedule schedule;
  // The original text is kept untrimmed for Text().
  schedule.text_ = std::string(text);
  std::string_view fields = Trim(text);
  if (fields.empty()) return bad("empty (want five fields such as \"*/5 * * * *\", or a descriptor such as @hourly)");

  if (fields.front() == '@') {
    // @every must be followed by whitespace or the end, so "@every5s" falls through to the
    // descriptor lookup and is rejected as unknown.
    if (fields.substr(0, kEvery.size()) == kEvery &&
        (fields.size() == kEvery.size() || IsSpace(fields[kEvery.size()]))) {
      const std::string_view durationText = Trim(fields.substr(kEvery.size()));
      if (durationText.empty()) return bad("@every needs a duration, such as \"@every 1h30m\"");
      auto duration = base::ParseDuration(durationText);
      if (!duration) return base::Fail(quoted, duration.error());
      if (duration->count() <= 0) return bad("the interval of @every must be positive");
      // Flooring drops the fraction and max lifts anything under a second: "1.5s" gives 1s, and
      // "500ms" floors to 0s and becomes 1s.
      schedule.interval_ = std::max(std::chrono::seconds(1), std::chrono::floor<std::chrono::seconds>(*duration));
      return schedule;
    }
    const Descriptor* found = nullptr;
    for (const Descriptor& d : kDescriptors) {
      if (d.name == fields) found = &d;
    }
    if (found == nullptr) {
      return bad(base::Format("unknown descriptor \"%s\" (known: @yearly, @annually, @monthly, @weekly, @daily, "
                              "@midnight, @hourly, @every <duration>)",
                              std::string(fields)));
    }
    // A descriptor only substitutes its field text; parsing continues below as for five fields.
    fields = found->fields;
  }

  const auto words = Words(fields);
  // Counted on whitespace-separated words, so "every five minutes" fails here with 3 fields.
  if (words.size() != 5) {
    return bad(base::Format("%d fields where five are wanted: minute, hour, day of month, month, day of week",
                            words.size()));
  }
  FieldBits parsed[5];
  const FieldRules* rules[5] = {&kMinuteField, &kHourField, &kDayField, &kMonthField, &kWeekdayField};
  for (int i = 0; i < 5; ++i) {
    auto field = ParseField(words[i], *rules[i]);
    if (!field) return base::Fail(quoted, field.error());
    parsed[i] = *field;
  }
  schedule.minutes_ = parsed[0].bits;
  schedule.hours_ = static_cast<std::uint32_t>(parsed[1].bits);
  schedule.days_ = static_cast<std::uint32_t>(parsed[2].bits);
  schedule.months_ = static_cast<std::uint32_t>(parsed[3].bits);
  // Day 7 is Sunday.
  schedule.weekdays_ = static_cast<std::uint32_t>((parsed[4].bits | (parsed[4].bits >> 7)) & 0x7f);
  // These flags, not the bits, choose between AND and OR in DayMatches.
  schedule.anyDay_ = parsed[2].any;
  schedule.anyWeekday_ = parsed[4].any;

  // With the day of the week unrestricted, only the day of the month
  // decides; refuse a combination that no month has, rather than a
  // scheduler that silently never runs.
  if (schedule.anyWeekday_ || schedule.anyDay_) {
    // Worked case "0 0 31 4,6,9,11 *": each chosen month's longest is 30, and the mask (2<<30)-1
    // covers bits 0-30, so day bit 31 is outside and possible stays false. For 31-day months,
    // 2<<31 wraps to 0 in uint32_t and the mask becomes all ones.
    bool possible = false;
    for (int month = 1; month <= 12 && !possible; ++month) {
      if ((schedule.months_ >> month & 1) == 0) continue;
      // February is taken as 29 days so that "29 2" is accepted; the non-leap year 2001 serves
      // only for the other months' lengths.
      const int longest = month == 2 ? 29 : base::DaysInMonth(2001, month);
      possible = (schedule.days_ & ((std::uint32_t{2} << longest) - 1)) != 0 || schedule.anyDay_;
    }
    if (!possible) return bad("never runs: none of its months has any of its days");
  }
  return schedule;
}

bool Schedule::DayMatches(std::int64_t daysSince1970, int day) const {
  // When either day field is "*", its bits are all set for its range, so the AND leaves the other
  // field to decide: "0 0 * * 5" needs a Friday. With both restricted, either one is enough.
  const bool dayOk = (days_ >> day & 1) != 0;
  const bool weekdayOk = (weekdays_ >> Weekday(daysSince1970) & 1) != 0;
  if (anyDay_ || anyWeekday_) return dayOk && weekdayOk;
  return dayOk || weekdayOk;
}

std::optional<TimePoint> Schedule::Next(TimePoint after, const Zone& zone) const {
  // Interval schedules ignore the zone. With 90s and after 10:00:00.7, flooring gives 10:00:00 and
  // the result is 10:01:30, strictly after because the interval is at least one second.
  if (interval_.count() > 0) {
    const auto second = std::chrono::floor<std::chrono::seconds>(after.time_since_epoch());
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(second + interval_));
  }

  // Walk the wall clock forward from the minute after `after`, skipping a
  // whole month, day or hour at a time where that field does not match.
  const base::CivilTime now = zone.ToCivil(after);
  // The day is held as days since 1970, so nextDay needs no month or year carry; CivilFromDays
  // recovers the date each round. The seconds of `now` are dropped.
  std::int64_t day = base::DaysFromCivil(now.year, now.month, now.day);
  int hour = now.hour;
  int minute = now.minute;
  // The bound counts from the start day; a schedule whose next match lies further out gives
  // nullopt.
  const std::int64_t lastDay = day + kSearchDays;
  const auto nextDay = [&] {
    ++day;
    hour = 0;
    minute = 0;
  };
  const auto nextHour = [&] {
    minute = 0;
    if (++hour == 24) nextDay();
  };
  const auto nextMinute = [&] {
    if (++minute == 60) nextHour();
  };
  nextMinute();

  while (day <= lastDay) {
    const base::CivilDate date = base::CivilFromDays(day);
    if ((months_ >> date.month & 1) == 0) {
      // A month that is off jumps to the first of the next month, with December carrying into the
      // next year.
      day = date.month == 12 ? base::DaysFromCivil(date.year + 1, 1, 1)
                             : base::DaysFromCivil(date.year, date.month + 1, 1);
      hour = 0;
      minute = 0;
      continue;
    }
    if (!DayMatches(day, date.day)) {
      nextDay();
      continue;
    }
    if ((hours_ >> hour & 1) == 0) {
      nextHour();
      continue;
    }
    if ((minutes_ >> minute & 1) == 0) {
      nextMinute();
      continue;
    }
    // A time that summer time skips comes back later than asked, one that
    // it repeats possibly as its earlier instant: keep only times ahead.
    auto instant = zone.FromCivil(date.year, date.month, date.day, hour, minute);
    // A failed conversion, or an instant not after `after`, moves on by a minute. Because the walk
    // goes by wall time, a repeated 02:30 is converted only once, and a skipped 02:30 is kept at
    // whatever later instant the zone gives.
    if (instant && *instant > after) return *instant;
    nextMinute();
  }
  // Reached only when the search window is exhausted.
  return std::nullopt;
}

}  // namespace brivel::plugin
