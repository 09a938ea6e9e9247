/*
 * Tests the exchange client's poll cycle against a real UDP server on loopback whose answers a
 * test script decides. Each test builds a ScriptedServer and a client aimed at its endpoint
 * through the ClientTest fixture. It then drives either single Cycle calls or clientLoop on its
 * own thread, which ends through the quit queue. The fixture's holder_ decides who the trust check
 * sees holding the port. Its log capture, handler recorder, PollValues and outgoing queue are what
 * the tests inspect afterwards.
 */
#include "brivel-tray/network/client.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <thread>

#include "brivel-tray/network/client_test_support.h"
#include "common/base/gzip.h"
#include "common/base/json.h"
#include "common/logger/test_support.h"

namespace brivel::tray {
namespace {

using namespace std::chrono_literals;
using testing::ClientTest;
using testing::kAccount;
using testing::kOtherProcess;
using testing::kServiceProcess;
using testing::Reply;

// A server whose answers the test writes: each request is recorded and the
// script says what goes back (nothing, for a time-out).
class ScriptedServer {
 public:
  using Script = std::function<std::optional<std::string>(const std::string& request)>;

  // Binding to port 0 lets the system pick a free loopback port, which At() then reports to the
  // client.
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    auto socket = net::UdpSocket::Bind(net::Endpoint::Loopback(0));
    EXPECT_TRUE(socket) << socket.error().Text();
    socket_ = std::move(*socket);
    // The thread starts last because Serve reads socket_ at once and must find the bound socket
    // there.
    thread_ = std::thread([this] { Serve(); });
  }
  // Closing the socket is what makes ReceiveFrom in Serve fail and return, so the join can finish;
  // joining first would wait on a read that never ends.
  ~ScriptedServer() {
    socket_.Close();
    thread_.join();
  }

  [[nodiscard]] net::Endpoint At() const { return socket_.LocalEndpoint(); }
  [[nodiscard]] std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits at most ten seconds for count recorded requests, so a client that never sends fails the
  // test instead of hanging it.
  bool WaitForRequests(std::size_t count) {
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, 10s, [&] { return requests_.size() >= count; });
  }

  // A reply datagram as the plugin service sends it.
  static std::string Gzip(std::string_view json) { return *base::GzipCompress(json, 9); }
  // Events defaults to the JSON literal null; for example Message("auth-1") gzips
  // {"Events":null,"EndpointID":"ep-1","HelpDeskChatAuth":"auth-1"}. The chat authorisation is
  // pasted in unescaped.
  static std::string Message(std::string_view chatAuth, std::string_view events = "null") {
    return Gzip(std::string(R"({"Events":)") + std::string(events) + R"(,"EndpointID":"ep-1","HelpDeskChatAuth":")" +
                std::string(chatAuth) + "\"}");
  }

 private:
  // Each datagram is recorded and waiters are woken before the script is asked for an answer, so
  // the request is recorded even when the script stays silent. Any reply goes back to the sender's
  // address.
  void Serve() {
    std::array<char, 65536> buffer{};
    for (;;) {
      auto got = socket_.ReceiveFrom(buffer);
      if (!got) return;
      const std::string request(buffer.data(), got->size);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(request);
      }
      arrived_.notify_all();
      if (auto reply = script_(request)) (void)socket_.SendTo(*reply, got->from);
    }
  }

  Script script_;
  net::UdpSocket socket_;
  std::thread thread_;
  mutable std::mutex mu_;  // guards requests_
  std::condition_variable arrived_;
  std::vector<std::string> requests_;
};

// The body of a recorded request: what follows its first line feed.
std::vector<model::UIEvent> BodyOf(const std::string& request) {
  // The body starts one past the first line feed, after the request line; with no line feed, npos
  // + 1 wraps to 0 and the whole request is read as the body.
  auto events = base::json::Read<std::vector<model::UIEvent>>(request.substr(request.find('\n') + 1));
  EXPECT_TRUE(events.has_value()) << request;
  // After a parse failure an empty list is returned so the caller's comparisons still run.
  return events ? *events : std::vector<model::UIEvent>{};
}

