/*
 * Tests endpoint parsing and printing, and exercises UdpSocket over real loopback sockets. The
 * socket tests cover datagram exchange, truncation of long datagrams, reporting of taken ports,
 * read deadlines, waking a receive by Close from another thread, and calls on closed, empty and
 * moved sockets. Every socket binds port 0, so the system picks a free port and the tests do not
 * collide. Receives set a generous deadline first, so a lost datagram fails a test instead of
 * hanging it.
 */
#include "common/net/udp.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "common/base/format.h"

namespace brivel::net {
namespace {

using namespace std::chrono_literals;

// On a failed bind this returns an empty socket, so later calls fail as closed rather than
// touching an empty result.
UdpSocket BindLoopback(std::uint16_t port = 0) {
  auto socket = UdpSocket::Bind(Endpoint::Loopback(port));
  EXPECT_TRUE(socket.has_value()) << (socket ? "" : socket.error().Text());
  return socket ? std::move(*socket) : UdpSocket();
}

TEST(EndpointTest, ParsesAndPrints) {
  struct Case {
    std::string text;
    bool ok;
    Endpoint want;
  };
  const Case cases[] = {
      {"127.0.0.1:49151", true, Endpoint::Loopback(49151)},
      {"localhost:7", true, Endpoint::Loopback(7)},
      {"0.0.0.0:0", true, Endpoint{0, 0}},
      {"10.1.255.3:65535", true, Endpoint{0x0a01ff03, 65535}},
      {"127.0.0.1", false, {}},
      {"127.0.0.1:", false, {}},
      {"127.0.0.1:65536", false, {}},
      {"127.0.0.1:-1", false, {}},
      {"127.0.0:1", false, {}},
      {"127.0.0.1.1:1", false, {}},
      {"256.0.0.1:1", false, {}},
      {"1..2.3:1", false, {}},
      {"example.com:1", false, {}},
      {":1", false, {}},
  };
  for (const Case& c : cases) {
    auto parsed = Endpoint::Parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!c.ok) {
      // A refusal must quote the input, since Parse's error text embeds it.
      EXPECT_NE(parsed.error().Text().find(c.text), std::string::npos) << parsed.error().Text();
      continue;
    }
    EXPECT_EQ(*parsed, c.want) << c.text;
  }
  EXPECT_EQ(Endpoint::Loopback(49151).ToString(), "127.0.0.1:49151");
  // %v formats through the Describe overload for Endpoint.
  EXPECT_EQ(base::Format("%v", Endpoint{0x0a01ff03, 80}), "10.1.255.3:80");
}

TEST(UdpSocketTest, ExchangesDatagramsAndNamesTheSender) {
  UdpSocket server = BindLoopback();
  UdpSocket client = BindLoopback();
  const Endpoint serverAt = server.LocalEndpoint();
  ASSERT_NE(serverAt.port, 0);
  EXPECT_TRUE(serverAt.IsLoopback());

  // The length constructor keeps the embedded NUL and the bytes after it, 24 bytes in all, so this
  // checks that nothing stops at a NUL.
  const std::string request("/eventList/alice\n[]\0tail", 24);
  ASSERT_TRUE(client.SendTo(request, serverAt));
  ASSERT_TRUE(server.SetReadDeadline(DeadlineAfter(10s)));
  std::array<char, 100> buffer{};
  auto got = server.ReceiveFrom(buffer);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(std::string(buffer.data(), got->size), request);
  EXPECT_FALSE(got->truncated);
  EXPECT_EQ(got->from, client.LocalEndpoint());

  // The reply goes back to whoever asked; an empty datagram is a datagram.
  ASSERT_TRUE(server.SendTo("", got->from));
  ASSERT_TRUE(client.SetReadDeadline(DeadlineAfter(10s)));
  auto reply = client.ReceiveFrom(buffer);
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_EQ(reply->size, 0u);
  EXPECT_EQ(reply->from, serverAt);
}

TEST(UdpSocketTest, LongDatagramIsCutToTheBufferAndSaysSo) {
  UdpSocket server = BindLoopback();
  UdpSocket client = BindLoopback();
  // 3000 bytes into a 1000-byte buffer, followed by a short datagram that must arrive whole and
  // separately.
  const std::string big(3000, 'x');
  ASSERT_TRUE(client.SendTo(big, server.LocalEndpoint()));
  ASSERT_TRUE(client.SendTo("next", server.LocalEndpoint()));
  ASSERT_TRUE(server.SetReadDeadline(DeadlineAfter(10s)));

  std::array<char, 1000> buffer{};
  auto cut = server.ReceiveFrom(buffer);
  ASSERT_TRUE(cut) << cut.error().Text();
  EXPECT_TRUE(cut->truncated);
  // The size is the number of bytes placed in the buffer (1000), not the datagram's length.
  EXPECT_EQ(cut->size, buffer.size());
  // The rest of the long datagram is dropped, not read as the next one.
  auto next = server.ReceiveFrom(buffer);
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(std::string(buffer.data(), next->size), "next");
  EXPECT_FALSE(next->truncated);
}

TEST(UdpSocketTest, TakenPortIsReportedAsAddressInUse) {
  UdpSocket holder = BindLoopback();
  const Endpoint taken = holder.LocalEndpoint();
  // The same loopback address and port that the holder already has.
  auto second = UdpSocket::Bind(taken);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().IsAddressInUse()) << second.error().Text();
  EXPECT_FALSE(second.error().IsTimeout());
  EXPECT_NE(second.error().Text().find(taken.ToString()), std::string::npos) << second.error().Text();

