/*
 * Converts between instants (nanoseconds since 1970 in a TimePoint) and calendar fields, writes
 * RFC 3339 stamps, and parses RFC 3339 and RFC 1123 timestamps with numeric zones as well as
 * duration text such as "1h30m". Instants are split into whole seconds, rounded down, plus
 * nanoseconds, and days are turned into dates through DaysFromCivil and CivilFromDays. Each
 * timestamp parser walks its text with one Reader, whose steps chain with && so the first mismatch
 * stops the read and leaves its reason for Failure. Fields are read into a CivilTime first;
 * CheckFields then range-checks them, and CheckAndConvert also subtracts the zone offset to reach
 * the instant. Local time goes through the C library's localtime and mktime.
 */
#include "common/base/time.h"

#include <array>
#include <ctime>
#include <limits>
#include <type_traits>

#include "common/base/format.h"

namespace brivel::base {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

// Both the native and the MinGW standard libraries count system_clock in
// nanoseconds; the arithmetic below relies on it.
static_assert(std::is_same_v<TimePoint::duration, std::chrono::nanoseconds>);

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1000000000;
// Nine digits because a TimePoint counts nanoseconds.
constexpr int kFractionDigits = 9;
// Quoted input in an error message is cut here: the text may come from outside.
constexpr size_t kQuotedInputMaxChars = 64;

// Whole seconds whose every nanosecond fits a TimePoint.
constexpr std::int64_t kMinSeconds = duration_cast<seconds>(TimePoint::min().time_since_epoch()).count() + 1;
// Worked through: TimePoint::max() is 9223372036854775807 ns, which truncates to 9223372036 s, and
// 9223372036 * 1e9 + 999999999 would overflow, so the bound is 9223372035. The range of a
// TimePoint thus runs from about 1677 to 2262.
constexpr std::int64_t kMaxSeconds = duration_cast<seconds>(TimePoint::max().time_since_epoch()).count() - 1;

// A month's position plus one is its number, as ParseRfc1123Z relies on.
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// C++ division truncates toward zero, so one is taken off when there is a remainder and the signs
// differ: FloorDiv(-1, 86400) is -1, which puts the second before 1970 on the day before.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

// Whole seconds since 1970 (rounded down) and the nanoseconds past them.
struct Split {
  // Rounded toward minus infinity, so that nanos is never negative.
  std::int64_t secs;
  // Always in [0, 999999999].
  int nanos;
};

Split SplitTime(TimePoint t) {
  // Integer arithmetic on the count: going through chrono durations would
  // overflow near the ends of the range.
  const std::int64_t count = t.time_since_epoch().count();
  std::int64_t secs = count / kNanosPerSecond;
  std::int64_t nanos = count % kNanosPerSecond;
  // The % operator keeps the sign of count, so a negative remainder borrows one second: a count of
  // -1 gives secs -1 and nanos 999999999.
  if (nanos < 0) {
    --secs;
    nanos += kNanosPerSecond;
  }
  return {secs, static_cast<int>(nanos)};
}

// `secs` must lie in [kMinSeconds, kMaxSeconds].
TimePoint FromSeconds(std::int64_t secs, int nanos) { return TimePoint(TimePoint::duration(secs * kNanosPerSecond + nanos)); }

// Writes a non-negative value in decimal, padded with leading zeros to width; a wider value is not
// cut, so 12345 at width 4 stays "12345". The do-while writes "0" for zero, and 24 bytes hold
// every int64 digit.
void AppendDigits(std::string& out, std::int64_t value, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

// Reads a timestamp left to right; every step says what it expected when
// the text does not match.
class Reader {
 public:
  // Both the text and the layout are only referenced, so they must outlive the Reader; the layout
  // serves only as the name of the expected form in Failure's message.
  Reader(std::string_view text, const char* layout) : text_(text), layout_(layout) {}

  bool Digits(int count, int& value) {
    // pos_ never exceeds text_.size(), so this subtraction cannot wrap.
    if (text_.size() - pos_ < static_cast<size_t>(count)) return Expected(count, "digits");
    int v = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      // No sign is accepted, so every field read this way is non-negative; value is left alone on
      // failure.
      if (c < '0' || c > '9') return Expected(count, "digits");
      v = v * 10 + (c - '0');
    }
    value = v;
    pos_ += count;
    return true;
  }

  bool Literal(std::string_view want) {
    // substr returns fewer characters near the end, which then simply fails to match.
    if (text_.substr(pos_, want.size()) != want) {
      why_ = "expected \"" + std::string(want) + "\" at offset " + std::to_string(pos_);
      return false;
    }
    pos_ += want.size();
    return true;
  }

  // One of `names`, ignoring case; `index` is its position in the list.
  template <size_t N>
  bool Name(const std::array<std::string_view, N>& names, const char* what, int& index) {
    // Fewer than three characters left yields a shorter word, which the size check rejects for
    // every name.
    const std::string_view word = text_.substr(pos_, 3);
    for (size_t i = 0; i < N; ++i) {
      if (word.size() == 3 && EqualIgnoringCase(word, names[i])) {
        index = static_cast<int>(i);
        pos_ += 3;
        return true;
      }
    }
    why_ = std::string("expected ") + what + " name at offset " + std::to_string(pos_);
    return false;
  }

  // An optional '.' and one or more digits; digits past the ninth are dropped.
  bool Fraction(int& nanos) {
    nanos = 0;
    if (pos_ >= text_.size() || text_[pos_] != '.') return true;
    ++pos_;
    int digits = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      // Digits past the ninth are read but dropped, so the value is truncated rather than rounded.
      if (digits < kFractionDigits) nanos = nanos * 10 + (text_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    if (digits == 0) return Expected(1, "digit");
    // Scales to nanoseconds: ".5" reads nanos 5 from one digit and becomes 500000000.
    for (int i = digits; i < kFractionDigits; ++i) nanos *= 10;
    return true;
  }

  bool Sign(int& sign) {
    // A "Z" zone never reaches here: callers test it with Peek first.
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      sign = text_[pos_] == '-' ? -1 : 1;
      ++pos_;
      return true;
    }
    why_ = "expected zone offset at offset " + std::to_string(pos_);
    return false;
  }

  // Looks without consuming and without setting a reason, so the caller can choose a branch.
  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  bool End() {
    if (pos_ == text_.size()) return true;
    why_ = "extra text at offset " + std::to_string(pos_);
    return false;
  }

  // Lets the checks that run after reading report through the same Failure message.
  bool Reject(std::string why) {
    why_ = std::move(why);
    return false;
  }

  // The reason is the one left by the last failing step, so this is meant to be called only after
  // some step returned false.
  Error Failure() const {
    // A timestamp is printable ASCII; anything else is shown as a hex escape
    // so that the message stays one clean log line.
    std::string quoted;
    for (const char c : text_.substr(0, kQuotedInputMaxChars)) {
      // Backslash and quote are escaped as well, so the quoted text cannot end early or look like
      // an escape: a tab becomes \x09.
      if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
        quoted.push_back(c);
      } else {
        constexpr char kHex[] = "0123456789abcdef";
        const auto b = static_cast<unsigned char>(c);
        quoted += {'\\', 'x', kHex[b >> 4], kHex[b & 0x0F]};
      }
    }
    // Input beyond 64 characters is cut, and "..." marks the cut.
    if (text_.size() > kQuotedInputMaxChars) quoted += "...";
    return Error("cannot parse \"" + quoted + "\" as " + layout_ + ": " + why_);
  }