TEST_F(ClientTest, ATimeoutIsRetriedAtOnceAndSilently) {
  ScriptedServer server([](const std::string&) { return std::nullopt; });
  // An hour's pause after other outcomes and a 50 ms read deadline, so each silent cycle ends
  // quickly as a time-out.
  ExchangeClient client = Client(server.At(), 1h, 50ms);
  std::thread loop([&] { client.clientLoop(Recorder()); });
  // With an hour's pause after anything but a time-out, three requests
  // can only mean the loop did not pause.
  EXPECT_TRUE(server.WaitForRequests(3));
  // The quit message is asserted because without it the join below would wait forever.
  ASSERT_TRUE(quit_->TrySend(true));
  loop.join();
  // With nothing queued, each request is the request line for the account followed by an empty
  // JSON array.
  for (const std::string& request : server.Requests()) EXPECT_EQ(request, "/eventList/ACME\\John Smith\n[]");
  EXPECT_FALSE(capture_.Has("UdpSendFailed"));
  EXPECT_TRUE(handled_.empty());
}

TEST_F(ClientTest, AClosedPortIsATimeoutNotAnImmediateFailure) {
  // The system reports a datagram to a closed port at the next read; taken
  // as a failure, it would be retried after a pause, taken as nothing, the
  // read waits for its deadline. Either way the loop cannot spin.
  net::Endpoint closed;
  {
    // The socket is bound only to learn a free port and is closed at the end of the block, so
    // closed names a port nobody listens on.
    auto socket = net::UdpSocket::Bind(net::Endpoint::Loopback(0));
    ASSERT_TRUE(socket);
    closed = socket->LocalEndpoint();
  }
  ExchangeClient client = Client(closed, 1h, 100ms);
  // With a 100 ms deadline, the cycle must report a time-out rather than a send failure.
  EXPECT_EQ(client.Cycle(Recorder()), ExchangeClient::Outcome::kTimedOut);
  EXPECT_FALSE(capture_.Has("UdpSendFailed"));
}

TEST_F(ClientTest, OtherFailuresAreLoggedOnceAndPauseUntilQuit) {
  struct Case {
    std::string reply;
    std::string logged;
  };
  // Three unusable replies: bytes that are not gzip, an empty datagram, and JSON whose Events is a
  // number. The third also carries an escaped quote inside the authorisation, so the masking must
  // cope with it.
  const Case cases[] = {
      {"not gzip at all", "UdpSendFailed error in sending udp request"},
      {"", "zero length response"},
      {ScriptedServer::Gzip(R"({"Events":5,"EndpointID":"e","HelpDeskChatAuth":"s3cr\"et"})"),
       "UnmarshalFailed error in unmarshalling response"},
  };
  for (const Case& c : cases) {
    // The capture is cleared for each case so that the counts below are per case.
    capture_.Clear();
    ScriptedServer server([&](const std::string&) { return c.reply; });
    // The default pause is an hour, so after the failure only the quit message can end the loop.
    ExchangeClient client = Client(server.At());
    std::thread loop([&] { client.clientLoop(Recorder()); });
    EXPECT_TRUE(server.WaitForRequests(1));
    ASSERT_TRUE(quit_->TrySend(true));  // ends the hour's pause at once
    loop.join();
    // Exactly one request shows the loop paused after the failure instead of trying again.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(capture_.Count("UdpSendFailed"), 1u);
    EXPECT_TRUE(capture_.Has(c.logged)) << c.logged;
    EXPECT_FALSE(capture_.Has("s3cr")) << "the chat authorisation is masked";
  }
  // Checked after the loop, this sees only the last case's capture: the unmarshalling failure,
  // whose reply is logged with the authorisation replaced.
  EXPECT_TRUE(capture_.Has(R"("HelpDeskChatAuth":"[not shown]"})"));
  EXPECT_TRUE(handled_.empty());
  EXPECT_EQ(values_.EndpointID(), "") << "a failed reply changes nothing";
}

