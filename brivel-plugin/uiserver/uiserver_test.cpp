// The exchange server over real UDP on the loopback interface, with a
// stand-in for the sender-account lookup where the test needs one.
#include "brivel-plugin/uiserver/uiserver.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "common/base/base64.h"
#include "common/base/gzip.h"
#include "common/base/json.h"
#include "common/logger/test_support.h"

namespace brivel::plugin {
namespace {

using namespace std::chrono_literals;

TEST(ParsePollRequest, SplitsOrDrops) {
  using exchange::Mode;
  struct Case {
    std::string datagram;
    bool served;
    Mode mode;
    std::string user;
    std::size_t events;
  };
  const Case cases[] = {
      {"/events/bob\n[]", true, Mode::kNewOnly, "bob", 0},
      {"/eventList/HOST\\ann\n[]", true, Mode::kList, "HOST\\ann", 0},
      {"/eventList/\n[]", true, Mode::kList, "", 0},
      {"/eventList/ spaced name \nnull", true, Mode::kList, " spaced name ", 0},
      {"/eventList/u\n[{\"Name\":\"MessageRC\",\"Parameters\":{\"RC\":\"Yes\"}}]", true, Mode::kList, "u", 1},
      {"/eventList/u[]", false, {}, {}, 0},     // no line feed
      {"/eventlist/u\n[]", false, {}, {}, 0},   // prefixes are exact
      {"/event/u\n[]", false, {}, {}, 0},
      {"/events\n[]", false, {}, {}, 0},
      {"/eventList/u\n", false, {}, {}, 0},      // empty body
      {"/eventList/u\n{}", false, {}, {}, 0},    // not an array
      {"/eventList/u\n[1]", false, {}, {}, 0},
      {"/eventList/u\n[{]", false, {}, {}, 0},
      // After the array white space may follow, nothing else.
      {"/eventList/u\n[] \r\n\t", true, Mode::kList, "u", 0},
      {"/eventList/u\n[]x", false, {}, {}, 0},
      {"/eventList/u\n[][]", false, {}, {}, 0},
      {"/eventList/u\nnull,", false, {}, {}, 0},
      {std::string("/eventList/u\n[]\0", 16), false, {}, {}, 0},
  };
  for (const Case& c : cases) {
    const auto request = ParsePollRequest(c.datagram);
    ASSERT_EQ(request.has_value(), c.served) << c.datagram;
    if (!request) continue;
    EXPECT_EQ(request->mode, c.mode) << c.datagram;
    EXPECT_EQ(request->user, c.user) << c.datagram;
    EXPECT_EQ(request->events.size(), c.events) << c.datagram;
  }
}

model::UIEvent Noise(int i) {
  // Text that gzip cannot shrink much, so that a few hundred events
  // overflow a small limit.
  std::string text;
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(i);
  for (int k = 0; k < 60; ++k) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    text += static_cast<char>('a' + x % 26);
  }
  return model::UIEvent{"message", i, false, std::nullopt, model::StringMap{{"text", text}}};
}

TEST(EncodeReply, LeavesOutTheOldestEventsUntilTheReplyFits) {
  model::UIMessage message;
  for (int i = 0; i < 400; ++i) message.Events.push_back(Noise(i));
  message.EndpointID = "ep";
  const std::size_t limit = 4000;
  auto reply = EncodeReply(message, limit);
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_LE(reply->bytes.size(), limit);
  ASSERT_GT(reply->leftOut, 0u);
  auto decoded = base::json::Read<model::UIMessage>(*base::GzipDecompress(reply->bytes));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->Events.size(), 400 - reply->leftOut);
  EXPECT_EQ(decoded->Events.back(), message.Events.back());
  EXPECT_EQ(decoded->Events.front(), message.Events[reply->leftOut]);
  // One more event would not have fitted.
  model::UIMessage bigger = message;
  bigger.Events.erase(bigger.Events.begin(), bigger.Events.begin() + static_cast<long>(reply->leftOut) - 1);
  EXPECT_GT(EncodeReply(bigger, 1 << 30)->bytes.size(), limit);

  // A reply that fits is left whole.
  message.Events.resize(3);
  reply = EncodeReply(message, limit);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->leftOut, 0u);
}