  // Once the holder lets go, the port can be bound again.
  holder.Close();
  // Close releases the system socket at once, since no call is inside the holder.
  auto again = UdpSocket::Bind(taken);
  EXPECT_TRUE(again) << (again ? "" : again.error().Text());
}

TEST(UdpSocketTest, ReadDeadlineEndsTheWaitAsATimeout) {
  UdpSocket socket = BindLoopback();
  const auto start = Clock::now();
  ASSERT_TRUE(socket.SetReadDeadline(DeadlineAfter(100ms)));
  std::array<char, 16> buffer{};
  auto got = socket.ReceiveFrom(buffer);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().IsTimeout()) << got.error().Text();
  // WaitMillis rounds up, so the timeout never comes before the deadline.
  EXPECT_GE(Clock::now() - start, 100ms);
  EXPECT_NE(got.error().Text().find("i/o timeout"), std::string::npos);

  // A deadline in the past still takes what is already waiting. The peer's
  // datagram to itself comes back only after the one sent before it has
  // been queued on the loopback interface.
  UdpSocket peer = BindLoopback();
  ASSERT_TRUE(peer.SendTo("waiting", socket.LocalEndpoint()));
  // The marker goes to the peer itself; receiving it shows the datagram sent earlier to the socket
  // is already queued.
  ASSERT_TRUE(peer.SendTo("marker", peer.LocalEndpoint()));
  ASSERT_TRUE(peer.SetReadDeadline(DeadlineAfter(10s)));
  ASSERT_TRUE(peer.ReceiveFrom(buffer));
  // A deadline one second in the past: ReceiveFrom tries recvmsg before it waits, so the queued
  // datagram is still taken.
  ASSERT_TRUE(socket.SetReadDeadline(Clock::now() - 1s));
  auto waiting = socket.ReceiveFrom(buffer);
  ASSERT_TRUE(waiting) << waiting.error().Text();
  EXPECT_EQ(std::string(buffer.data(), waiting->size), "waiting");
}

TEST(UdpSocketTest, CloseFromAnotherThreadWakesAReceive) {
  UdpSocket socket = BindLoopback();
  // A deadline only so that a broken wake-up fails the test instead of hanging it.
  ASSERT_TRUE(socket.SetReadDeadline(DeadlineAfter(60s)));
  // The error kind is not closed, so if the reader never assigned a result, the check below fails.
  NetResult<Datagram> got = std::unexpected(NetError(NetErrorKind::kOther, "not run"));
  std::thread reader([&] {
    std::array<char, 16> buffer{};
    got = socket.ReceiveFrom(buffer);
  });
  // If Close comes first, the gate refuses the reader's entry, and the result is still closed.
  std::this_thread::sleep_for(50ms);  // give the reader time to block; the result is the same if it has not
  socket.Close();
  reader.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().IsClosed()) << got.error().Text();
}

TEST(UdpSocketTest, ClosedAndEmptySocketsFailAsClosed) {
  UdpSocket socket = BindLoopback();
  const Endpoint at = socket.LocalEndpoint();
  socket.Close();
  // A second Close returns at once, because only the first Shut of the gate reports true.
  socket.Close();
  EXPECT_FALSE(socket.IsOpen());
  std::array<char, 16> buffer{};
  EXPECT_TRUE(socket.ReceiveFrom(buffer).error().IsClosed());
  EXPECT_TRUE(socket.SendTo("x", at).error().IsClosed());
  EXPECT_TRUE(socket.SetReadDeadline(std::nullopt).error().IsClosed());
  EXPECT_TRUE(socket.SetSendBufferBytes(65507).error().IsClosed());

  // A default-built socket has no Impl at all, so UdpSocket's own check reports closed.
  UdpSocket empty;
  EXPECT_FALSE(empty.IsOpen());
  EXPECT_TRUE(empty.ReceiveFrom(buffer).error().IsClosed());

  UdpSocket moved = BindLoopback();
  // The move hands the Impl over; the target works as the source did.
  UdpSocket target = std::move(moved);
  EXPECT_TRUE(target.IsOpen());
  EXPECT_TRUE(target.SetSendBufferBytes(65507)) << "the send buffer size the exchange server asks for";
  EXPECT_TRUE(target.SetReceiveBufferBytes(65507));
}

}  // namespace
}  // namespace brivel::net
