// What only the completion-port transport does.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "common/namedpipes/namedpipes.h"
#include "common/namedpipes/portpipe.h"
#include "common/namedpipes/test_support.h"

namespace brivel::namedpipes::portpipe {
namespace {

using namespace std::chrono_literals;

// Both ends use the completion-port transport directly, so the tests in this file run it whichever
// transport the process has selected.
testing::Pair ConnectPort(std::string_view tag) {
  return testing::Connect(CompletionPortTransport(), CompletionPortTransport(), tag);
}

// The two offsets give deadlines of about 950ms ago and 50ms from now. In the first case the read
// may start after the deadline has passed. In the second it is most likely already waiting when
// the deadline passes. The server never writes, so only the deadline can end the read.
TEST(PortPipe, ADeadlineSetWhileAReadWaitsEndsIt) {
  for (const auto fromNow : {-1s, 0s}) {
    auto pair = ConnectPort("moved-deadline");
    ASSERT_TRUE(pair.client && pair.server);
    auto reading = std::async(std::launch::async, [&] {
      std::vector<std::byte> buffer(16);
      return pair.client->Read(buffer);
    });
    // Whether the read is already waiting or starts afterwards, the deadline applies.
    pair.client->SetReadDeadline(Clock::now() + fromNow + 50ms);
    const auto read = reading.get();
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().IsTimeout());
    EXPECT_TRUE(read.error().IsTemporary());
    EXPECT_EQ(read.error().Text(), kTimeoutText);
  }
}

// The pair's server is connected and no accept is pending, so the pipe is busy. A dial with no
// timeout must then fail with the timeout text instead of waiting for ever.
TEST(PortPipe, DialWithoutTimeoutWaitsOnlyTheServersDefault) {
  auto pair = ConnectPort("default-wait");
  ASSERT_TRUE(pair.client && pair.server);
  const auto dialled = DialPipe(pair.path, std::nullopt);
  ASSERT_FALSE(dialled.has_value());
  EXPECT_EQ(dialled.error().Text(), kTimeoutText);
}

TEST(TransportChoice, CompletionPortWhereCancelIoExExists) {
  // Nothing in this test program forces the choice.
  EXPECT_EQ(SelectedTransport(), TransportKind::kCompletionPort);
  EXPECT_EQ(&GetPipeServer(), static_cast<PipeServer*>(&CompletionPortTransport()));
  EXPECT_EQ(&GetPipeClient(), static_cast<PipeClient*>(&CompletionPortTransport()));
  // GetPipeServer and GetPipeClient above have already fixed the choice, so a late force is
  // refused and the selection stays as it was.
  EXPECT_FALSE(ForceEventBasedTransport()) << "too late: the choice is made";
  EXPECT_EQ(SelectedTransport(), TransportKind::kCompletionPort);
}

}  // namespace
}  // namespace brivel::namedpipes::portpipe