// "ep|a*,b": the reply's endpoint, then its events' ids, * marking those
// new to the user.
std::string Shown(const PollReplies::Reply& reply) {
  auto json = base::GzipDecompress(reply.encoded->bytes);
  if (!json) return "not gzip";
  auto message = base::json::Read<model::UIMessage>(*json);
  if (!message) return "not a reply";
  std::string text = message->EndpointID + "|";
  for (const model::UIEvent& event : message->Events) {
    if (text.back() != '|') text += ",";
    text += *event.FindParameter("id") + (event.IsNew ? "*" : "");
  }
  return text;
}

// A reply is given again (the same bytes, not built) only while it is the
// one the queue and the configuration would give now.
TEST(PollReplies, AReplyIsGivenAgainOnlyWhileItIsCurrent) {
  using exchange::Mode;
  auto time = std::make_shared<base::FixedTimeSource>(base::TimePoint(std::chrono::seconds(1700000000)));
  std::shared_ptr<MessageQueue> queue = CreateMessageQueue(60, 0, time, "", logger::Log());
  const auto message = [](std::string id) {
    return model::UIEvent{.Name = "message", .Parameters = model::StringMap{{"id", std::move(id)}}};
  };
  std::optional<AgentCoreConfig> core;
  core.emplace();
  core->EndpointID = "ep";
  PollReplies replies(queue, core);
  const auto poll = [&](Mode mode, const std::string& user) {
    auto reply = replies.For(mode, user);
    EXPECT_TRUE(reply) << reply.error().Text();
    return reply ? *reply : PollReplies::Reply{};
  };

  ASSERT_TRUE(queue->EnQueue(message("a")));
  EXPECT_EQ(Shown(poll(Mode::kList, "ann")), "ep|a*");
  const auto seen = poll(Mode::kList, "ann");
  EXPECT_EQ(Shown(seen), "ep|a");
  EXPECT_EQ(poll(Mode::kList, "ann").encoded, seen.encoded);
  // Each user and kind of poll has its own.
  EXPECT_EQ(Shown(poll(Mode::kList, "bob")), "ep|a*");
  EXPECT_EQ(Shown(poll(Mode::kNewOnly, "cy")), "ep|a*");
  EXPECT_EQ(Shown(poll(Mode::kNewOnly, "cy")), "ep|");
  EXPECT_EQ(poll(Mode::kList, "ann").encoded, seen.encoded);

  core->EndpointID = "ep-2";
  EXPECT_EQ(Shown(poll(Mode::kList, "ann")), "ep-2|a");
  time->Advance(std::chrono::seconds(30));
  ASSERT_TRUE(queue->EnQueue(message("b")));
  EXPECT_EQ(Shown(poll(Mode::kList, "ann")), "ep-2|a,b*");
  EXPECT_EQ(Shown(poll(Mode::kList, "ann")), "ep-2|a,b");
  // a's last second passes with no call to the queue at all.
  time->Advance(std::chrono::seconds(31));
  EXPECT_EQ(Shown(poll(Mode::kList, "ann")), "ep-2|b");
  queue->DeleteMessage("b");
  EXPECT_EQ(Shown(poll(Mode::kList, "ann")), "ep-2|");
}

TEST(SameAccount, IgnoresAsciiCaseOnly) {
  EXPECT_TRUE(SameAccount("HOST\\Ann", "host\\ANN"));
  EXPECT_FALSE(SameAccount("HOST\\Ann", "HOST\\Anne"));
  EXPECT_FALSE(SameAccount("HOST\\Ann", ""));
}

// A free loopback port, found by letting the system pick one.
std::uint16_t FreePort() {
  auto probe = net::UdpSocket::Bind(net::Endpoint::Loopback(0));
  EXPECT_TRUE(probe);
  return probe ? probe->LocalEndpoint().port : 0;
}

class ExchangeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& log = capture_.Started();
    ASSERT_TRUE(log) << log.error().Text();
    log_ = *log;
    queue_ = CreateMessageQueue(600, 0, std::make_shared<base::DefaultTimeSource>(), "", log_);
    options_.port = FreePort();
    options_.readTimeout = 100ms;
    options_.retryWait = 100ms;
    // No table to read: every sender is served, as where the system has none.
    options_.portOwners = NoOwnerTable("no owner table in this test");
    agentCore_.emplace();
    agentCore_->EndpointID = "endpoint-1";
  }
  void TearDown() override { Stop(); }

  void Start() {
    thread_ = std::thread([this] { ServerStart(queue_, events_, flag_, log_, agentCore_, options_); });
  }
  void Stop() {
    flag_.Set();
    if (thread_.joinable()) thread_.join();
  }

  // Sends one datagram from `client` and waits for the reply, decoded.
  std::optional<model::UIMessage> Poll(std::string_view datagram, std::chrono::milliseconds wait = 3s) {
    EXPECT_TRUE(client_.SendTo(datagram, net::Endpoint::Loopback(options_.port)));
    EXPECT_TRUE(client_.SetReadDeadline(net::DeadlineAfter(wait)));
    std::array<char, 65536> buffer{};
    auto got = client_.ReceiveFrom(buffer);
    if (!got) return std::nullopt;
    auto json = base::GzipDecompress(std::string_view(buffer.data(), got->size));
    EXPECT_TRUE(json);
    if (!json) return std::nullopt;
    raw_ = *json;
    auto message = base::json::Read<model::UIMessage>(*json);
    EXPECT_TRUE(message);
    return message ? std::optional(*message) : std::nullopt;
  }
  // Polls until the server answers (it may still be opening its socket).
  // On a busy machine an attempt may be answered after its wait ran out:
  // the replies to the attempts still in flight are read and dropped here,
  // or the next Poll would take one of them for its own.
  std::optional<model::UIMessage> PollWhenUp(std::string_view datagram) {
    for (int i = 0; i < 50; ++i) {
      auto reply = Poll(datagram, 100ms);
      if (!reply) continue;
      std::array<char, 65536> late{};
      while (i > 0 && client_.SetReadDeadline(net::DeadlineAfter(500ms)) && client_.ReceiveFrom(late)) {
      }
      return reply;
    }
    return std::nullopt;
  }

  [[nodiscard]] std::size_t Count(std::string_view text) const { return capture_.Count(text); }

  logger::testing::LogCapture capture_{logger::LogLevel::kTrace};
  logger::Log log_;
  std::shared_ptr<MessageQueue> queue_;
  EventQueue events_ = base::MakeChannel<std::string>(10000);
  Flag flag_;
  ExchangeServerOptions options_;
  std::optional<AgentCoreConfig> agentCore_;
  net::UdpSocket client_ = *net::UdpSocket::Bind(net::Endpoint::Loopback(0));
  std::thread thread_;
  std::atomic<std::int64_t> clockSeconds_{0};  // for tests that set options_.clock to it
  std::string raw_;
};

TEST_F(ExchangeServerTest, AnswersPollsAndPassesEventsOn) {
  Start();
  auto reply = PollWhenUp("/events/bob\n[]");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->Events.empty());
  EXPECT_EQ(raw_, R"({"Events":null,"EndpointID":"endpoint-1","HelpDeskChatAuth":""})");
  EXPECT_EQ(events_->Size(), 0u) << "an empty array is not passed on";

  ASSERT_TRUE(queue_->EnQueue(queue_->NewEventWithTime("close")));
  reply = Poll("/eventList/\n[]");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->Events.size(), 1u);
  EXPECT_TRUE(reply->Events[0].IsNew);
  EXPECT_EQ(reply->Events[0].Name, "close");
  EXPECT_TRUE(Poll("/events/\n[]")->Events.empty()) << "the empty user name has been served it";
  EXPECT_EQ(Poll("/events/bob\n[]")->Events.size(), 1u);

  const std::string body =
      R"([{"Name":"MessageRC","Date":5,"IsNew":false,"Replies":null,"Parameters":{"MessageId":"m","RC":"Yes","UserName":"bob"}}])";
  ASSERT_TRUE(Poll("/eventList/bob\n" + body));
  EXPECT_EQ(events_->TryReceive(), body);
  EXPECT_FALSE(events_->TryReceive()) << "passed on exactly once";
}

