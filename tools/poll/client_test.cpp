// brivel-poll against the plugin service's own exchange server, run on a
// thread of the test on a port of the system's choosing.
#include "tools/poll/client.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brivel-plugin/uiserver/uiserver.h"
#include "common/logger/test_support.h"
#include "tools/poll/cli.h"

namespace brivel::poll {
namespace {

using namespace std::chrono_literals;

// Queue keys are the messages' dates; a fixed key clock makes replies
// comparable as text.
constexpr std::int64_t kMessageDateMs = 1700000000000;
constexpr std::string_view kEndpointID = "endpoint-1";
// The reply to a user's first list poll: the one queued message, new to them.
constexpr std::string_view kFirstListReply =
    R"({"Events":[{"Name":"close","Date":1700000000000,"IsNew":true,"Replies":null,"Parameters":null}],)"
    R"("EndpointID":"endpoint-1","HelpDeskChatAuth":""})";
constexpr std::string_view kMessageRC =
    R"([{"Name":"MessageRC","Date":5,"IsNew":false,"Replies":null,"Parameters":{"MessageId":"m","RC":"Yes",)"
    R"("UserName":"HOST\\alice"}}])";

// The exchange server with one "close" message queued. `sender` is the
// account that owns every sending port, so that polls naming anyone else
// are dropped; empty: senders are unknown and every poll is served.
class Server {
 public:
  explicit Server(std::string sender = "") {
    const auto& started = capture_.Started();
    EXPECT_TRUE(started) << started.error().Text();
    log_ = capture_.Logger();
    plugin::MessageQueueSeams seams;
    seams.keyClock = [] { return kMessageDateMs; };
    queue_ = plugin::CreateMessageQueue(600, 0, std::make_shared<base::DefaultTimeSource>(), "", log_, seams);
    EXPECT_TRUE(queue_->EnQueue(model::UIEvent{.Name = std::string(model::kEventClose)}));
    agentCore_.emplace();
    agentCore_->EndpointID = kEndpointID;

    plugin::ExchangeServerOptions options;
    options.port = 0;
    options.readTimeout = 100ms;  // how soon it sees the stop flag
    // Without a sender, as where there is no owner table: every sender is served.
    options.portOwners = sender.empty() ? plugin::NoOwnerTable("no owner table in this test")
                                        : plugin::EachPort([sender](std::uint16_t) -> base::Result<std::string> {
                                            return sender;
                                          });
    auto bound = base::MakeChannel<net::Endpoint>(1);
    options.listening = [bound](const net::Endpoint& at) { (void)bound->TrySend(at); };
    thread_ = std::thread([this, options] { plugin::ServerStart(queue_, events_, flag_, log_, agentCore_, options); });
    const auto at = bound->ReceiveFor(10s);
    EXPECT_TRUE(at) << "the server did not start listening";
    if (at) at_ = *at;
  }
  ~Server() {
    flag_.Set();
    thread_.join();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  [[nodiscard]] net::Endpoint At() const { return at_; }
  [[nodiscard]] std::string Address() const { return at_.ToString(); }
  // The event array of the next request that carried events.
  [[nodiscard]] std::optional<std::string> HandedOn() { return events_->TryReceive(); }
  // Polls served for `user` while senders are unknown, as the server logs them.
  [[nodiscard]] std::size_t Served(const std::string& user) const {
    return capture_.Count("serving user " + user + "\n");
  }

 private:
  logger::testing::LogCapture capture_;
  logger::Log log_;
  std::shared_ptr<plugin::MessageQueue> queue_;
  plugin::EventQueue events_ = base::MakeChannel<std::string>(100);
  plugin::Flag flag_;
  std::optional<plugin::AgentCoreConfig> agentCore_;
  net::Endpoint at_;
  std::thread thread_;
};

// Answers every datagram with bytes that are not gzip, which the real
// server never does.
class Garbler {
 public:
  Garbler() {
    auto socket = net::UdpSocket::Bind(net::Endpoint::Loopback(0));
    EXPECT_TRUE(socket) << socket.error().Text();
    if (socket) socket_ = std::move(*socket);
    thread_ = std::thread([this] {
      std::array<char, exchange::kRequestLimitBytes> buffer{};
      while (auto got = socket_.ReceiveFrom(buffer)) (void)socket_.SendTo("not gzip", got->from);
    });
  }
  ~Garbler() {
    socket_.Close();  // wakes the receive
    thread_.join();
  }
  Garbler(const Garbler&) = delete;
  Garbler& operator=(const Garbler&) = delete;

  [[nodiscard]] net::Endpoint At() const { return socket_.LocalEndpoint(); }

