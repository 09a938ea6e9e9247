// Every handle, event and thread that a pipe takes is given back: after many
// listeners and connections, on the main paths and on the paths that end in
// a timeout or a close, the process holds as many handles as before.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

#include "common/namedpipes/namedpipes.h"
#include "common/namedpipes/test_support.h"

namespace brivel::namedpipes {
namespace {

using namespace std::chrono_literals;

// A round costs 20 to 60 ms under Wine, most of it starting the listener's
// task and the test's accepting threads; 500 rounds of each transport (500
// listeners, 1000 connection ends) keep the test near half a minute.
constexpr int kRounds = 500;
// Handles that the runtime creates once and keeps: winpthreads gives a mutex
// its wait event the first time two threads contend for it, which can happen
// in any round. A leak of one handle per round is far above this.
constexpr long kOneTimeHandles = 4;
// Writes finish without a reader, so a round needs no writer thread.
constexpr std::int32_t kBufferBytes = 4096;

// One listener and one connection, through a timed-out read, a closed
// listener with an accept pending and a failed dial.
void OneRound(Transport& transport) {
  PipeConfig config;
  config.InputBufferSize = kBufferBytes;
  config.OutputBufferSize = kBufferBytes;
  auto pair = testing::Connect(transport, transport, "handles", config);
  ASSERT_TRUE(pair.client && pair.server);
  testing::WriteText(*pair.client, "ping");
  ASSERT_EQ(testing::ReadSome(*pair.server), "ping");

  pair.server->SetReadDeadline(Clock::now() + 1ms);
  std::vector<std::byte> buffer(16);
  ASSERT_TRUE(pair.server->Read(buffer).error().IsTimeout());

  auto pending = testing::AcceptAsync(*pair.listener);
  testing::WaitForListeningInstance(pair.path);
  ASSERT_TRUE(pair.listener->Close());
  ASSERT_FALSE(pending.get().has_value());

  ASSERT_FALSE(transport.DialPipe(pair.path + "-missing", 0ms).has_value());
  ASSERT_TRUE(pair.client->Close());
}

class Handles : public ::testing::TestWithParam<Transport* (*)()> {};

TEST_P(Handles, AllReturnedAfterManyListenersAndConnections) {
  Transport& transport = *GetParam()();
  // The first round creates what lives as long as the process (the
  // completion port and its task, the runtime's own handles).
  OneRound(transport);
  ASSERT_FALSE(HasFatalFailure());
  const long before = testing::ProcessHandleCount();
  ASSERT_GT(before, 0);
  for (int i = 0; i < kRounds; ++i) {
    OneRound(transport);
    ASSERT_FALSE(HasFatalFailure()) << "round " << i;
  }
  EXPECT_LE(testing::ProcessHandleCount(), before + kOneTimeHandles);
}

INSTANTIATE_TEST_SUITE_P(BothTransports, Handles,
                         ::testing::Values([] { return &CompletionPortTransport(); },
                                           [] { return &EventBasedTransport(); }),
                         [](const ::testing::TestParamInfo<Transport* (*)()>& info) {
                           return info.index == 0 ? "CompletionPort" : "EventBased";
                         });

}  // namespace
}  // namespace brivel::namedpipes
