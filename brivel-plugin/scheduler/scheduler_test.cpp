/*
 * Drives Scheduler with a fixed clock and a UTC zone passed in through Cron::Options, with the log
 * captured so tests can count and search its lines. The clock starts at 10:02; tests move it by
 * hand and wait up to kPatience for the job to report on a channel. One test runs a valid
 * five-minute schedule whose second tray start returns errors. The other passes text that Parse
 * rejects and checks that nothing runs.
 */
#include "brivel-plugin/scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/channel.h"
#include "common/logger/test_support.h"
#include "common/base/test_support.h"

namespace brivel::plugin {
namespace {

using namespace std::chrono_literals;

using base::testing::kPatience;

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& log = capture_.Started();
    ASSERT_TRUE(log) << log.error().Text();
    log_ = *log;
  }

  Cron::Options Options() {
    Cron::Options options;
    options.time = &clock_;
    options.zone = &utc_;
    options.recheckClockEvery = 2ms;
    return options;
  }

  // Lines that contain `text`.
  [[nodiscard]] std::vector<std::string> Lines(std::string_view text) const { return capture_.With(text); }

  logger::testing::LogCapture capture_;
  logger::Log log_;
  base::FixedTimeSource clock_{*base::ParseRfc3339("2024-03-05T10:02:00Z")};
  FixedZone utc_{0};
};

TEST_F(SchedulerTest, StartsTheTrayOnScheduleAndLogsItsErrors) {
  base::Channel<int> starts(10);
  int calls = 0;
  std::ostringstream out;
  Scheduler scheduler(
      log_, "*/5 * * * *",
      [&]() -> std::vector<base::Error> {
        starts.Send(++calls);
        // Only the first run succeeds, so exactly one ERROR line is expected, from the second run.
        if (calls == 1) return {};
        return {base::Error("session 1: access denied"), base::Error("session 2: no token")};
      },
      &out, Options());
  scheduler.Start();
  EXPECT_TRUE(scheduler.Running());
  // From 10:02, the next multiple of five minutes is 10:05.
  EXPECT_EQ(base::FormatRfc3339Nano(*scheduler.NextRun()), "2024-03-05T10:05:00Z");
  EXPECT_EQ(Lines("INFO").size(), 1u);
  EXPECT_NE(Lines("Starting scheduler").size(), 0u);

  clock_.Set(*base::ParseRfc3339("2024-03-05T10:05:00Z"));
  ASSERT_EQ(starts.ReceiveFor(kPatience), 1);
  clock_.Set(*base::ParseRfc3339("2024-03-05T10:10:00Z"));
  ASSERT_EQ(starts.ReceiveFor(kPatience), 2);
  scheduler.Stop();  // the second run has logged once Stop returns

  const auto errors = Lines("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  // Both errors of the second run appear together in one log line.
  EXPECT_NE(errors[0].find("Error while starting brivel tray: [session 1: access denied session 2: no token]"),
            std::string::npos)
      << errors[0];
  EXPECT_EQ(out.str(), "");
}

TEST_F(SchedulerTest, RejectedScheduleLeavesItOff) {
  bool started = false;
  std::ostringstream out;
  Scheduler scheduler(
      log_, "every five minutes",
      [&]() -> std::vector<base::Error> {
        started = true;
        return {};
      },
      &out, Options());
  scheduler.Start();
  EXPECT_FALSE(scheduler.Running());
  EXPECT_FALSE(scheduler.NextRun());

  const auto errors = Lines("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Error while running scheduler: schedule \"every five minutes\": 3 fields"),
            std::string::npos)
      << errors[0];
  // The three words give the "3 fields" error, which Start also writes to `out`.
  EXPECT_EQ(out.str().rfind("error: schedule \"every five minutes\": 3 fields", 0), 0u) << out.str();
  EXPECT_NE(out.str().back(), '\n') << "no line end after the text";

  // A day of clock time passes many five-minute marks, yet the flag stays false because no job was
  // added.
  clock_.Advance(24h);
  scheduler.Stop();
  EXPECT_FALSE(started);
}

}  // namespace
}  // namespace brivel::plugin