 private:
  // Compares only a.size() characters and folds only ASCII letters; Name passes two
  // three-character words.
  static bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    for (size_t i = 0; i < a.size(); ++i) {
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  }

  bool Expected(int count, const char* what) {
    why_ = "expected " + std::to_string(count) + " " + what + " at offset " + std::to_string(pos_);
    return false;
  }

  std::string_view text_;
  const char* layout_;
  // Offset of the next unread character, never beyond text_.size().
  size_t pos_ = 0;
  std::string why_;
};

// Range checks of the calendar fields, shared by every parser.
bool CheckFields(Reader& r, const CivilTime& c) {
  // Digits reads no sign, so time fields need only an upper bound; a leap second of 60 is
  // rejected. The year is not checked here: four digits limit it to 0000 to 9999.
  if (c.month < 1 || c.month > 12) return r.Reject("month out of range");
  if (c.day < 1 || c.day > DaysInMonth(c.year, c.month)) return r.Reject("day out of range");
  if (c.hour > 23) return r.Reject("hour out of range");
  if (c.minute > 59) return r.Reject("minute out of range");
  if (c.second > 59) return r.Reject("second out of range");
  return true;
}

// The field checks, then the instant itself.
bool CheckAndConvert(Reader& r, const CivilTime& c, TimePoint& out) {
  if (!CheckFields(r, c)) return false;
  // Wall-clock seconds minus the zone offset give the instant: "1970-01-01T01:00:00+01:00" gives
  // 3600 - 3600 = 0.
  const std::int64_t secs = DaysFromCivil(c.year, c.month, c.day) * kSecondsPerDay + c.hour * 3600 + c.minute * 60 +
                            c.second - c.offsetSeconds;
  // Years that four digits allow but a TimePoint does not, such as 9999, are rejected here.
  if (secs < kMinSeconds || secs > kMaxSeconds) return r.Reject("time out of range");
  out = FromSeconds(secs, c.nanos);
  return true;
}