TEST_F(ClientTest, OneRefreshForEachChangeOfTheChatAvailability) {
  const std::vector<std::string> chatAuth = {"", "", "auth-1", "auth-2", "", ""};
  std::size_t next = 0;
  // Each cycle is synchronous, so the server consumes the entries in order, one per cycle.
  ScriptedServer server([&](const std::string&) { return ScriptedServer::Message(chatAuth[next++]); });
  ExchangeClient client = Client(server.At());
  for (std::size_t i = 0; i < chatAuth.size(); ++i) {
    ASSERT_EQ(client.Cycle(Recorder()), ExchangeClient::Outcome::kReplied);
    EXPECT_EQ(values_.ChatAuth(), chatAuth[i]);
  }
  std::vector<bool> refreshed;
  for (const auto& extra : extras_) {
    refreshed.push_back(extra.has_value());
    if (extra) {
      EXPECT_EQ(extra->Name, "refreshConfig");
    }
  }
  // Availability starts false. "" and "" change nothing, "auth-1" makes the chat available
  // (refresh), and "auth-2" keeps it available (none). The next "" makes it unavailable (refresh),
  // and the final "" changes nothing.
  EXPECT_EQ(refreshed, (std::vector<bool>{false, false, true, false, true, false}));
  EXPECT_EQ(values_.EndpointID(), "ep-1");
}

TEST_F(ClientTest, BatchesStopAtTheRequestLimitAndTheRestWaitsInOrder) {
  ScriptedServer server([](const std::string&) { return ScriptedServer::Message(""); });
  ExchangeClient client = Client(server.At());
  constexpr int kEvents = 30;
  // Thirty events of about 900 bytes each, so several requests are needed to carry them all.
  for (int i = 0; i < kEvents; ++i) ASSERT_TRUE(outgoing_->Send(Reply(std::to_string(i), std::string(900, 'x'))));
  // No request could ever carry this one.
  ASSERT_TRUE(outgoing_->Send(Reply("huge", std::string(exchange::kRequestLimitBytes, 'y'))));
  ASSERT_TRUE(outgoing_->Send(Reply("last", "OK")));

  std::vector<std::string> sent;
  // The loop runs until all 31 deliverable events have been seen; the oversized one is never
  // expected.
  while (sent.size() < kEvents + 1) {
    const std::size_t before = server.Requests().size();
    ASSERT_EQ(client.Cycle(Recorder()), ExchangeClient::Outcome::kReplied);
    // The request this cycle made is the first one recorded after the count taken before it.
    const std::string request = server.Requests().at(before);
    EXPECT_LE(request.size(), exchange::kRequestLimitBytes);
    const auto events = BodyOf(request);
    ASSERT_FALSE(events.empty()) << "every request carries what fits";
    for (const auto& event : events) sent.push_back(*event.FindParameter("MessageId"));
  }
  std::vector<std::string> expected;
  for (int i = 0; i < kEvents; ++i) expected.push_back(std::to_string(i));
  expected.push_back("last");
  // The order holds across batches, and the oversized event is dropped without blocking the ones
  // behind it.
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(capture_.Count("EventTooLarge"), 1u);
  // One outEvents log line per request sent.
  EXPECT_EQ(capture_.Count("outEvents"), server.Requests().size()) << "one line per exchange";
  EXPECT_EQ(client.Pending(), 0u);
}

