/*
 * Checks the popup timer mostly through its log lines. It covers the extension and cap applied to
 * durations, which text the setting accepts, that arming replaces an earlier timer, and that
 * stopping or destroying the timer keeps a callback from running. Most tests pass a zero
 * extension, so durations are real milliseconds.
 */
#include "brivel-tray/events/global_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/logger/test_support.h"

namespace brivel::tray {
namespace {

using namespace std::chrono_literals;

class GlobalTimerTest : public ::testing::Test {
 protected:
  // The timer's task logs after its callback returns.
  bool Logged(std::string_view text) {
    // Polls for up to five seconds (500 × 10ms). The error line is written only after the callback
    // has already signalled the test.
    for (int i = 0; i < 500 && !capture_.Has(text); ++i) std::this_thread::sleep_for(10ms);
    return capture_.Has(text);
  }

  logger::testing::LogCapture capture_;
};

TEST_F(GlobalTimerTest, TheExtensionIsAddedToEveryDuration) {
  GlobalTimer timer(capture_.Logger());
  timer.SetGlobalTimer("tx", 5s, nullptr);
  EXPECT_TRUE(capture_.Has("Setting timer for expiration duration: 10m5s"));
  // A "ValidTo" far in the future must not overflow the clock.
  timer.SetGlobalTimer("tx", std::chrono::milliseconds::max(), nullptr);
  // The maximum is clamped to a year less the extension, and then the extension is added back: 365
  // × 24 = 8760 hours.
  EXPECT_TRUE(capture_.Has("Setting timer for expiration duration: 8760h0m0s"));
  EXPECT_TRUE(timer.Armed());
}

TEST(TimerExtensionSetting, ShortensTheExtensionOnly) {
  EXPECT_EQ(ParseTimerExtension("0"), std::chrono::milliseconds(0));
  EXPECT_EQ(ParseTimerExtension("5"), std::chrono::milliseconds(5000));
  // 600 seconds is exactly the ten-minute extension, the largest value accepted.
  EXPECT_EQ(ParseTimerExtension("600"), kTimerExtension);
  // Longer than the ten minutes, signed, blank, fractions, words, overflow.
  for (const std::string_view bad : {"601", "-1", "+5", "", " 5", "5 ", "1.5", "5s", "ten", "99999999999999999999"}) {
    auto parsed = ParseTimerExtension(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_NE(parsed.error().Text().find("from 0 to 600"), std::string::npos) << parsed.error().Text();
  }
}

TEST_F(GlobalTimerTest, OnlyTheLatestArmedTimerFires) {
  GlobalTimer timer(capture_.Logger(), 0ms);
  std::atomic<int> first{0};
  std::promise<void> secondFired;
  timer.SetGlobalTimer("first", 50ms, [&]() -> base::Result<void> {
    ++first;
    return {};
  });
  // Arming "second" before 50ms have passed cancels "first". So exactly one cancelled line is
  // expected, and it carries the first timer's ID.
  timer.SetGlobalTimer("second", 100ms, [&]() -> base::Result<void> {
    secondFired.set_value();
    return base::Fail("the popup was already gone");
  });
  ASSERT_EQ(secondFired.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first, 0);
  // The entry is cleared before its callback runs, so nothing is armed once it has fired.
  EXPECT_FALSE(timer.Armed());
  EXPECT_EQ(capture_.With("Timer cancelled").size(), 1u);
  EXPECT_NE(capture_.With("Timer cancelled")[0].find("first"), std::string::npos) << "the first waiter's line";
  EXPECT_TRUE(capture_.Has("Cancelling existing global timer Context"));
  EXPECT_TRUE(capture_.Has("Timer expired, calling callback function"));
  EXPECT_TRUE(Logged("GlobalTimerErr Error in callback: the popup was already gone"));
}

TEST_F(GlobalTimerTest, StoppingCancelsAndWithNothingArmedDoesNothing) {
  std::atomic<int> fired{0};
  {
    GlobalTimer timer(capture_.Logger(), 0ms);
    timer.StopGlobalTimer("tx");
    // Stopping with nothing armed writes no log line at all.
    EXPECT_TRUE(capture_.Lines().empty());

    timer.SetGlobalTimer("tx", 30ms, [&]() -> base::Result<void> {
      ++fired;
      return {};
    });
    timer.StopGlobalTimer("tx");
    EXPECT_FALSE(timer.Armed());
    EXPECT_TRUE(capture_.Has("Stopping global timer"));
    EXPECT_TRUE(capture_.Has("Cancelling global timer context"));
    EXPECT_TRUE(capture_.Has("Timer cancelled"));

    // Armed when the timer goes away: it never fires.
    timer.SetGlobalTimer("tx", 1h, [&]() -> base::Result<void> {
      ++fired;
      return {};
    });
  }
  // Neither the stopped 30ms entry nor the one-hour entry still armed at destruction ran its
  // callback.
  EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace brivel::tray
