// The event-based transport, chosen before first use as on a system without
// CancelIoEx, serves the process's pipes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "common/namedpipes/eventpipe.h"
#include "common/namedpipes/namedpipes.h"
#include "common/namedpipes/test_support.h"

namespace brivel::namedpipes {
namespace {

TEST(TransportChoice, EventBasedWhenForcedBeforeFirstUse) {
  ASSERT_TRUE(ForceEventBasedTransport());
  EXPECT_EQ(SelectedTransport(), TransportKind::kEventBased);
  EXPECT_TRUE(ForceEventBasedTransport()) << "asking again changes nothing";

  auto pair = testing::Connect(GetPipeServer(), GetPipeClient(), "forced");
  ASSERT_TRUE(pair.client && pair.server);
  EXPECT_NE(dynamic_cast<eventpipe::PipeListener*>(pair.listener.get()), nullptr);
  EXPECT_NE(dynamic_cast<eventpipe::PipeConn*>(pair.client.get()), nullptr);
  EXPECT_EQ(testing::SendAndReceive(*pair.client, *pair.server, "event"), "event");
}

}  // namespace
}  // namespace brivel::namedpipes