// "+hh:mm" (colon) or "+hhmm"; the sign has been read.
bool ZoneOffset(Reader& r, int sign, bool colon, int& offsetSeconds) {
  int hh = 0, mm = 0;
  if (!r.Digits(2, hh)) return false;
  if (colon && !r.Literal(":")) return false;
  if (!r.Digits(2, mm)) return false;
  if (hh > 23 || mm > 59) return r.Reject("zone offset out of range");
  // "-07:00" gives -25200, which CheckAndConvert subtracts, adding seven hours to reach UTC.
  offsetSeconds = sign * (hh * 3600 + mm * 60);
  return true;
}

}  // namespace

// floor rounds instants before 1970 down rather than toward zero.
std::int64_t NowMillis() {
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::int64_t NowSeconds() { return std::chrono::floor<seconds>(std::chrono::system_clock::now().time_since_epoch()).count(); }

TimePoint DefaultTimeSource::Now() const { return std::chrono::system_clock::now(); }

// No range check on the offset: it is added to the whole seconds to get the wall clock. With t at
// -1 ns and offset 0, local is -1, days is -1 and secondOfDay is 86399, so the result is
// 23:59:59.999999999 on the day before 1970.
CivilTime ToCivil(TimePoint t, int offsetSeconds) {
  const Split split = SplitTime(t);
  const std::int64_t local = split.secs + offsetSeconds;
  const std::int64_t days = FloorDiv(local, kSecondsPerDay);
  const auto secondOfDay = static_cast<int>(local - days * kSecondsPerDay);
  const CivilDate date = CivilFromDays(days);
  return {.year = date.year,
          .month = date.month,
          .day = date.day,
          .hour = secondOfDay / 3600,
          .minute = secondOfDay / 60 % 60,
          .second = secondOfDay % 60,
          .nanos = split.nanos,
          .offsetSeconds = offsetSeconds};
}

CivilTime ToLocal(TimePoint t) {
  const Split split = SplitTime(t);
  std::tm tm{};
#ifdef _WIN32
  // The 64-bit form: time_t is 32 bits wide in 32-bit builds.
  const __time64_t when = split.secs;
  const bool ok = _localtime64_s(&tm, &when) == 0;
#else
  const std::time_t when = static_cast<std::time_t>(split.secs);
  const bool ok = localtime_r(&when, &tm) != nullptr;
#endif
  // When the C library cannot convert the instant, the fields come back in UTC with offset 0.
  if (!ok) return ToCivil(t, 0);
  // The offset is what the wall clock reads minus the instant; working it out
  // this way needs neither tm_gmtoff (absent on Windows) nor the zone tables.
  const std::int64_t wall = DaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) * kSecondsPerDay +
                            tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  // If the wall clock reads 10:00 and the instant is 08:00 UTC, the offset is 7200.
  return ToCivil(t, static_cast<int>(wall - split.secs));
}

