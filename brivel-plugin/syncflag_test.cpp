#include "brivel-plugin/syncflag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include "common/base/test_support.h"

namespace brivel::plugin {
namespace {

using base::testing::kPatience;

std::size_t Pending(const StopQueue& queue) { return queue->Size(); }

TEST(FlagTest, SetSignalsEveryQueueWithoutEverBlocking) {
  Flag flag;
  const std::vector<StopQueue> queues = {flag.Register(), flag.Register(), flag.Register()};
  for (const StopQueue& q : queues) EXPECT_EQ(Pending(q), 0u);

  flag.Set();
  for (const StopQueue& q : queues) EXPECT_EQ(Pending(q), 1u);
  // The shutdown request and the interrupt both fit; anything beyond is
  // dropped instead of waiting on a worker that has already left.
  flag.Set();
  flag.Set();
  flag.Set();
  for (const StopQueue& q : queues) EXPECT_EQ(Pending(q), Flag::kStopQueueCapacity);
}

TEST(FlagTest, WorkerRegisteringAfterSetStillStops) {
  Flag flag;
  flag.Set();
  const StopQueue late = flag.Register();
  EXPECT_TRUE(late->TryReceive().has_value());
  EXPECT_FALSE(late->TryReceive().has_value());
}

// Workers register from their own threads while two setters signal; every
// worker must leave its loop and the wait group must drain, whichever order
// the threads run in.
TEST(FlagTest, WorkersStopWhenRegisteringRacesWithSet) {
  constexpr int kRounds = 50;
  constexpr int kWorkers = 8;
  for (int round = 0; round < kRounds; ++round) {
    Flag flag;
    GlobalWait wait;
    std::atomic<int> stopped{0};
    std::vector<std::thread> threads;
    wait.Add(kWorkers);
    for (int i = 0; i < kWorkers; ++i) {
      threads.emplace_back([&] {
        const StopQueue stop = flag.Register();
        if (stop->ReceiveFor(kPatience)) stopped.fetch_add(1);
        wait.Done();
      });
    }
    std::thread shutdown([&] { flag.Set(); });
    std::thread interrupt([&] { flag.Set(); });
    EXPECT_TRUE(wait.WaitFor(kPatience + std::chrono::seconds(5)));
    shutdown.join();
    interrupt.join();
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(stopped.load(), kWorkers) << "round " << round;
  }
}

}  // namespace
}  // namespace brivel::plugin
