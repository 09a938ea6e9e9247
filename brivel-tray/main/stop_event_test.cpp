#include "brivel-tray/main/stop_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/logger/test_support.h"

namespace brivel::tray {
namespace {

class StopEventTest : public ::testing::Test {
 protected:
  logger::testing::LogCapture capture_;
  logger::Log log_ = capture_.Logger();
  // A name of this test's own, so that parallel runs do not meet.
  std::string name_ = "Local\\BrivelStopTest" + std::to_string(GetCurrentProcessId());
};

TEST_F(StopEventTest, ASignalEndsTheWaitAndALaterCopyResetsIt) {
  std::atomic<int> called{0};
  std::thread listener([&] {
    SetupEventListner("tid", name_, [&]() -> base::Result<void> {
      ++called;
      return {};
    }, log_);
  });
  // The listener has created and reset the event when it says it waits.
  for (int i = 0; i < 500 && !capture_.Has("Waiting for named event"); ++i) Sleep(10);
  ASSERT_TRUE(capture_.Has("Waiting for named event " + name_ + " to be signaled."));
  sys::UniqueHandle other(OpenEventW(EVENT_MODIFY_STATE, FALSE, std::wstring(name_.begin(), name_.end()).c_str()));
  ASSERT_TRUE(other);
  ASSERT_TRUE(SetEvent(other.get()));
  listener.join();
  EXPECT_EQ(called.load(), 1);
  EXPECT_TRUE(capture_.Has("Callback function executed successfully for Event " + name_ + "."));

  // The event is still signalled: a copy started now resets it and keeps
  // running.
  sys::UniqueHandle again = OpenStopEvent("tid", name_, log_);
  ASSERT_TRUE(again);
  EXPECT_EQ(WaitForSingleObject(again.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// A standard user's tray may only wait: a signal left from an earlier stop
// stays for the plugin service's start to reset, and is no error.
TEST_F(StopEventTest, ATrayThatMayNotResetLeavesTheSignal) {
  const std::wstring wide(name_.begin(), name_.end());
  sys::UniqueHandle earlier(CreateEventW(nullptr, TRUE, TRUE, wide.c_str()));
  ASSERT_TRUE(earlier);
  sys::UniqueHandle event = OpenStopEvent("tid", name_, log_, [&](DWORD access) -> HANDLE {
    if (access != SYNCHRONIZE) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    return OpenEventW(access, FALSE, wide.c_str());
  });
  ASSERT_TRUE(event);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_FALSE(capture_.Has("ErrResettingEvent"));
}

TEST_F(StopEventTest, FailuresAreLogged) {
  SetupEventListner("tid", "", [] { return base::Result<void>(); }, log_);
  EXPECT_TRUE(capture_.Has("ErrEmptyEventName"));
  std::atomic<bool> called{false};
  SetupEventListner("tid", "Local\\bad\\name\\with\\parts", [&] {
    called = true;
    return base::Result<void>();
  }, log_);
  EXPECT_TRUE(capture_.Has("ErrCreatingNamedEvent"));
  EXPECT_FALSE(called);
}

TEST_F(StopEventTest, ACallbackFailureIsLogged) {
  std::thread listener([&] {
    SetupEventListner("tid", name_, []() -> base::Result<void> { return base::Fail("window gone"); }, log_);
  });
  for (int i = 0; i < 500 && !capture_.Has("Waiting for named event"); ++i) Sleep(10);
  sys::UniqueHandle other(OpenEventW(EVENT_MODIFY_STATE, FALSE, std::wstring(name_.begin(), name_.end()).c_str()));
  ASSERT_TRUE(other);
  SetEvent(other.get());
  listener.join();
  EXPECT_TRUE(capture_.Has("ErrCallbackFunction"));
  EXPECT_TRUE(capture_.Has("window gone"));
}

}  // namespace
}  // namespace brivel::tray