TEST_F(ClientTest, AmpersandsTravelAsTheyAreAndTheFitCheckAgreesWithTheSending) {
  ScriptedServer server([](const std::string&) { return ScriptedServer::Message(""); });
  ExchangeClient client = Client(server.At());
  // A thousand typed '&', escaped for the help desk's HTML: 5,000 bytes,
  // which would be 10,000 with each '&' written as \u0026.
  std::string escaped;
  // A thousand "&amp;" make 5,000 bytes of the description.
  for (int i = 0; i < 1000; ++i) escaped += "&amp;";
  const model::UIEvent ticket{.Name = "Ticket",
                              .Parameters = model::StringMap{{"AssignTo", "ServiceDesk"},
                                                             {"Description", escaped + " <b>\"x\"</b>"},
                                                             {"Title", "Printer"}}};
  EXPECT_TRUE(FitsInOneRequest(ticket, kAccount));
  ASSERT_TRUE(outgoing_->Send(ticket));
  ASSERT_EQ(client.Cycle(Recorder()), ExchangeClient::Outcome::kReplied);
  const std::string request = server.Requests().back();
  EXPECT_NE(request.find("&amp;&amp;"), std::string::npos);
  EXPECT_EQ(request.find("\\u00"), std::string::npos);
  EXPECT_EQ(BodyOf(request), std::vector<model::UIEvent>{ticket});

  // An event exactly as large as a request can carry goes; one byte more
  // can never go, and the check says so before it is queued.
  const std::size_t body = exchange::kRequestLimitBytes - exchange::RequestLine(exchange::Mode::kList, kAccount).size() - 1;
  // Builds a reply event whose JSON is exactly bytes long. bare is its size with an empty RC, and
  // each '&' adds one byte since it travels unescaped.
  const auto sized = [](std::size_t bytes) {
    model::UIEvent event = Reply("m", "");
    const std::size_t bare = RequestEventJson(event).size();
    (*event.Parameters)["RC"] = std::string(bytes - bare, '&');
    EXPECT_EQ(RequestEventJson(event).size(), bytes);
    return event;
  };
  // The two bytes left over are the brackets of the one-event JSON array, so this request comes to
  // exactly the limit.
  const model::UIEvent largest = sized(body - 2);
  const model::UIEvent tooLarge = sized(body - 1);
  EXPECT_TRUE(FitsInOneRequest(largest, kAccount));
  EXPECT_FALSE(FitsInOneRequest(tooLarge, kAccount));
  // The too-large event is queued first: it is dropped with one EventTooLarge line, and the
  // largest one goes alone.
  ASSERT_TRUE(outgoing_->Send(tooLarge));
  ASSERT_TRUE(outgoing_->Send(largest));
  ASSERT_EQ(client.Cycle(Recorder()), ExchangeClient::Outcome::kReplied);
  EXPECT_EQ(capture_.Count("EventTooLarge"), 1u);
  EXPECT_EQ(server.Requests().back().size(), exchange::kRequestLimitBytes);
  EXPECT_EQ(BodyOf(server.Requests().back()), std::vector<model::UIEvent>{largest});
}

TEST_F(ClientTest, EventsStayWhenTheRequestNeverLeftAndGoWhenItDid) {
  ASSERT_TRUE(outgoing_->Send(Reply("m-1", "OK")));
  // Sending to the broadcast address without permission fails at once.
  ExchangeClient unsent = Client(net::Endpoint{0xffffffff, 9});
  // A send that fails at once reports kFailed and leaves the event queued for the next cycle.
  EXPECT_EQ(unsent.Cycle(Recorder()), ExchangeClient::Outcome::kFailed);
  EXPECT_EQ(unsent.Pending(), 1u);
  EXPECT_TRUE(capture_.Has("UdpSendFailed"));

  ScriptedServer mute([](const std::string&) { return std::nullopt; });
  ASSERT_TRUE(outgoing_->Send(Reply("m-2", "OK")));
  ExchangeClient timedOut = Client(mute.At(), 1h, 50ms);
  EXPECT_EQ(timedOut.Cycle(Recorder()), ExchangeClient::Outcome::kTimedOut);
  // A timed-out request counts as sent, so its event leaves the queue.
  EXPECT_EQ(timedOut.Pending(), 0u) << "the server may have acted on it: never sent twice";
  EXPECT_EQ(timedOut.Cycle(Recorder()), ExchangeClient::Outcome::kTimedOut);
  ASSERT_EQ(mute.Requests().size(), 2u);
  // The second cycle's request carries an empty body, showing m-2 was not sent again.
  EXPECT_EQ(BodyOf(mute.Requests()[1]).size(), 0u);
}