// Validates each field first, so the C library never normalises an impossible date such as April
// 31 into another day; the result has whole seconds only.
Result<TimePoint> FromLocal(int year, int month, int day, int hour, int minute, int second) {
  auto fail = [&](const char* why) {
    // Pads 0 to 9 to two digits, so 5 prints as "05"; a negative value prints as it stands.
    auto two = [](int v) { return (v >= 0 && v < 10 ? "0" : "") + std::to_string(v); };
    return Fail("invalid local time " + std::to_string(year) + "-" + two(month) + "-" + two(day) + " " + two(hour) +
                ":" + two(minute) + ":" + two(second) + ": " + why);
  };
  // Years outside these are beyond what a TimePoint holds anyway.
  if (year < 1 || year > 9999) return fail("year out of range");
  if (month < 1 || month > 12) return fail("month out of range");
  if (day < 1 || day > DaysInMonth(year, month)) return fail("day out of range");
  if (hour < 0 || hour > 23) return fail("hour out of range");
  if (minute < 0 || minute > 59) return fail("minute out of range");
  if (second < 0 || second > 59) return fail("second out of range");

  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide itself whether daylight saving time applies to this wall time.
  tm.tm_isdst = -1;
#ifdef _WIN32
  // Windows gives no times before 1970, so -1 is always its failure value.
  const std::int64_t secs = _mktime64(&tm);
  if (secs == -1) return fail("not representable in the local time zone");
#else
  const std::int64_t secs = std::mktime(&tm);
  if (secs == -1) {
    // -1 is both the failure value and one second before 1970: tell them apart.
    const CivilTime back = ToLocal(FromSeconds(-1, 0));
    // The instant one second before 1970 is converted back to local fields; only if they equal the
    // input is -1 a real answer rather than a failure.
    if (back.year != year || back.month != month || back.day != day || back.hour != hour || back.minute != minute ||
        back.second != second) {
      return fail("not representable in the local time zone");
    }
  }
#endif
  // mktime may return values beyond what a TimePoint holds; year 9999 passes the field checks but
  // stops here.
  if (secs < kMinSeconds || secs > kMaxSeconds) return fail("time out of range");
  return FromSeconds(secs, 0);
}

// Negative years get a '-' and then their magnitude padded to four digits. The fraction is
// truncated: fractionDigits 3 with nanos 123456789 divides six times and writes ".123".
void AppendStamp(std::string& out, const CivilTime& c, StampStyle style) {
  if (c.year < 0) out.push_back('-');
  AppendDigits(out, c.year < 0 ? -c.year : c.year, 4);
  out.push_back(style.date);
  AppendDigits(out, c.month, 2);
  out.push_back(style.date);
  AppendDigits(out, c.day, 2);
  out.push_back(style.between);
  AppendDigits(out, c.hour, 2);
  out.push_back(style.time);
  AppendDigits(out, c.minute, 2);
  out.push_back(style.time);
  AppendDigits(out, c.second, 2);
  if (style.fractionDigits > 0) {
    int nanos = c.nanos;
    for (int i = style.fractionDigits; i < kFractionDigits; ++i) nanos /= 10;
    out.push_back('.');
    AppendDigits(out, nanos, style.fractionDigits);
  }
}

