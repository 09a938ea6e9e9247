/*
 * Tests the exchange module from both ends: each request is encoded and parsed back, the datagrams
 * the server drops and the requests the encoder refuses are checked, and the reply's gzip header
 * and inflate limit are probed. Exchange itself runs against local sockets in the server's place.
 * One socket answers once from a thread and one never answers, so the failure's requestSent and
 * IsTimeout are seen on both sides of the send.
 */
#include "common/exchange/exchange.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

namespace brivel::exchange {
namespace {

// Each case must come back from ParseRequest exactly as it went into EncodeRequest: the empty
// user, spaces kept as sent, an empty body, and a body with its own line feeds, since only the
// first line feed splits.
TEST(RequestTest, SplitTheWayTheyWereMade) {
  struct Case {
    Mode mode;
    std::string user;
    std::string body;
    std::string datagram;
  };
  const Case cases[] = {
      {Mode::kList, "HOST\\alice", "[]", "/eventList/HOST\\alice\n[]"},
      {Mode::kNewOnly, "bob", "[]", "/events/bob\n[]"},
      {Mode::kList, "", "[]", "/eventList/\n[]"},  // the user with the empty name
      {Mode::kList, " spaced name ", "null", "/eventList/ spaced name \nnull"},
      {Mode::kNewOnly, "x", "[\n{\"Name\":\"MessageRC\"}\n]", "/events/x\n[\n{\"Name\":\"MessageRC\"}\n]"},
      {Mode::kNewOnly, "", "", "/events/\n"},
  };
  for (const Case& c : cases) {
    auto datagram = EncodeRequest(c.mode, c.user, c.body);
    ASSERT_TRUE(datagram) << c.datagram;
    EXPECT_EQ(*datagram, c.datagram);
    auto parts = ParseRequest(*datagram);
    ASSERT_TRUE(parts) << c.datagram;
    EXPECT_EQ(parts->mode, c.mode) << c.datagram;
    EXPECT_EQ(parts->user, c.user) << c.datagram;
    EXPECT_EQ(parts->body, c.body) << c.datagram;
  }
}

// Each datagram here lacks either a line feed or an exact prefix at its very start; "/eventList\n"
// fails because the prefix includes the trailing slash, and a leading line feed leaves an empty
// request line.
TEST(RequestTest, DatagramsTheServerDrops) {
  const std::string dropped[] = {
      "/eventList/alice[]",  // no line feed
      "",
      "/eventlist/alice\n[]",  // prefixes are case-sensitive
      "/event/alice\n[]",
      "/eventList\n[]",
      "/events\n[]",
      "eventList/alice\n[]",
      "\n/eventList/alice\n[]",
  };
  for (const std::string& datagram : dropped) {
    EXPECT_FALSE(ParseRequest(datagram)) << datagram;
  }
  // "x" has no line feed, and the error names that rather than the prefix.
  EXPECT_EQ(ParseRequest("x").error().Text(), "request without a line feed");
}

TEST(RequestTest, RequestsThatCannotBeMade) {
  // A line feed in the name would end the request line early, so the encoder refuses it.
  auto newline = EncodeRequest(Mode::kList, "alice\nbob", "[]");
  ASSERT_FALSE(newline);
  EXPECT_NE(newline.error().Text().find("line feed"), std::string::npos);

  // A tray fills a request up to the limit from the request line's size.
  for (const Mode mode : {Mode::kList, Mode::kNewOnly}) {
    const std::size_t room = kRequestLimitBytes - (RequestLine(mode, "HOST\\u").size() + 1);
    auto full = EncodeRequest(mode, "HOST\\u", std::string(room, ' '));
    ASSERT_TRUE(full) << full.error().Text();
    EXPECT_EQ(full->size(), kRequestLimitBytes);
    auto tooLong = EncodeRequest(mode, "HOST\\u", std::string(room + 1, ' '));
    ASSERT_FALSE(tooLong);
    EXPECT_NE(tooLong.error().Text().find("10001 bytes"), std::string::npos) << tooLong.error().Text();
  }
}

TEST(ReplyTest, BareGzipAtLevelNine) {
  const std::string json = R"({"Events":null,"EndpointID":"ep-1","HelpDeskChatAuth":""})";
  auto reply = EncodeReply(json);
  ASSERT_TRUE(reply);
  // Ten bytes is the fixed gzip header, so bytes 3 (the flags) and 8 (the extra flags) exist to be
  // checked.
  ASSERT_GE(reply->size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>((*reply)[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>((*reply)[1]), 0x8b);
  EXPECT_EQ((*reply)[3], 0) << "no file name or other optional header fields";
  EXPECT_EQ((*reply)[8], 2) << "the header's mark of the best compression";
  auto back = DecodeReply(*reply);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, json);

  auto empty = DecodeReply("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "zero length response");
  // Plain JSON is not a gzip stream; rfind at 0 checks that the error text starts with the prefix.
  auto plain = DecodeReply(json);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text().rfind("decompressing the reply: ", 0), 0u) << plain.error().Text();
}

// A datagram far below the size limit may still inflate beyond what a tray
// should hold.
TEST(ReplyTest, InflatesUpToTheLimitOnly) {
  // Sixteen MiB of spaces compresses to far below one datagram, so the datagram limit alone bounds
  // nothing here; exactly the limit inflates, and one byte more is refused.
  const std::string atLimit(kReplyInflatedLimitBytes, ' ');
  auto fits = EncodeReply(atLimit);
  ASSERT_TRUE(fits);
  ASSERT_LE(fits->size(), kReplyLimitBytes);
  auto back = DecodeReply(*fits);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->size(), kReplyInflatedLimitBytes);

  auto over = EncodeReply(atLimit + ' ');
  ASSERT_TRUE(over);
  ASSERT_LE(over->size(), kReplyLimitBytes);
  EXPECT_FALSE(DecodeReply(*over));
}

using namespace std::chrono_literals;

// Port 0 lets the system pick a free port; on failure the test is marked failed and a
// default-constructed socket is returned, so later asserts fail instead of the test stopping here.
net::UdpSocket Bound() {
  auto socket = net::UdpSocket::Bind(net::Endpoint::Loopback(0));
  EXPECT_TRUE(socket) << socket.error().Text();
  return socket ? std::move(*socket) : net::UdpSocket();
}

TEST(ExchangeTest, TheServersDatagramComesBackAsSent) {
  net::UdpSocket server = Bound();
  net::UdpSocket stranger = Bound();
  std::string request;
  // The thread takes the request once, then sends first from a second socket and only then from
  // the server; Exchange must skip the first datagram and return the second unchanged. The
  // deadline keeps the thread from waiting forever if no request comes.
  std::thread answer([&] {
    std::array<char, kRequestLimitBytes> buffer{};
    if (!server.SetReadDeadline(net::DeadlineAfter(5s))) return;
    auto got = server.ReceiveFrom(buffer);
    if (!got) return;
    request.assign(buffer.data(), got->size);
    // Same address, another port: not the server.
    (void)stranger.SendTo("from a stranger", got->from);
    (void)server.SendTo("the reply, left as it came", got->from);
  });
  auto reply = Exchange(server.LocalEndpoint(), "/events/u\n[]", 5s);
  answer.join();
  ASSERT_TRUE(reply) << base::Format("%+v", reply.error());
  EXPECT_EQ(*reply, "the reply, left as it came");
  EXPECT_EQ(request, "/events/u\n[]");
}

// Whether the request left decides whether the caller may send its events
// again, so both kinds of failure must say which they are.
TEST(ExchangeTest, FailuresSayWhetherTheRequestLeft) {
  // This socket never answers, so after 100 ms the request has left but no reply has come: a
  // timeout with requestSent true.
  net::UdpSocket silent = Bound();
  auto unanswered = Exchange(silent.LocalEndpoint(), "/events/u\n[]", 100ms);
  ASSERT_FALSE(unanswered);
  EXPECT_TRUE(unanswered.error().requestSent);
  EXPECT_TRUE(unanswered.error().IsTimeout());
  const std::string text = base::Format("%v", unanswered.error());
  EXPECT_EQ(text.rfind("no reply: ", 0), 0u) << text;
  std::array<char, kRequestLimitBytes> buffer{};
  // With the deadline already reached, the receive does not wait, so success shows the request
  // datagram was already there.
  ASSERT_TRUE(silent.SetReadDeadline(net::Clock::now()));
  EXPECT_TRUE(silent.ReceiveFrom(buffer)) << "the request did arrive";

  // A broadcast address without permission to broadcast: the send fails.
  auto refused = Exchange(net::Endpoint{0xffffffff, 9}, "/events/u\n[]", 100ms);
  // The send itself failed, so requestSent is false and the failure is not a timeout; "%+v" adds
  // the system's error text.
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().requestSent);
  EXPECT_FALSE(refused.error().IsTimeout());
  const std::string detail = base::Format("%+v", refused.error());
  EXPECT_EQ(detail.rfind("request not sent: ", 0), 0u) << detail;
  EXPECT_NE(detail.find("system error"), std::string::npos) << detail;
}

}  // namespace
}  // namespace brivel::exchange