TEST_F(ExchangeServerTest, DropsWhatIsNotARequest) {
  Start();
  ASSERT_TRUE(PollWhenUp("/events/x\n[]"));
  const std::string rc = R"([{"Name":"MessageRC","Parameters":{"MessageId":"m","RC":"Yes","UserName":"x"}}])";
  for (const std::string& datagram :
       std::vector<std::string>{"/events/x[]", "/other/x\n[]", "/events/x\n", "/events/x\nnot json",
                                std::string("/events/x\n") + std::string(20000, '['), "/events/x\n" + rc + " tail",
                                "/eventList/x\n" + rc + rc}) {
    EXPECT_FALSE(Poll(datagram, 300ms)) << datagram.substr(0, 40);
  }
  EXPECT_EQ(events_->Size(), 0u);
  EXPECT_TRUE(Poll("/events/x\n[]")) << "still serving";
}

TEST_F(ExchangeServerTest, StopsSoonAfterTheFlagIsSet) {
  Start();
  ASSERT_TRUE(PollWhenUp("/events/x\n[]"));
  const auto started = std::chrono::steady_clock::now();
  Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(Count("main context has been cancelled. Stopping uiServer"), 1u);
}

TEST_F(ExchangeServerTest, RetriesUntilThePortIsFree) {
  auto holder = net::UdpSocket::Bind(net::Endpoint::Loopback(options_.port));
  ASSERT_TRUE(holder);
  Start();
  for (int i = 0; i < 100 && Count("UdpListenFailed") < 2; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_GE(Count("UdpListenFailed"), 2u);
  holder->Close();
  EXPECT_TRUE(PollWhenUp("/events/x\n[]"));
}

TEST_F(ExchangeServerTest, ARequestNamingAnotherAccountIsDropped) {
  options_.portOwners = EachPort([](std::uint16_t) -> base::Result<std::string> { return std::string("HOST\\ann"); });
  Start();
  ASSERT_TRUE(PollWhenUp("/eventList/host\\ANN\n[]"));
  const std::string reply = R"([{"Name":"MessageRC","Parameters":{"MessageId":"m","RC":"x","UserName":"HOST\\bob"}}])";
  EXPECT_FALSE(Poll("/eventList/HOST\\bob\n" + reply, 300ms));
  EXPECT_FALSE(Poll("/events/HOST\\bob\n[]", 300ms));
  EXPECT_EQ(events_->Size(), 0u) << "nothing is done in another user's name";
  EXPECT_EQ(Count("dropped a request from port"), 1u) << "one line per name and account a minute";
}

// A misconfigured tray polls once a second, each time from a new socket as
// trays do: one warning a minute, not one a poll.
TEST_F(ExchangeServerTest, ATrayNamingAnotherAccountIsLoggedOnceAMinute) {
  options_.portOwners = EachPort([](std::uint16_t) -> base::Result<std::string> { return std::string("HOST\\ann"); });
  options_.clock = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(clockSeconds_.load())); };
  Start();
  ASSERT_TRUE(PollWhenUp("/events/HOST\\ann\n[]"));
  // The account's own poll behind the other one comes back once the server
  // has read both.
  const auto exchange = [&](const std::string& claimed) {
    auto tray = net::UdpSocket::Bind(net::Endpoint::Loopback(0));
    ASSERT_TRUE(tray);
    const auto server = net::Endpoint::Loopback(options_.port);
    ASSERT_TRUE(tray->SendTo("/eventList/" + claimed + "\n[]", server));
    ASSERT_TRUE(tray->SendTo("/events/HOST\\ann\n[]", server));
    ASSERT_TRUE(tray->SetReadDeadline(net::DeadlineAfter(3s)));
    std::array<char, 65536> buffer{};
    ASSERT_TRUE(tray->ReceiveFrom(buffer));
  };
  for (int second = 0; second < 150; ++second) {
    clockSeconds_ = second;
    ASSERT_NO_FATAL_FAILURE(exchange("HOST\\bob"));
  }
  EXPECT_EQ(Count("dropped a request from port"), 3u) << "at 0, 60 and 120 seconds";
  exchange("HOST\\cy");
  EXPECT_EQ(Count("dropped a request from port"), 4u) << "another name claimed has its own minute";
}

