// The rules of the list and its rows that need no window: how far a page
// scrolls, how a message's date is shown, which typed reply may be sent,
// how much a row grows while replying, and what a click hits. Portable, so
// that they are tested natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "brivel-tray/ui/common/layout.h"
#include "brivel-tray/ui/common/texts.h"
#include "common/base/time.h"

namespace brivel::tray::ui {

// Rows that a page moves by: starting at row `start` and stepping by
// `step` (+1 down, -1 up), each row's height is added; counting stops at
// the list's end or at the row that would take the sum past `pageHeight`.
// A start outside the list gives 0.
[[nodiscard]] int PageRows(const std::function<int(std::size_t)>& rowHeight, std::size_t count, std::ptrdiff_t start,
                           int step, int pageHeight);

// Where "today" is decided: the clock and the local time zone. Tests give
// a fixed clock and a fixed zone.
class Calendar {
 public:
  using Zone = std::function<base::CivilTime(base::TimePoint)>;
  // A null clock is the system's, an empty zone the process's.
  explicit Calendar(const base::TimeSource* clock = nullptr, Zone zone = {});

  [[nodiscard]] base::CivilTime Now() const;
  // A message date (milliseconds since 1970 UTC) in whole seconds, local.
  [[nodiscard]] base::CivilTime Local(std::int64_t millis) const;
  [[nodiscard]] bool IsToday(std::int64_t millis) const;

 private:
  const base::TimeSource* clock_;
  Zone zone_;
};

[[nodiscard]] bool SameDay(const base::CivilTime& a, const base::CivilTime& b);

// How a row shows its date: the local time of day for today's messages
// (the caller formats it in the user's locale), else day and month.
struct DateText {
  bool today = false;
  std::int64_t localSeconds = 0;  // seconds since 1970 on the local wall clock
  std::string dayMonth;           // "05-Mar" when not today
};
[[nodiscard]] DateText DescribeDate(std::int64_t millis, const Calendar& calendar);
// Two-digit day, a hyphen, the English month abbreviation: "05-Mar".
[[nodiscard]] std::string DayMonth(const base::CivilTime& local);

// The block under a message row's text while replying: the chips while
// options wait for an answer, else the reply box (at 96 DPI).
inline constexpr int kReplyBoxBlockPx = 38;
struct ReplyState {
  bool replying = false;   // "Reply Now" was clicked
  bool hasOptions = false;
  bool answered = false;   // the model says so, or it was answered here
};
[[nodiscard]] int ReplyBlockHeight(const ReplyState& state, int chipsHeight, int dpi);

// A row's rectangle `r` (relative to the row) holds the point (x, y) of
// the list when the row's top is at `rowTop`; every edge counts.
[[nodiscard]] constexpr bool Hit(const Rect& r, int x, int y, int rowTop) {
  return r.left <= x && x <= r.right && rowTop + r.top <= y && y <= rowTop + r.bottom;
}

}  // namespace brivel::tray::ui
