#include "brivel-plugin/interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "common/base/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace brivel::plugin {
namespace {

using base::testing::kPatience;

TEST(InterruptWatcherTest, OneWatcherAtATimeAndStoppingLeavesTheFlagAlone) {
  Flag flag;
  const StopQueue stop = flag.Register();
  auto watcher = InterruptWatcher::Start(flag);
  ASSERT_TRUE(watcher) << watcher.error().Text();
  EXPECT_FALSE(InterruptWatcher::Start(flag));
  (*watcher)->Stop();
  (*watcher)->Stop();
  EXPECT_FALSE(stop->TryReceive());

  auto again = InterruptWatcher::Start(flag);
  ASSERT_TRUE(again) << again.error().Text();
}

#ifndef _WIN32
// Raises real interrupts at this process: the first sets the flag, later ones
// neither end the process nor set it again.
TEST(InterruptWatcherTest, FirstInterruptSetsTheFlagOnce) {
  Flag flag;
  const StopQueue stop = flag.Register();
  auto watcher = InterruptWatcher::Start(flag);
  ASSERT_TRUE(watcher) << watcher.error().Text();
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_TRUE(stop->ReceiveFor(kPatience));
  ASSERT_EQ(std::raise(SIGINT), 0);
  (*watcher)->Stop();
  EXPECT_FALSE(stop->TryReceive());
}
#endif

}  // namespace
}  // namespace brivel::plugin
