/*
 * Carries out the row rules that need no window: page counting over a row-height callback, the
 * Calendar that turns a message's milliseconds into local civil time through its zone, the date
 * text a row shows, and the reply block's height. DescribeDate and IsToday both go through
 * Calendar::Local and Calendar::Now, so a test's fixed clock and zone decide every "today" here.
 */
#include "brivel-tray/ui/messagetable/row_rules.h"

#include <algorithm>
#include <chrono>

namespace brivel::tray::ui {
namespace {

constexpr std::int64_t kMillisPerSecond = 1000;
// About 285 years either side of 1970: inside a TimePoint's range.
constexpr std::int64_t kFarSeconds = 9'000'000'000;
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Rounds toward minus infinity, not toward zero: -1 ms gives 0 - 1 = -1 second, one second before
// 1970, where -1 / 1000 alone would give 0.
std::int64_t FloorSeconds(std::int64_t millis) {
  return millis / kMillisPerSecond - (millis % kMillisPerSecond < 0 ? 1 : 0);
}

}  // namespace

int PageRows(const std::function<int(std::size_t)>& rowHeight, std::size_t count, std::ptrdiff_t start, int step,
             int pageHeight) {
  int rows = 0;
  std::int64_t sum = 0;
  // The loop stops at either end of the list, so a negative start, or one at `count`, gives 0. The
  // 64-bit sum keeps many tall rows from overflowing an int.
  for (std::ptrdiff_t i = start; i >= 0 && static_cast<std::size_t>(i) < count; i += step) {
    sum += rowHeight(static_cast<std::size_t>(i));
    // A row that exactly fills what is left still counts: with rows of 100 and a page of 500, all
    // five rows fit.
    if (sum > pageHeight) break;
    ++rows;
  }
  return rows;
}

Calendar::Calendar(const base::TimeSource* clock, Zone zone) : clock_(clock), zone_(std::move(zone)) {
  // After this, zone_ can always be called.
  if (!zone_) zone_ = [](base::TimePoint t) { return base::ToLocal(t); };
}

base::CivilTime Calendar::Now() const {
  return zone_(clock_ != nullptr ? clock_->Now() : std::chrono::system_clock::now());
}

base::CivilTime Calendar::Local(std::int64_t millis) const {
  // A date from outside may lie beyond what a TimePoint holds; it is shown
  // at the nearest end rather than overflowing.
  const std::int64_t seconds = std::clamp(FloorSeconds(millis), -kFarSeconds, kFarSeconds);
  return zone_(base::TimePoint(std::chrono::seconds(seconds)));
}

bool Calendar::IsToday(std::int64_t millis) const { return SameDay(Local(millis), Now()); }

bool SameDay(const base::CivilTime& a, const base::CivilTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

std::string DayMonth(const base::CivilTime& local) {
  std::string out;
  // The tens digit is kept to one digit, so day 5 gives "05".
  out += static_cast<char>('0' + local.day / 10 % 10);
  out += static_cast<char>('0' + local.day % 10);
  out += '-';
  // Month 3 picks index 2, "Mar".
  out += kMonths[(local.month - 1) % 12];
  return out;
}

DateText DescribeDate(std::int64_t millis, const Calendar& calendar) {
  const base::CivilTime local = calendar.Local(millis);
  DateText text;
  if (SameDay(local, calendar.Now())) {
    text.today = true;
    // Uses the same clamped seconds as Local, plus the zone's offset, so that the wall-clock time
    // belongs to the civil day just compared.
    text.localSeconds = std::clamp(FloorSeconds(millis), -kFarSeconds, kFarSeconds) + local.offsetSeconds;
  } else {
    text.dayMonth = DayMonth(local);
  }
  return text;
}

int ReplyBlockHeight(const ReplyState& state, int chipsHeight, int dpi) {
  if (!state.replying) return 0;
  // Chips are shown only while options wait for an answer. Once answered, or when there are no
  // options, the block is the reply box's height scaled to the DPI: 38 at 96 DPI, 76 at 192.
  if (state.hasOptions && !state.answered) return chipsHeight;
  return Scale(kReplyBoxBlockPx, dpi);
}

}  // namespace brivel::tray::ui