// The fraction keeps only its significant digits: nanos 500000000 writes ".5", and nanos 1000
// writes ".000001".
std::string FormatRfc3339Nano(TimePoint t, int offsetSeconds) {
  const CivilTime c = ToCivil(t, offsetSeconds);
  std::string out;
  // 19 characters of date and time, up to 10 of fraction and 6 of offset.
  out.reserve(35);
  // fractionDigits 0 here, since the trimmed fraction is written below.
  AppendStamp(out, c, {'-', 'T', ':', 0});
  if (c.nanos != 0) {
    int nanos = c.nanos;
    int digits = kFractionDigits;
    // Ends because nanos is nonzero here.
    while (nanos % 10 == 0) {
      nanos /= 10;
      --digits;
    }
    out.push_back('.');
    AppendDigits(out, nanos, digits);
  }
  if (offsetSeconds == 0) {
    out.push_back('Z');
    return out;
  }
  // Whole minutes toward zero, so an offset of less than a minute reads +00:00.
  int minutes = offsetSeconds / 60;
  // Offset -19800 gives minutes -330 and "-05:30"; offsets of -30 or 30 seconds give minutes 0 and
  // read "+00:00".
  out.push_back(minutes < 0 ? '-' : '+');
  if (minutes < 0) minutes = -minutes;
  AppendDigits(out, minutes / 60, 2);
  out.push_back(':');
  AppendDigits(out, minutes % 60, 2);
  return out;
}

namespace {

// Letters must match exactly, so a lowercase "t" or "z" fails. After "Z" the offset field keeps
// the value CivilTime gives it by default.
bool ReadRfc3339(Reader& r, CivilTime& c) {
  int sign = 1;
  return r.Digits(4, c.year) && r.Literal("-") && r.Digits(2, c.month) && r.Literal("-") && r.Digits(2, c.day) &&
         r.Literal("T") && r.Digits(2, c.hour) && r.Literal(":") && r.Digits(2, c.minute) && r.Literal(":") &&
         r.Digits(2, c.second) && r.Fraction(c.nanos) &&
         (r.Peek('Z') ? r.Literal("Z") : r.Sign(sign) && ZoneOffset(r, sign, true, c.offsetSeconds)) && r.End();
}

}  // namespace

Result<TimePoint> ParseRfc3339(std::string_view text) {
  // The layout appears only in error messages.
  Reader r(text, "2006-01-02T15:04:05Z07:00");
  CivilTime c;
  TimePoint out;
  if (!ReadRfc3339(r, c) || !CheckAndConvert(r, c, out)) return Fail(r.Failure());
  return out;
}

// Returns the fields and offset as written, with no conversion, so years a TimePoint cannot hold,
// such as 9999, are accepted here though ParseRfc3339 rejects them.
Result<CivilTime> ParseRfc3339Fields(std::string_view text) {
  Reader r(text, "2006-01-02T15:04:05Z07:00");
  CivilTime c;
  if (!ReadRfc3339(r, c) || !CheckFields(r, c)) return Fail(r.Failure());
  return c;
}

Result<TimePoint> ParseRfc1123Z(std::string_view text) {
  Reader r(text, "Mon, 02 Jan 2006 15:04:05 -0700");
  CivilTime c;
  TimePoint out;
  int weekday = 0, monthIndex = 0, sign = 1;
  // The zone has no colon here ("-0700"), and a fraction may follow the seconds.
  const bool ok = r.Name(kDayNames, "day", weekday) && r.Literal(", ") && r.Digits(2, c.day) && r.Literal(" ") &&
                  r.Name(kMonthNames, "month", monthIndex) && r.Literal(" ") && r.Digits(4, c.year) &&
                  r.Literal(" ") && r.Digits(2, c.hour) && r.Literal(":") && r.Digits(2, c.minute) &&
                  r.Literal(":") && r.Digits(2, c.second) && r.Fraction(c.nanos) && r.Literal(" ") && r.Sign(sign) &&
                  ZoneOffset(r, sign, false, c.offsetSeconds) && r.End();
  // Set before the checks so that CheckAndConvert sees 1 to 12; after a failed read ok is false
  // and the fields are not checked.
  c.month = monthIndex + 1;
  if (!ok || !CheckAndConvert(r, c, out)) return Fail(r.Failure());
  return out;
}