// Only requests need their sender's account: the owner table is asked about
// the ports of requests, and not at all for a batch without one.
TEST_F(ExchangeServerTest, TheOwnerTableIsReadForRequestsOnly) {
  std::vector<std::vector<std::uint16_t>> asked;  // read after the server has stopped
  options_.portOwners = [&](const std::vector<std::uint16_t>& ports) -> base::Result<PortAccounts> {
    asked.push_back(ports);
    return base::Fail("no table");
  };
  Start();
  ASSERT_TRUE(PollWhenUp("/events/x\n[]"));
  auto noise = net::UdpSocket::Bind(net::Endpoint::Loopback(0));
  ASSERT_TRUE(noise);
  for (int round = 0; round < 3; ++round) {
    for (const char* bad : {"not a request", "/events/x\n[] tail"}) {
      ASSERT_TRUE(noise->SendTo(bad, net::Endpoint::Loopback(options_.port)));
    }
    ASSERT_TRUE(Poll("/events/x\n[]"));
  }
  Stop();
  ASSERT_FALSE(asked.empty());
  for (const auto& ports : asked) {
    EXPECT_FALSE(ports.empty());
    for (const std::uint16_t port : ports) EXPECT_EQ(port, client_.LocalEndpoint().port);
  }
}

// Datagrams that wait together are checked together: each against the
// owner of its own port.
TEST_F(ExchangeServerTest, EachDatagramOfABatchIsCheckedOnItsOwn) {
  std::map<std::uint16_t, std::string> owners{{client_.LocalEndpoint().port, "probe"}};
  std::vector<net::UdpSocket> senders;
  for (const char* owner : {"HOST\\ann", "HOST\\bob", "HOST\\ann", "HOST\\cy"}) {
    senders.push_back(*net::UdpSocket::Bind(net::Endpoint::Loopback(0)));
    owners[senders.back().LocalEndpoint().port] = owner;
  }
  std::mutex mu;  // guards owners, read on the server's thread
  options_.portOwners = EachPort([&](std::uint16_t port) -> base::Result<std::string> {
    std::lock_guard lock(mu);
    const auto it = owners.find(port);
    if (it == owners.end()) return base::Fail("unknown");
    return it->second;
  });
  Start();
  ASSERT_TRUE(PollWhenUp("/events/probe\n[]"));
  for (int round = 0; round < 3; ++round) {
    // All sent before any reply is read, so the server finds several waiting.
    for (auto& sender : senders) ASSERT_TRUE(sender.SendTo("/eventList/HOST\\ann\n[]", net::Endpoint::Loopback(options_.port)));
    std::vector<bool> answered;
    for (auto& sender : senders) {
      ASSERT_TRUE(sender.SetReadDeadline(net::DeadlineAfter(500ms)));
      std::array<char, 65536> buffer{};
      answered.push_back(sender.ReceiveFrom(buffer).has_value());
    }
    EXPECT_EQ(answered, (std::vector<bool>{true, false, true, false})) << "round " << round;
  }
}

