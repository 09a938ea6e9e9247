#include "brivel-plugin/scheduler/cron.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/base/channel.h"
#include "common/base/test_support.h"
#include "brivel-plugin/scheduler/test_support.h"

namespace brivel::plugin {
namespace {

using namespace std::chrono_literals;
using base::TimePoint;
using testing::At;
using testing::Utc;

// Long enough that only a broken scheduler makes a test wait this long.
using base::testing::kPatience;


struct Tick {};

// A cron on a clock that the test moves, in UTC, that rechecks the clock
// often so that a move is seen at once.
class CronTest : public ::testing::Test {
 protected:
  Cron::Options Options() {
    Cron::Options options;
    options.time = &clock_;
    options.zone = &utc_;
    options.recheckClockEvery = 2ms;
    options.skipped = [this](Cron::JobID) { skipped_.TrySend(Tick{}); };
    options.failed = [this](Cron::JobID, std::string_view what) { failed_.TrySend(std::string(what)); };
    return options;
  }

  base::FixedTimeSource clock_{At("2024-03-05T10:02:00Z")};
  FixedZone utc_{0};
  base::Channel<Tick> runs_{100};
  base::Channel<Tick> skipped_{100};
  base::Channel<std::string> failed_{100};
};

TEST_F(CronTest, RunsWhenDueOnceEvenAfterAClockJump) {
  Cron cron(Options());
  auto id = cron.AddJob("*/5 * * * *", [this] { runs_.Send(Tick{}); });
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(Utc(cron.NextRun(*id)), "2024-03-05T10:05:00Z");
  cron.Start();

  clock_.Set(At("2024-03-05T10:04:59Z"));
  EXPECT_FALSE(runs_.ReceiveFor(100ms)) << "ran before it was due";

  clock_.Set(At("2024-03-05T10:05:00Z"));
  ASSERT_TRUE(runs_.ReceiveFor(kPatience));
  // Next is computed from the time of the run.
  for (auto deadline = std::chrono::steady_clock::now() + kPatience;
       Utc(cron.NextRun(*id)) != "2024-03-05T10:10:00Z" && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(Utc(cron.NextRun(*id)), "2024-03-05T10:10:00Z");

  // A machine that slept through six due times runs the job once.
  clock_.Set(At("2024-03-05T10:37:00Z"));
  ASSERT_TRUE(runs_.ReceiveFor(kPatience));
  EXPECT_FALSE(runs_.ReceiveFor(100ms)) << "ran once per missed time";
  cron.Stop();
  EXPECT_EQ(Utc(cron.NextRun(*id)), "2024-03-05T10:40:00Z");
}

TEST_F(CronTest, AClockSetBackDoesNotPostponeTheNextRun) {
  Cron cron(Options());
  auto id = cron.AddJob("@every 1m", [this] { runs_.Send(Tick{}); });
  ASSERT_TRUE(id);
  cron.Start();
  clock_.Set(At("2024-03-05T09:00:00Z"));
  for (auto deadline = std::chrono::steady_clock::now() + kPatience;
       Utc(cron.NextRun(*id)) != "2024-03-05T09:01:00Z" && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(Utc(cron.NextRun(*id)), "2024-03-05T09:01:00Z");
  clock_.Set(At("2024-03-05T09:01:00Z"));
  EXPECT_TRUE(runs_.ReceiveFor(kPatience));
}

TEST_F(CronTest, AJobNeverOverlapsItself) {
  base::Channel<Tick> release(0);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  Cron cron(Options());
  ASSERT_TRUE(cron.AddJob("@every 1m", [&] {
    most.store(std::max(most.load(), ++inside));
    runs_.Send(Tick{});
    release.Receive();
    --inside;
  }));
  cron.Start();

  clock_.Advance(1min);
  ASSERT_TRUE(runs_.ReceiveFor(kPatience));
  // Due again twice while the first run is held: both skipped, none queued.
  clock_.Advance(1min);
  ASSERT_TRUE(skipped_.ReceiveFor(kPatience));
  clock_.Advance(1min);
  ASSERT_TRUE(skipped_.ReceiveFor(kPatience));
  ASSERT_TRUE(release.Send(Tick{}));
  EXPECT_FALSE(runs_.ReceiveFor(100ms)) << "a skipped run was queued";

  clock_.Advance(1min);
  ASSERT_TRUE(runs_.ReceiveFor(kPatience));
  ASSERT_TRUE(release.Send(Tick{}));
  cron.Stop();
  EXPECT_EQ(most.load(), 1);
}

TEST_F(CronTest, StopIsPromptAndWaitsForTheRunInProgress) {
  // The real clock and a far-off schedule: Stop must not wait for it.
  {
    Cron idle;
    ASSERT_TRUE(idle.AddJob("@yearly", [] {}));
    idle.Start();
    const auto start = std::chrono::steady_clock::now();
    idle.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience);
  }

  base::Channel<Tick> release(1);
  std::atomic<bool> finished{false};
  Cron cron(Options());
  ASSERT_TRUE(cron.AddJob("@every 10s", [&] {
    runs_.Send(Tick{});
    release.Receive();
    finished = true;
  }));
  cron.Start();
  clock_.Advance(10s);
  ASSERT_TRUE(runs_.ReceiveFor(kPatience));
  std::thread stopper([&] { cron.Stop(); });
  std::this_thread::sleep_for(50ms);  // Stop is waiting for the job by now, or about to
  EXPECT_FALSE(finished.load());
  ASSERT_TRUE(release.Send(Tick{}));
  stopper.join();
  EXPECT_TRUE(finished.load());

  // Nothing runs after Stop, whatever the clock says.
  clock_.Advance(1h);
  EXPECT_FALSE(runs_.ReceiveFor(50ms));
  cron.Start();  // a stopped cron stays stopped
  EXPECT_FALSE(runs_.ReceiveFor(50ms));
}

TEST_F(CronTest, BadSchedulesAreRefusedAndAThrowingJobKeepsItsSchedule) {
  Cron cron(Options());
  auto bad = cron.AddJob("61 * * * *", [] {});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("minute field"), std::string::npos) << bad.error().Text();

  std::atomic<int> calls{0};
  auto id = cron.AddJob("@every 1s", [&] {
    runs_.Send(Tick{});
    if (++calls == 1) throw std::runtime_error("tray launcher blew up");
  });
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 0u) << "a refused schedule takes no ID";
  cron.Start();
  clock_.Advance(1s);
  ASSERT_TRUE(runs_.ReceiveFor(kPatience));
  auto what = failed_.ReceiveFor(kPatience);
  ASSERT_TRUE(what);
  EXPECT_EQ(*what, "tray launcher blew up");
  clock_.Advance(1s);
  EXPECT_TRUE(runs_.ReceiveFor(kPatience)) << "the job's schedule ended with the exception";
  cron.Stop();
}

TEST_F(CronTest, JobsAddedAfterStartRun) {
  Cron cron(Options());
  cron.Start();
  ASSERT_TRUE(cron.AddJob("@every 5s", [this] { runs_.Send(Tick{}); }));
  clock_.Advance(5s);
  EXPECT_TRUE(runs_.ReceiveFor(kPatience));
}

}  // namespace
}  // namespace brivel::plugin