// Accepts an optional sign and then one or more number-and-unit pairs such as "1h30m" or "1.5s",
// summed in int64 nanoseconds; a sum beyond that range fails as "too long".
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const auto bad = [&](std::string_view why) {
    return Fail(Format("invalid duration \"%s\": %s", std::string(text), std::string(why)));
  };
  struct Unit {
    std::string_view name;
    std::int64_t nanos;
  };
  static constexpr Unit kUnits[] = {{"ns", 1},
                                    {"us", 1'000},
                                    {"\xC2\xB5s", 1'000},  // U+00B5 micro sign
                                    {"\xCE\xBCs", 1'000},  // U+03BC Greek small letter mu
                                    {"ms", 1'000'000},
                                    {"s", 1'000'000'000},
                                    {"m", 60'000'000'000},
                                    {"h", 3'600'000'000'000}};
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // "0", "-0" and "+0" need no unit; "00" does not take this path and does need one.
  if (rest == "0") return std::chrono::nanoseconds(0);
  if (rest.empty()) return bad("empty");

  std::int64_t total = 0;
  while (!rest.empty()) {
    std::int64_t whole = 0;
    std::size_t digits = 0;
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
      const int digit = rest.front() - '0';
      // Rejects a digit before whole * 10 + digit could exceed the int64 maximum.
      if (whole > (kMax - digit) / 10) return bad("too long");
      whole = whole * 10 + digit;
      rest.remove_prefix(1);
      ++digits;
    }
    // long double limits precision, and the fractional part is truncated when scaled: "1.5ns"
    // gives 1 ns.
    long double fraction = 0;
    if (!rest.empty() && rest.front() == '.') {
      rest.remove_prefix(1);
      long double scale = 1;
      while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
        scale /= 10;
        fraction += (rest.front() - '0') * scale;
        rest.remove_prefix(1);
        ++digits;
      }
    }
    // Digits on either side of the dot count, so ".5s" and "5.s" pass, while "s" or ".s" fail.
    if (digits == 0) return bad("a number must come before each unit");

    std::size_t unitLength = 0;
    // A unit runs to the next digit or dot, so "1h30m" splits before the 3, and "1 h" yields the
    // unknown unit " h".
    while (unitLength < rest.size() && rest[unitLength] != '.' && (rest[unitLength] < '0' || rest[unitLength] > '9')) {
      ++unitLength;
    }
    const std::string_view unitName = rest.substr(0, unitLength);
    if (unitName.empty()) return bad("missing unit (h, m, s, ms, us or ns)");
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      // The whole run must equal a name, so "m" and "ms" are never confused.
      if (u.name == unitName) unit = &u;
    }
    if (unit == nullptr) {
      return bad(Format("unknown unit \"%s\" (h, m, s, ms, us or ns)", std::string(unitName)));
    }
    rest.remove_prefix(unitLength);

    if (whole > kMax / unit->nanos) return bad("too long");
    std::int64_t part = whole * unit->nanos;
    const auto fractionNanos = static_cast<std::int64_t>(fraction * static_cast<long double>(unit->nanos));
    // Worked through: "1.5h" gives part 3600000000000 and fractionNanos 1800000000000, so
    // 5400000000000 is added.
    if (part > kMax - fractionNanos || total > kMax - part - fractionNanos) return bad("too long");
    total += part + fractionNanos;
  }
  // total never exceeds the int64 maximum, so negating it cannot overflow.
  return std::chrono::nanoseconds(negative ? -total : total);
}

}  // namespace brivel::base