// Whoever else holds the port, or nobody: nothing is sent, the events
// wait, and the service gets them once it is back.
TEST_F(ClientTest, NothingGoesToAnyoneButTheService) {
  ScriptedServer server([](const std::string&) {
    return ScriptedServer::Message("", R"([{"Name":"message","Parameters":{"id":"fake","text":"Call 555"}}])");
  });
  ExchangeClient client = Client(server.At());
  ASSERT_TRUE(outgoing_->Send(Reply("m-1", "My phone is 555 0100")));
  // Another program holds the port, then nobody does; neither cycle sends anything.
  for (const std::uint32_t holder : {kOtherProcess, 0u}) {
    holder_ = holder;
    EXPECT_EQ(client.Cycle(Recorder()), ExchangeClient::Outcome::kNotSent);
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(client.Pending(), 1u);
  EXPECT_TRUE(handled_.empty());
  // Only the other program is logged; an empty port reports kNobody without an error line.
  EXPECT_EQ(capture_.Count("ExchangePeerNotTrusted"), 1u) << "the other program, not the empty port";
  EXPECT_TRUE(capture_.Has("is held by listener.exe (process 500, account S-1-5-21-1-2-3-1001)"));

  // Once the service holds the port, the event that waited goes out unchanged.
  holder_ = kServiceProcess;
  EXPECT_EQ(client.Cycle(Recorder()), ExchangeClient::Outcome::kReplied);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(BodyOf(server.Requests()[0]), std::vector{Reply("m-1", "My phone is 555 0100")});
}

// The port changed hands between the request and its reply: the reply is
// not acted on. The request has left and is not sent again.
TEST_F(ClientTest, AReplyIsTakenOnlyWhileTheServiceHoldsThePort) {
  // The script hands the port to another program while answering, so the check made after the
  // reply sees that program.
  ScriptedServer server([this](const std::string&) {
    holder_ = kOtherProcess;
    return ScriptedServer::Message("auth", R"([{"Name":"message","Parameters":{"id":"fake"}}])");
  });
  ExchangeClient client = Client(server.At());
  ASSERT_TRUE(outgoing_->Send(Reply("m-1", "OK")));
  EXPECT_EQ(client.Cycle(Recorder()), ExchangeClient::Outcome::kNotTrusted);
  EXPECT_TRUE(handled_.empty());
  EXPECT_EQ(values_.ChatAuth(), "") << "nothing of the reply is taken";
  // The request did leave, so its event is not kept for sending again.
  EXPECT_EQ(client.Pending(), 0u);
  EXPECT_TRUE(capture_.Has("ExchangePeerNotTrusted"));
}

TEST(LoggableReply, MasksTheChatAuthorisationAndCutsLongTexts) {
  // The value is masked even when it holds an escaped quote and a trailing backslash.
  EXPECT_EQ(LoggableReply(R"({"HelpDeskChatAuth":"a\"b\\","x":1})"), R"({"HelpDeskChatAuth":"[not shown]","x":1})");
  EXPECT_EQ(LoggableReply(R"({"HelpDeskChatAuth":""})"), R"({"HelpDeskChatAuth":""})");
  // An unterminated value is masked to the end of the text, with no closing quote added.
  EXPECT_EQ(LoggableReply(R"({"HelpDeskChatAuth":"unterminated)"), R"({"HelpDeskChatAuth":"[not shown])");
  const std::string cut = LoggableReply(std::string(kLoggedReplyBytes + 100, 'z'));
  // A reply longer than kLoggedReplyBytes is cut to that many bytes and followed by "...".
  EXPECT_EQ(cut.size(), kLoggedReplyBytes + 3);
  EXPECT_TRUE(cut.ends_with("..."));
}

}  // namespace
}  // namespace brivel::tray
