// How long the window thread is busy with the history: SetMessageList with
// 1,000 messages (every row measured), one repaint of the rows that show,
// and one step of the wheel. Runs under Wine on a display; prints the figures, asserts nothing.
//
//   xvfb-run -a scripts/wine build/win64/brivel-tray/ui/mainwindow/mainwindow_bench.exe [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "brivel-tray/ui/common/test_support.h"
#include "brivel-tray/ui/mainwindow/main_window.h"

namespace brivel::tray::ui {
namespace {

constexpr int kMessages = 1000;
constexpr std::int64_t kNowMillis = 1709640000000;  // 5 March 2024, 12:00 UTC

// Rows are varied so that they measure differently. Every tenth is a warning, every third needs a
// reply, and every sixth carries three reply options. Each date steps back one hour from
// kNowMillis. For example, i = 6 gets the "message" icon, requires a reply, has options, and is
// dated six hours back.
std::vector<MessageListItem> History() {
  std::vector<MessageListItem> items;
  for (int i = 0; i < kMessages; ++i) {
    MessageListItem item;
    item.ID = "message-" + std::to_string(i);
    item.Text = "Message " + std::to_string(i) +
                ": the printers on the second floor are being replaced this week; please use the ones by the stairs.";
    item.Icon = i % 10 == 0 ? "warning" : "message";
    item.RequiresReply = i % 3 == 0;
    if (i % 6 == 0) item.ReplyOptions = {"Yes", "No", "Later"};
    item.Date = kNowMillis - static_cast<std::int64_t>(i) * 3600 * 1000;
    items.push_back(std::move(item));
  }
  return items;
}

double Millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy of the samples. The median is the upper middle value: with 20 rounds it is
// samples[10], the eleventh smallest. It needs at least one sample, which main's clamp of rounds
// to 1 or more provides.
void Report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  std::printf("%-44s min %8.2f ms  median %8.2f ms  max %8.2f ms  (%zu rounds)\n", what, samples.front(),
              samples[samples.size() / 2], samples.back(), samples.size());
}

// Main drives the window without a message loop: Create makes the windows on this thread. The
// fixed clock and the zero-offset zone keep every row's date the same in each run, the shell stub
// reports success, and the taskbar stub always fails. Font or window errors end the run with
// status 1.
int Main(int rounds) {
  const Resources resources = testing::ShippedResources();
  base::FixedTimeSource clock{base::TimePoint(std::chrono::milliseconds(kNowMillis))};
  SystemFonts system;
  auto fonts = PrepareFonts(resources, kBaseDpi, system);
  if (!fonts) {
    std::fprintf(stderr, "fonts: %s\n", fonts.error().Text().c_str());
    return 1;
  }
  MainWindowOptions options;
  options.fonts = std::move(*fonts);
  options.resources = &resources;
  options.clock = &clock;
  options.zone = [](base::TimePoint t) { return base::ToCivil(t, 0); };
  options.dpi = kBaseDpi;
  options.shell = [](DWORD, const NOTIFYICONDATAW&) { return true; };
  options.taskbar = [] { return base::Result<TaskbarPos>(base::Fail("none")); };
  MainWindow window(std::move(options));
  if (auto created = window.Create(); !created) {
    std::fprintf(stderr, "window: %s\n", created.error().Text().c_str());
    return 1;
  }
  // The window is shown first, so that the repaint and wheel step timed below act on a visible
  // list.
  window.ShowAt(0, 0);
  HWND list = window.List().Table().ListBox();
  const std::vector<MessageListItem> history = History();
  std::vector<double> set;
  std::vector<double> paint;
  std::vector<double> wheel;
  // Each round splits one steady_clock timeline into three back-to-back spans: listing, repainting
  // and scrolling.
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    window.SetMessageList(history);
    const auto listed = std::chrono::steady_clock::now();
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
    const auto painted = std::chrono::steady_clock::now();
    // One wheel notch downward (negative delta) goes straight to the list box. The UpdateWindow
    // after it paints what the scroll invalidated.
    SendMessageW(list, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
    UpdateWindow(list);
    const auto scrolled = std::chrono::steady_clock::now();
    set.push_back(Millis(listed - start));
    paint.push_back(Millis(painted - listed));
    wheel.push_back(Millis(scrolled - painted));
    // With a predicate that never holds, this pumps messages for the full 20 ms, so that pending
    // work is handled between rounds rather than inside the next round's spans.
    testing::PumpUntil([] { return false; }, std::chrono::milliseconds(20));
  }
  std::printf("rows in the list: %zu\n", window.List().Table().Count());
  Report("SetMessageList, 1,000 messages", set);
  Report("one repaint of the visible rows", paint);
  Report("one wheel step and its repaint", wheel);
  return 0;
}

}  // namespace
}  // namespace brivel::tray::ui

// Rounds come from the first argument, default 20. A non-numeric or zero argument gives 0 from
// atoi, and a negative one stays negative; both are clamped to 1.
int main(int argc, char** argv) { return brivel::tray::ui::Main(argc > 1 ? std::max(1, std::atoi(argv[1])) : 20); }
