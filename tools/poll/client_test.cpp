#include "tools/poll/client.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/poll/cli.h"

namespace brivel::poll {
namespace {

using namespace std::chrono_literals;

// A stand-in for the exchange server, with its rules for what it answers:
// it drops requests it cannot split or whose body is not a JSON array (or
// null), and requests for the user "mute"; it answers "garbled" with bytes
// that are not gzip; everyone else gets a reply that names them.
class Responder {
 public:
  Responder() {
    auto socket = net::UdpSocket::Bind(net::Endpoint::Loopback(0));
    EXPECT_TRUE(socket) << socket.error().Text();
    socket_ = std::move(*socket);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Responder() {
    socket_.Close();  // wakes the receive
    thread_.join();
  }

  [[nodiscard]] net::Endpoint At() const { return socket_.LocalEndpoint(); }
  [[nodiscard]] std::string Address() const { return At().ToString(); }
  [[nodiscard]] std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  [[nodiscard]] std::map<std::string, int> Users() const {
    std::lock_guard lock(mu_);
    return users_;
  }

 private:
  void Serve() {
    std::array<char, kRequestLimitBytes> buffer{};
    for (;;) {
      auto got = socket_.ReceiveFrom(buffer);
      if (!got) return;  // closed
      const std::string datagram(buffer.data(), got->size);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(datagram);
      }
      auto parts = ParseRequest(datagram);
      if (!parts) continue;
      const auto body = nlohmann::json::parse(parts->body, nullptr, false);
      if (body.is_discarded() || !(body.is_array() || body.is_null())) continue;
      const std::string user(parts->user);
      {
        std::lock_guard lock(mu_);
        ++users_[user];
      }
      if (user == "mute") continue;
      if (user == "garbled") {
        (void)socket_.SendTo("not gzip", got->from);
        continue;
      }
      const nlohmann::ordered_json reply = {
          {"Events", nullptr}, {"EndpointID", "ep-" + user}, {"HelpDeskChatAuth", ""}};
      auto bytes = EncodeReply(reply.dump());
      if (bytes) (void)socket_.SendTo(*bytes, got->from);
    }
  }

  net::UdpSocket socket_;
  std::thread thread_;
  mutable std::mutex mu_;  // guards requests_ and users_
  std::vector<std::string> requests_;
  std::map<std::string, int> users_;
};

TEST(ExchangeTest, OnePollAndItsReply) {
  Responder server;
  auto request = EncodeRequest(Mode::kList, "HOST\\alice");
  ASSERT_TRUE(request);
  auto reply = Exchange(server.At(), *request);
  ASSERT_TRUE(reply) << reply.error().Text();
  auto json = DecodeReply(*reply);
  ASSERT_TRUE(json) << json.error().Text();
  EXPECT_EQ(*json, R"({"Events":null,"EndpointID":"ep-HOST\\alice","HelpDeskChatAuth":""})");
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"/eventList/HOST\\alice\n[]"});
}

TEST(ExchangeTest, NoReplyIsATimeout) {
  Responder server;
  auto reply = Exchange(server.At(), "/eventList/mute\n[]", 200ms);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().IsTimeout()) << reply.error().Text();
}

TEST(LoadTest, PollsGoToTheUsersInTurnAndTheFiguresAddUp) {
  Responder server;
  LoadOptions options;
  options.server = server.At();
  options.users = {"a", "b", "c"};
  options.count = 90;
  auto report = RunLoad(options);
  ASSERT_TRUE(report) << report.error().Text();
  EXPECT_EQ(report->sent, 90u);
  EXPECT_EQ(report->answered, 90u);
  EXPECT_EQ(report->timedOut + report->failed + report->badReplies, 0u) << report->firstProblem;
  EXPECT_EQ(server.Users(), (std::map<std::string, int>{{"a", 30}, {"b", 30}, {"c", 30}}));
  EXPECT_GT(report->pollsPerSecond, 0);
  EXPECT_LE(report->median, report->p99);
  EXPECT_LE(report->p99, report->slowest);
  EXPECT_GT(report->median.count(), 0);
}

TEST(LoadTest, TimeoutsAndBadRepliesAreCountedApart) {
  Responder server;
  LoadOptions options;
  options.server = server.At();
  options.users = {"ok", "mute", "garbled"};
  options.count = 9;
  options.rate = 1000;  // paced: the schedule still holds all nine
  options.timeout = 200ms;
  auto report = RunLoad(options);
  ASSERT_TRUE(report) << report.error().Text();
  EXPECT_EQ(report->sent, 9u);
  EXPECT_EQ(report->answered, 3u);
  EXPECT_EQ(report->timedOut, 3u);
  EXPECT_EQ(report->badReplies, 3u);
  EXPECT_EQ(report->failed, 0u);
  EXPECT_EQ(report->firstProblem.rfind("decompressing the reply", 0), 0u) << report->firstProblem;

  const std::string text = FormatReport(*report, options);
  EXPECT_NE(text.find("polls: 9 sent, 3 answered, 3 timed out, 0 failed, 3 bad replies\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("asked for 1000 a second"), std::string::npos) << text;
  EXPECT_NE(text.find("round trip: median "), std::string::npos) << text;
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
  Responder server;
  Outcome run = Command({"--address", server.Address(), "--user", "HOST\\alice"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "{\"Events\":null,\"EndpointID\":\"ep-HOST\\\\alice\",\"HelpDeskChatAuth\":\"\"}\n");
  EXPECT_EQ(run.err, "");

  run = Command({"-a", server.Address(), "-u", "", "--new-only", "--body", "null", "--pretty"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "{\n  \"Events\": null,\n  \"EndpointID\": \"ep-\",\n  \"HelpDeskChatAuth\": \"\"\n}\n");
  EXPECT_EQ(server.Requests().back(), "/events/\nnull");
}

TEST(CommandLineTest, UnansweredAndUnusablePolls) {
  Responder server;
  // The server drops a body that is not an array; the tool says why it may have.
  Outcome run = Command({"-a", server.Address(), "-u", "alice", "--body", "{}", "--timeout-ms", "200"});
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_NE(run.err.find("warning: the body is not a JSON array"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("no reply from " + server.Address() + " within 200ms"), std::string::npos) << run.err;
  EXPECT_EQ(server.Requests().back(), "/eventList/alice\n{}");

  run = Command({"-a", server.Address(), "-u", "garbled"});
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
  Responder server;
  Outcome run = Command({"-a", server.Address(), "-u", "user", "--user-count", "4", "-n", "20", "-r", "2000"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_NE(run.out.find("polls: 20 sent, 20 answered, 0 timed out"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("polls a second sustained (asked for 2000 a second)"), std::string::npos) << run.out;
  EXPECT_EQ(server.Users(), (std::map<std::string, int>{{"user1", 5}, {"user2", 5}, {"user3", 5}, {"user4", 5}}));

  run = Command({"-a", server.Address(), "-u", "mute", "-n", "2", "-t", "100"});
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_NE(run.out.find("0 answered, 2 timed out"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace brivel::poll