// A sender the table does not identify is dropped, unless the setting for
// test set-ups allows it; where there is no table at all, it is served.
TEST_F(ExchangeServerTest, AnUnidentifiedSenderIsServedOnlyWithoutATableOrWhenAllowed) {
  struct Case {
    const char* name;
    PortOwnerLookup lookup;
    bool allow;
    bool served;
    const char* line;
  };
  const auto unlisted = EachPort([](std::uint16_t) -> base::Result<std::string> { return base::Fail("listed without a process"); });
  const Case cases[] = {
      {"not in the table", unlisted, false, false, "its sender is not identified (listed without a process)"},
      {"not in the table, allowed", unlisted, true, true, "serving user anyone as allowed"},
      {"no table", NoOwnerTable("no table here"), false, true, "not identified (no table here); serving user anyone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server of the case's own.
    options_.port = FreePort();
    options_.portOwners = c.lookup;
    options_.allowUnidentifiedSenders = c.allow;
    Flag flag;
    base::WaitGroup up;
    up.Add(1);
    options_.listening = [&up](const net::Endpoint&) { up.Done(); };
    std::thread server([&, options = options_] { ServerStart(queue_, events_, flag, log_, agentCore_, options); });
    up.Wait();
    const auto stopped = [&] {
      flag.Set();
      server.join();
    };
    const std::string own = R"([{"Name":"MessageRC","Parameters":{"MessageId":"m","RC":"Yes","UserName":"anyone"}}])";
    EXPECT_EQ(Poll("/eventList/anyone\n" + own, 1s).has_value(), c.served);
    EXPECT_EQ(Count(c.line), 1u);
    EXPECT_EQ(events_->TryReceive().has_value(), c.served) << "its own answer goes on with it";
    if (c.served) {
      // Served under the name it gives, and for that name only.
      const std::string foreign = R"([{"Name":"MessageRC","Parameters":{"MessageId":"m","RC":"Yes","UserName":"other"}}])";
      EXPECT_TRUE(Poll("/eventList/anyone\n" + foreign));
      EXPECT_FALSE(events_->TryReceive());
    }
    stopped();
  }
}

// Every answer in a request must be the polling user's own and small
// enough to keep; otherwise none of the request's events goes on, while the
// poll is still answered.
TEST_F(ExchangeServerTest, ARequestActsOnlyForItsOwnAccount) {
  options_.portOwners = EachPort([](std::uint16_t) -> base::Result<std::string> { return std::string("HOST\\ann"); });
  Start();
  ASSERT_TRUE(PollWhenUp("/eventList/HOST\\ann\n[]"));
  const auto rc = [](std::string parameters) {
    return R"({"Name":"MessageRC","Parameters":{"MessageId":"m","RC":"Yes")" + parameters + "}}";
  };
  const auto answer = [](std::string user, std::size_t bytes) {
    return R"({"Name":"MessageRC","Parameters":{"MessageId":"m","RC":")" + std::string(bytes, 'r') +
           R"(","UserName":")" + user + R"("}})";
  };
  const std::string ticket = R"({"Name":"Ticket","Parameters":{"Title":"Printer","AssignTo":"MSP"}})";
  struct Case {
    std::string events;
    bool passed;
  };
  const Case cases[] = {
      {rc(R"(,"UserName":"HOST\\ann")"), true},
      {rc(R"(,"UserName":"host\\ANN")"), true},
      {rc(R"(,"UserName":"HOST\\bob")"), false},
      {R"({"Name":"messagerc","Parameters":{"MessageId":"m","RC":"Yes","UserName":"HOST\\bob"}})", false},
      {rc(R"(,"UserName":"")"), false},
      {rc(""), false},
      {R"({"Name":"MessageRC","Parameters":null})", false},
      {rc(R"(,"UserName":"HOST\\ann")") + "," + ticket + "," + rc(R"(,"UserName":"HOST\\bob")"), false},
      {ticket, true},
      {answer(R"(HOST\\ann)", kMaxReplyTextBytes), true},
      {answer(R"(HOST\\ann)", kMaxReplyTextBytes + 1), false},
  };
  for (const Case& c : cases) {
    const std::string body = "[" + c.events + "]";
    EXPECT_TRUE(Poll("/eventList/HOST\\ann\n" + body)) << c.events.substr(0, 120);
    const auto passed = events_->TryReceive();
    EXPECT_EQ(passed.has_value(), c.passed) << c.events.substr(0, 120);
    if (passed) {
      EXPECT_EQ(*passed, body) << "passed on as received";
    }
  }
  EXPECT_EQ(Count("an answer in it names the user"), 1u) << "once a minute for the polling user";
  EXPECT_EQ(Count("and a text of 1025 bytes (at most 1024)"), 1u);
}

TEST_F(ExchangeServerTest, OnlyTheTasksOfTheTraysMenuGoOn) {
  std::atomic<bool> menuKnown{true};
  options_.configuredTasks = [&]() -> base::Result<std::vector<model::StringMap>> {
    if (!menuKnown) return base::Fail("no configuration");
    return std::vector<model::StringMap>{{{"TaskId", "42"}, {"Kind", "scan"}}, {}};
  };
  Start();
  ASSERT_TRUE(PollWhenUp("/eventList/u\n[]"));
  const std::string scan = R"({"Name":"Task","Parameters":{"Kind":"scan","TaskId":"42"}})";
  const std::string other = R"({"Name":"Task","Parameters":{"TaskId":"42"}})";
  const std::string bare = R"({"Name":"Task","Parameters":null})";
  const std::string own = R"({"Name":"MessageRC","Parameters":{"MessageId":"m","RC":"Yes","UserName":"u"}})";
  struct Case {
    std::string body;
    std::optional<std::string> passed;
  };
  const Case cases[] = {
      {"[" + scan + "]", "[" + scan + "]"},
      {"[" + bare + "]", "[" + bare + "]"},
      {"[" + other + "]", std::nullopt},
      {R"([{"Name":"TASK","Parameters":{"TaskId":"42"}}])", std::nullopt},
      // Written again without the task, in the tray's own form.
      {"[" + other + "," + own + "]",
       R"([{"Name":"MessageRC","Date":0,"IsNew":false,"Replies":null,"Parameters":{"MessageId":"m","RC":"Yes","UserName":"u"}}])"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Poll("/eventList/u\n" + c.body)) << c.body;
    EXPECT_EQ(events_->TryReceive(), c.passed) << c.body;
  }
  EXPECT_EQ(Count("the tray's menu offers no such task"), 1u) << "once a minute for the polling user";

  // Another user's request, so that its line is not held back by the first.
  menuKnown = false;
  EXPECT_TRUE(Poll("/eventList/v\n[" + scan + "]"));
  EXPECT_FALSE(events_->TryReceive()) << "with the menu unknown, no task goes on";
  EXPECT_EQ(Count("the tray's menu is unknown: no configuration"), 1u);
}

