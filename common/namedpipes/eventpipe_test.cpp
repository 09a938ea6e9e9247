// What only the event-based transport does.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "common/base/format.h"
#include "common/namedpipes/eventpipe.h"
#include "common/namedpipes/namedpipes.h"
#include "common/namedpipes/test_support.h"

namespace brivel::namedpipes::eventpipe {
namespace {

using namespace std::chrono_literals;
using testing::UniquePipePath;

// The listener is serving the path, yet a zero timeout still gives the timed-out text. The error
// is a timeout but is not temporary, so callers do not retry it.
TEST(EventPipe, ZeroTimeoutFailsWithoutTryingEvenWhenThePipeIsFree) {
  const std::string path = UniquePipePath("zero-timeout");
  auto listener = Listen(path);
  ASSERT_TRUE(listener.has_value()) << listener.error().Text();
  const auto dialled = DialTimeout(path, 0s);
  ASSERT_FALSE(dialled.has_value());
  EXPECT_TRUE(dialled.error().IsTimeout());
  EXPECT_FALSE(dialled.error().IsTemporary());
  EXPECT_EQ(dialled.error().Text(), base::Format(kTimedOutWaitingFormat, path));
}

// The early client connects and closes before any accept. Accept must skip the instance it left
// behind and serve the second dial.
TEST(EventPipe, AcceptServesTheNextClientWhenOneLeftUnserved) {
  const std::string path = UniquePipePath("left-early");
  auto listener = Listen(path);
  ASSERT_TRUE(listener.has_value()) << listener.error().Text();
  // The first instance waits for a client from Listen on, so this client
  // connects and leaves before any accept.
  auto early = DialTimeout(path, 5s);
  ASSERT_TRUE(early.has_value()) << early.error().Text();
  ASSERT_TRUE((*early)->Close());

  auto accepted = testing::AcceptAsync(**listener);
  auto client = DialTimeout(path, 30s);
  // On a failed dial the listener is closed so that the pending accept ends, rather than keeping
  // the accepting thread waiting after the assertion below returns.
  if (!client) (*listener)->Close();
  ASSERT_TRUE(client.has_value()) << client.error().Text();
  auto server = accepted.get();
  ASSERT_TRUE(server.has_value()) << server.error().Text();
  EXPECT_EQ(testing::SendAndReceive(**client, **server, "next"), "next");
}

TEST(EventPipe, InvalidPipeAddresses) {
  // A path outside the pipe namespace is rejected by both dial and listen. Both give the same
  // invalid-address text, which quotes the path exactly as given.
  const std::string outside = R"(\\.\not-pipes\x)";
  const auto dialled = DialTimeout(outside, 1s);
  ASSERT_FALSE(dialled.has_value());
  EXPECT_EQ(dialled.error().Text(), base::Format(kInvalidAddressFormat, outside));

  const auto listener = Listen("not-a-pipe");
  ASSERT_FALSE(listener.has_value());
  EXPECT_EQ(listener.error().Text(), base::Format(kInvalidAddressFormat, "not-a-pipe"));
}

TEST(EventPipe, ClosingTwiceReportsTheClosedHandle) {
  // Both ends use the event-based transport. The second Close reports the system's
  // ERROR_INVALID_HANDLE code rather than succeeding.
  auto pair = testing::Connect(EventBasedTransport(), EventBasedTransport(), "close-twice");
  ASSERT_TRUE(pair.client && pair.server);
  EXPECT_TRUE(pair.client->Close().has_value());
  const auto again = pair.client->Close();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Code(), static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace brivel::namedpipes::eventpipe