 private:
  net::UdpSocket socket_;
  std::thread thread_;
};

TEST(ExchangeTest, OnePollAndItsReply) {
  Server server;
  auto request = exchange::EncodeRequest(exchange::Mode::kList, "HOST\\alice", kMessageRC);
  ASSERT_TRUE(request);
  auto reply = exchange::Exchange(server.At(), *request);
  ASSERT_TRUE(reply) << base::Format("%+v", reply.error());
  auto json = exchange::DecodeReply(*reply);
  ASSERT_TRUE(json) << json.error().Text();
  EXPECT_EQ(*json, kFirstListReply);
  EXPECT_EQ(server.HandedOn(), std::string(kMessageRC));
}

TEST(ExchangeTest, ARequestTheServerDropsTimesOut) {
  Server server;
  auto reply = exchange::Exchange(server.At(), "/eventList/HOST\\alice\n{}", 200ms);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().IsTimeout()) << base::Format("%+v", reply.error());
  EXPECT_TRUE(reply.error().requestSent);
}

TEST(LoadTest, PollsGoToTheUsersInTurnAndTheFiguresAddUp) {
  Server server;
  LoadOptions options;
  options.server = server.At();
  options.users = {"a", "b", "c"};
  options.count = 90;
  auto report = RunLoad(options);
  ASSERT_TRUE(report) << report.error().Text();
  EXPECT_EQ(report->sent, 90u);
  EXPECT_EQ(report->answered, 90u);
  EXPECT_EQ(report->timedOut + report->failed + report->badReplies, 0u) << report->firstProblem;
  for (const char* user : {"a", "b", "c"}) EXPECT_EQ(server.Served(user), 30u) << user;
  EXPECT_GT(report->pollsPerSecond, 0);
  EXPECT_LE(report->median, report->p99);
  EXPECT_LE(report->p99, report->slowest);
  EXPECT_GT(report->median.count(), 0);
}

TEST(LoadTest, TimeoutsAndBadRepliesAreCountedApart) {
  {
    // The server drops polls that name another account than the sender's.
    Server server("HOST\\ann");
    LoadOptions options;
    options.server = server.At();
    options.users = {"HOST\\ann", "HOST\\mallory"};
    options.count = 6;
    options.rate = 1000;  // paced: the schedule still holds all six
    options.timeout = 200ms;
    auto report = RunLoad(options);
    ASSERT_TRUE(report) << report.error().Text();
    EXPECT_EQ(report->sent, 6u);
    EXPECT_EQ(report->answered, 3u);
    EXPECT_EQ(report->timedOut, 3u);
    EXPECT_EQ(report->failed + report->badReplies, 0u) << report->firstProblem;

    const std::string text = FormatReport(*report, options);
    EXPECT_NE(text.find("polls: 6 sent, 3 answered, 3 timed out, 0 failed, 0 bad replies\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("asked for 1000 a second"), std::string::npos) << text;
    EXPECT_NE(text.find("round trip: median "), std::string::npos) << text;
  }

  Garbler garbler;
  LoadOptions options;
  options.server = garbler.At();
  options.users = {"HOST\\ann"};
  options.count = 3;
  auto report = RunLoad(options);
  ASSERT_TRUE(report) << report.error().Text();
  EXPECT_EQ(report->badReplies, 3u);
  EXPECT_EQ(report->answered + report->timedOut + report->failed, 0u);
  EXPECT_EQ(report->firstProblem.rfind("decompressing the reply", 0), 0u) << report->firstProblem;
}

TEST(LoadTest, OptionsThatCannotMakeAPoll) {
  LoadOptions options;
  options.count = 1;
  EXPECT_FALSE(RunLoad(options));  // no users
  options.users = {"a"};
  options.count = 0;
  EXPECT_FALSE(RunLoad(options));
  options.count = 1;
  options.users = {"a\nb"};
  auto bad = RunLoad(options);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("line feed"), std::string::npos) << bad.error().Text();
}

// Answers go in the polled user's own name, each user's for a load.
TEST(LoadTest, AnswersGoInEachUsersOwnName) {
  Server server;
  LoadOptions options;
  options.server = server.At();
  options.users = {"HOST\\a", "HOST\\b"};
  options.count = 2;
  options.answers = {{"m", "Yes"}};
  auto report = RunLoad(options);
  ASSERT_TRUE(report) << report.error().Text();
  ASSERT_EQ(report->answered, 2u) << report->firstProblem;
  std::set<std::string> handedOn;
  while (auto body = server.HandedOn()) handedOn.insert(*body);
  const auto answer = [](std::string_view user) {
    return R"([{"Name":"MessageRC","Date":0,"IsNew":false,"Replies":null,"Parameters":{"MessageId":"m","RC":"Yes",)"
           R"("UserName":")" + std::string(user) + R"("}}])";
  };
  EXPECT_EQ(handedOn, (std::set<std::string>{answer("HOST\\\\a"), answer("HOST\\\\b")}));
}

TEST(LoadTest, AnswersAreAddedToTheBody) {
  struct Case {
    std::string body;
    std::optional<std::string> with;
  };
  const std::string answer =
      R"({"Name":"MessageRC","Date":0,"IsNew":false,"Replies":null,"Parameters":{"MessageId":"7","RC":"Sure","UserName":"u"}})";
  const Case cases[] = {
      {"[]", "[" + answer + "]"},
      {"null", "[" + answer + "]"},
      {R"([{"Name":"Ticket"}])", R"([{"Name":"Ticket"},)" + answer + "]"},
      {"{}", std::nullopt},
      {"[", std::nullopt},
  };
  for (const Case& c : cases) {
    auto with = WithAnswers(c.body, {{"7", "Sure"}}, "u");
    EXPECT_EQ(with ? std::optional(*with) : std::nullopt, c.with) << c.body;
  }
}

TEST(LoadTest, Percentiles) {
  using std::chrono::nanoseconds;
  std::vector<nanoseconds> samples;
  for (int i = 1; i <= 200; ++i) samples.emplace_back(i);
  EXPECT_EQ(Percentile(samples, 50), nanoseconds(100));
  EXPECT_EQ(Percentile(samples, 99), nanoseconds(198));
  EXPECT_EQ(Percentile(samples, 100), nanoseconds(200));
  const std::vector<nanoseconds> one{nanoseconds(7)};
  EXPECT_EQ(Percentile(one, 50), nanoseconds(7));
  EXPECT_EQ(Percentile(one, 99), nanoseconds(7));
  EXPECT_EQ(Percentile({}, 99), nanoseconds(0));
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome Command(std::vector<std::string> args) {
  args.insert(args.begin(), "brivel-poll");
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunCommandLine(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(CommandLineTest, OnePollPrintsTheReply) {
  Server server;
  Outcome run = Command({"--address", server.Address(), "--user", "HOST\\alice"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, std::string(kFirstListReply) + "\n");
  EXPECT_EQ(run.err, "");

  // Served the message already, so a poll for new ones gets none.
  run = Command(
      {"-a", server.Address(), "-u", "HOST\\alice", "--new-only", "--body", std::string(kMessageRC), "--pretty"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "{\n  \"Events\": null,\n  \"EndpointID\": \"endpoint-1\",\n  \"HelpDeskChatAuth\": \"\"\n}\n");
  EXPECT_EQ(server.HandedOn(), std::string(kMessageRC));
}

TEST(CommandLineTest, AnAnswerInThePolledUsersName) {
  Server server;
  Outcome run = Command({"-a", server.Address(), "-u", "HOST\\alice", "--answer", "m=Yes=sure"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  const auto handedOn = server.HandedOn();
  ASSERT_TRUE(handedOn);
  EXPECT_NE(handedOn->find(R"("MessageId":"m","RC":"Yes=sure","UserName":"HOST\\alice")"), std::string::npos)
      << *handedOn;

  for (const char* bad : {"m", "=Yes"}) {
    run = Command({"-a", server.Address(), "-u", "HOST\\alice", "--answer", bad});
    EXPECT_EQ(run.status, kExitUsage) << bad;
    EXPECT_NE(run.err.find("--answer takes ID=TEXT"), std::string::npos) << run.err;
  }
}

TEST(CommandLineTest, UnansweredAndUnusablePolls) {
  Server server;
  // The server drops a body that is not an array; the tool says why it may have.
  Outcome run = Command({"-a", server.Address(), "-u", "alice", "--body", "{}", "--timeout-ms", "200"});
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_NE(run.err.find("warning: the body is not a JSON array"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("no reply from " + server.Address() + " within 200ms"), std::string::npos) << run.err;

  Garbler garbler;
  run = Command({"-a", garbler.At().ToString(), "-u", "alice"});
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_NE(run.err.find("bad reply of 8 bytes: decompressing the reply"), std::string::npos) << run.err;
}

TEST(CommandLineTest, UsageErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{}, "name the user to poll for with --user"},
      {{"-u", "a", "--address", "127.0.0.1"}, "missing port"},
      {{"-u", "a", "--address", "example.com:1"}, "invalid IPv4 address"},
      {{"-u", "a,b"}, "one poll takes one user"},
      {{"-u", "a", "-u", "b", "--user-count", "3", "-n", "1"}, "--user-count needs exactly one --user"},
      {{"-u", "a", "--rate", "-1"}, "--rate"},
      {{"-u", "a", "--frobnicate"}, "--frobnicate"},
      {{"-u", "a", "--body", "[]", "--body-file", "x"}, "excludes"},
      {{"-u", "a", "--body-file", "/nonexistent/body.json"}, "cannot open /nonexistent/body.json"},
  };
  for (const Case& c : cases) {
    Outcome run = Command(c.args);
    EXPECT_EQ(run.status, kExitUsage) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }

  Outcome help = Command({"--help"});
  EXPECT_EQ(help.status, kExitOk);
  for (const char* word : {"--user", "--count", "--rate", "--new-only", "--body", "Exit status", "127.0.0.1:49151"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
}

TEST(CommandLineTest, LoadPrintsItsFigures) {
  Server server;
  Outcome run = Command({"-a", server.Address(), "-u", "user", "--user-count", "4", "-n", "20", "-r", "2000"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_NE(run.out.find("polls: 20 sent, 20 answered, 0 timed out"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("polls a second sustained (asked for 2000 a second)"), std::string::npos) << run.out;
  for (const char* user : {"user1", "user2", "user3", "user4"}) EXPECT_EQ(server.Served(user), 5u) << user;

  run = Command({"-a", server.Address(), "-u", "user1", "--body", "{}", "-n", "2", "-t", "100"});
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_NE(run.out.find("0 answered, 2 timed out"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace brivel::poll