TEST_F(ExchangeServerTest, AnOversizeReplyKeepsTheNewestEvents) {
  // The server is up before the queue fills, so that the one poll below is
  // the only one it answers with the full queue.
  Start();
  ASSERT_TRUE(PollWhenUp("/eventList/u\n[]"));
  for (int i = 0; i < 3000; ++i) {
    auto event = Noise(i);
    event.Date = 0;
    ASSERT_TRUE(queue_->EnQueue(event));
  }
  auto reply = Poll("/eventList/u\n[]", 30s);
  ASSERT_TRUE(reply);
  EXPECT_GT(reply->Events.size(), 0u);
  EXPECT_LT(reply->Events.size(), 3000u);
  EXPECT_EQ(Count("UdpReplyTooLarge"), 1u);
}

TEST(ConfiguredTasks, AreTheTaskEntriesOfTheTraysMenu) {
  const auto source = [](std::string_view json) {
    return base::Base64Encode(*base::GzipCompress(json, 9));
  };
  auto tasks = ConfiguredTasks(source(R"({"Menu":[
      {"Title":"Scan","Action":"Task","Parameters":{"TaskId":"42"}},
      {"Title":"Site","Action":"OpenUrl","Parameters":{"URL":"https://example.com"}},
      {"Title":"More","Action":"Submenu","Menu":[{"Title":"Bare","Action":"Task"},
                                                  {"Title":"Case","Action":"task","Parameters":{"TaskId":"7"}}]}]})"));
  ASSERT_TRUE(tasks) << tasks.error().Text();
  EXPECT_EQ(*tasks, (std::vector<model::StringMap>{{{"TaskId", "42"}}, {}}));
  EXPECT_EQ(ConfiguredTasks("")->size(), 0u) << "no tray configuration, no task";
  EXPECT_FALSE(ConfiguredTasks("not base64!"));
  EXPECT_FALSE(ConfiguredTasks(source("{\"Menu\": 5}")));
}

#ifdef _WIN32
// The real lookup: this test program owns the client port, so its account
// is served and any other name is not.
TEST_F(ExchangeServerTest, TheSystemLookupFindsTheSendersAccount) {
  // Wine lists a socket with its program only once the program has used it.
  ASSERT_TRUE(client_.SendTo("x", client_.LocalEndpoint()));
  std::array<char, 16> drained{};
  ASSERT_TRUE(client_.ReceiveFrom(drained));
  auto owners = UdpPortOwnerAccounts({client_.LocalEndpoint().port});
  if (!owners) GTEST_SKIP() << "the UDP owner table is not available here: " << owners.error().Text();
  ASSERT_EQ(owners->size(), 1u);
  ASSERT_TRUE(owners->front()) << owners->front().error().Text();
  const std::string owner = *owners->front();
  options_.portOwners = UdpPortOwnerAccounts;
  Start();
  EXPECT_TRUE(PollWhenUp("/eventList/" + owner + "\n[]"));
  EXPECT_FALSE(Poll("/eventList/NOBODY\\nobody\n[]", 300ms));
  EXPECT_EQ(Count("dropped a request from port"), 1u);
}
#endif

}  // namespace
}  // namespace brivel::plugin
