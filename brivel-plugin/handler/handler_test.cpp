// The request server, the agent client loop and the tray supervision, run
// over in-memory pipes with a fake tray deployment and a recording agent core.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "brivel-plugin/handler/agent_client.h"
#include "brivel-plugin/handler/request_server.h"
#include "brivel-plugin/handler/routes.h"
#include "brivel-plugin/handler/tray_supervisor.h"
#include "brivel-plugin/handler/worker.h"
#include "brivel-plugin/transaction.h"
#include "common/base/test_support.h"
#include "common/logger/test_support.h"
#include "common/protocol/memory_stream.h"

namespace brivel::plugin {
namespace {

using namespace std::chrono_literals;

// Loaded as the plugin's configuration in SetUp: the four plugin paths are the targets the tests
// serve, "/errors" comes back as the broker path of closeNotification, and "/data" is the path the
// client loop posts batches to.
constexpr std::string_view kConfig = R"({
  "pluginPath": {"shutdown": "/shutdown", "refreshConfig": "/refreshConfig",
                 "sendMessage": "/sendMessage", "closeNotification": "/closeNotification"},
  "agentPath": {"data": "/data"},
  "brokerPath": {"brokerErrorsPath": "/errors"},
  "logLevel": "debug"
})";

// One request as the agent core's side would send it.
struct Call {
  // Request target as sent, so a test can add a query such as "?x=1" and still reach the handler.
  std::string path;
  std::string body;
  // Added to the request in this order; several tests send "X-Request-Id" to check that it is
  // echoed and becomes the transaction ID.
  std::vector<std::pair<std::string, std::string>> headers;
};

// What the fake tray deployment was asked to do.
struct TrayRecord {
  // What the fake's configExists step reports; createConfig overwrites it with createMakesConfig,
  // so a test chooses whether the tray configuration exists before a step and after it.
  std::atomic<bool> configExists = false;
  std::atomic<bool> createMakesConfig = true;
  // Step counters. Tests that run several cases reset them between cases, except autorunRemoves in
  // the install-status test, which must stay zero throughout.
  std::atomic<int> starts = 0, autorunAdds = 0, autorunRemoves = 0, uninstalls = 0;
  // Returned unchanged by every install call, so each case sets the status the supervisor's
  // start-up check will see.
  InstallResult install{InstallStatus::kUpToDate, std::nullopt};
  // When set, the step runs it first: a step that throws.
  std::function<void()> createRaises, uninstallRaises;
};

// A deployment that records into `tray` and touches nothing.
TrayDeployment FakeDeployment(TrayRecord& tray) {
  // Every step captures `tray` by reference, so the record must outlive the deployment. The
  // fixture declares record_ before tray_, which means the supervisor is destroyed first.
  TrayDeployment deployment;
  deployment.install = [&tray] { return tray.install; };
  // The raise runs before the count, so an uninstall that throws leaves `uninstalls` unchanged.
  deployment.uninstall = [&tray]() -> base::Result<void> {
    if (tray.uninstallRaises) tray.uninstallRaises();
    ++tray.uninstalls;
    return {};
  };
  deployment.createConfig = [&tray]() -> base::Result<void> {
    if (tray.createRaises) tray.createRaises();
    // Only a createConfig that does not throw changes configExists; a throwing one leaves the
    // configuration as it was.
    tray.configExists = tray.createMakesConfig.load();
    return {};
  };
  deployment.configExists = [&tray] { return tray.configExists.load(); };
  deployment.addToAutorun = [&tray](const logger::Log&) { ++tray.autorunAdds; };
  deployment.removeFromAutorun = [&tray](const logger::Log&) { ++tray.autorunRemoves; };
  // Starts always succeed: an empty error list.
  deployment.start = [&tray] {
    ++tray.starts;
    return std::vector<base::Error>{};
  };
  return deployment;
}

// Builds one server and one client over shared reload and event channels, one message queue and
// one supervisor, so each test can observe the effects of one component through the others.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The capture starts before anything logs, so tests can search every line written during setup
    // and the test itself.
    const auto& log = log_.Started();
    ASSERT_TRUE(log) << log.error().Text();
    // Each test starts from the default transaction ID, so a test that checks it only sees what
    // its own requests set.
    SetPluginTransactionID(std::string(kDefaultTransactionID));

    base::testing::WriteFile(dir_ / "plugin.json", kConfig);
    auto loaded = LoadConfig(dir_.Text("plugin.json"));
    ASSERT_TRUE(loaded) << loaded.error().Text();
    config_ = *loaded;
    // The same queue is handed to the supervisor, the client and the server, so events queued by
    // one are visible to the others and to Current().
    queue_ = CreateMessageQueue(60, 0, std::make_shared<base::DefaultTimeSource>(), "", *log);
    tray_ = std::make_unique<TraySupervisor>(*log, FakeDeployment(record_), queue_);
    // A null dial means this client can never reach an agent core; tests that need one build
    // another client with a FakeAgent's dial. It is built before the server because the server
    // keeps its Stopped() channel.
    client_ = MakeClient(flag_, nullptr);
    // The server built here keeps the Stopped() channel of this first client_; a test that
    // replaces client_ does not change which channel a later reload checks.
    server_ = MakeServer(kRequestReadLimit);
  }

  // Every client built here shares the fixture's reload and event channels, queue and supervisor;
  // only the stop flag, the dial and the exchange limit vary.
  [[nodiscard]] std::unique_ptr<AgentClient> MakeClient(Flag& flag, PipeTransport::Dial dial,
                                                        std::chrono::milliseconds limit = kAgentExchangeLimit) {
    return std::make_unique<AgentClient>(logger::Get(), config_, std::move(dial), "plugin-to-agent", reload_,
                                         events_, queue_, *tray_, flag, limit);
  }

  // exitProcess only records the status in exits_, so a served shutdown does not end the test
  // binary.
  [[nodiscard]] std::unique_ptr<RequestServer> MakeServer(std::chrono::milliseconds readLimit) {
    return std::make_unique<RequestServer>(RequestServer::Parts{
        .config = config_,
        .log = logger::Get(),
        .flag = flag_,
        .wait = wait_,
        .queue = queue_,
        .reload = reload_,
        .clientStopped = client_->Stopped(),
        .tray = *tray_,
        .exitProcess = [this](int status) { exits_.push_back(status); },
        .requestReadLimit = readLimit,
    });
  }

  // Serves one request and returns the response the agent core would read.
  protocol::Response Serve(const Call& call) {
    // The whole request is written before the server reads it, on this same thread, so the
    // in-memory pipe must buffer it.
    auto [client, end] = protocol::MakePipePair();
    protocol::Request request;
    request.Path = call.path;
    for (const auto& [name, value] : call.headers) request.Headers.Add(name, value);
    request.Body = protocol::BytesBody(call.body);
    EXPECT_TRUE(protocol::SendRequest(*client, request));
    server_->handleRequest(*end);
    // Closing the server's end lets the client's read of the response reach end of stream.
    EXPECT_TRUE(end->Close());
    auto response = protocol::responseDeserializeRaw(*client);
    EXPECT_TRUE(response) << response.error().Text();
    // On a failed read this returns an empty Response, so the calling test goes on and fails on
    // its own checks.
    return response ? *response : protocol::Response{};
  }

  // A response without a body reads as empty. The body is read up to 1 << 20 bytes (1 MiB), and a
  // read failure yields a marker that no expectation matches.
  static std::string BodyOf(const protocol::Response& response) {
    if (!response.Body) return {};
    auto body = protocol::ReadAll(*response.Body, 1 << 20);
    return body ? *body : "<unreadable>";
  }

  // Events the queue would list for a caller named "probe".
  [[nodiscard]] std::vector<model::UIEvent> Current() { return queue_->BuildMessageList("probe"); }

  // Polls `done` for up to ten seconds.
  static bool WaitUntil(const std::function<bool()>& done) {
    // Polls every 5 ms. The check after the deadline also counts a condition that became true
    // during the last sleep.
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }

  base::testing::TempDir dir_;
  logger::testing::LogCapture log_;
  std::shared_ptr<const Config> config_;
  Flag flag_;
  GlobalWait wait_;
  // Capacity 1: at most one reload signal can wait, so a second send cannot go through until the
  // client loop takes the first.
  ReloadQueue reload_ = base::MakeChannel<ReloadSignal>(kReloadQueueCapacity);
  TrayEventQueue events_ = base::MakeChannel<std::string>(kTrayEventQueueCapacity);
  std::shared_ptr<MessageQueue> queue_;
  TrayRecord record_;
  std::unique_ptr<TraySupervisor> tray_;
  std::unique_ptr<AgentClient> client_;
  std::unique_ptr<RequestServer> server_;
  // Exit statuses the server asked for, in order.
  std::vector<int> exits_;
};

TEST_F(HandlerTest, SendMessageQueuesTheMessageWithItsReplyBookkeeping) {
  const std::string body = R"({"title": "Update", "icon": "info", "message": "Reboot <tonight>",
      "messageID": "m-1", "requiresReply": true, "replyOptions": ["Yes", "Later"],
      "expirationDate": "2999-01-01T00:00:00Z"})";
  // The X-Request-Id header should come back unchanged and should become the plugin's transaction
  // ID.
  const auto response = Serve({"/sendMessage", body, {{"X-Request-Id", "req-7"}}});
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(BodyOf(response), "SENT");
  EXPECT_EQ(response.Headers.GetKeyValue("Content-Type"), "text/json");
  EXPECT_EQ(response.Headers.GetKeyValue("X-Request-Id"), "req-7");
  // sendMessage responses carry neither a broker path nor a persist header, unlike
  // closeNotification.
  EXPECT_EQ(response.Headers.GetKeyValue("Dravelin-Plugin-Broker-Path"), "");
  EXPECT_EQ(response.Headers.GetKeyValue("Dravelin-Plugin-Persist-Data"), "");
  EXPECT_EQ(PluginTransactionID(), "req-7");
  EXPECT_EQ(record_.starts, 1) << "every routed request makes sure the tray runs";

  const auto events = Current();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Name, "message");
  // The reply options are joined with "~": ["Yes", "Later"] gives replyOptions2 = "Yes~Later". The
  // text keeps its angle brackets as sent.
  model::StringMap expected{{"text", "Reboot <tonight>"}, {"title", "Update"},   {"icon", "info"},
                            {"id", "m-1"},                {"requiresReply", "true"}, {"replyOptions2", "Yes~Later"}};
  auto parameters = events[0].Parameters.value_or(model::StringMap{});
  // ValidTo is dropped before comparing, so only the fields taken from the body are checked.
  parameters.erase("ValidTo");
  EXPECT_EQ(parameters, expected);
}

// Without a messageID, the id, requiresReply and replyOptions2 parameters are all absent, even
// though the body asks for a reply.
TEST_F(HandlerTest, SendMessageWithoutIdKeepsOnlyWhatIsShown) {
  const std::string body = R"({"title": "T", "icon": "i", "message": "M", "requiresReply": true,
      "replyOptions": ["A"], "expirationDate": "2999-01-01T00:00:00Z"})";
  EXPECT_EQ(Serve({"/sendMessage", body, {}}).Status, 200);
  const auto events = Current();
  ASSERT_EQ(events.size(), 1u);
  auto parameters = events[0].Parameters.value_or(model::StringMap{});
  parameters.erase("ValidTo");
  EXPECT_EQ(parameters, (model::StringMap{{"text", "M"}, {"title", "T"}, {"icon", "i"}}));
}

TEST_F(HandlerTest, DeleteIconWithdrawsTheMessage) {
  const std::string message = R"({"message": "M", "messageID": "gone", "expirationDate": "2999-01-01T00:00:00Z"})";
  ASSERT_EQ(Serve({"/sendMessage", message, {}}).Status, 200);
  ASSERT_EQ(Current().size(), 1u);
  // The "_DELETE_" icon removes the message whose messageID matches instead of queueing a new one.
  const auto deleted = Serve({"/sendMessage", R"({"icon": "_DELETE_", "messageID": "gone"})", {}});
  EXPECT_EQ(deleted.Status, 200);
  EXPECT_EQ(BodyOf(deleted), "SENT");
  EXPECT_TRUE(Current().empty());
  // Deleting what is not there is still done.
  EXPECT_EQ(BodyOf(Serve({"/sendMessage", R"({"icon": "_DELETE_", "messageID": "never"})", {}})), "SENT");
}

TEST_F(HandlerTest, UnreadableMessageBodiesAnswer500WithTheDecodersText) {
  // Empty, truncated, a JSON array instead of an object, and a title of the wrong type. None of
  // them may queue anything.
  for (const std::string body : {"", "{", "[1]", R"({"title": 5})"}) {
    const auto response = Serve({"/sendMessage", body, {{"X-Request-Id", "r"}}});
    EXPECT_EQ(response.Status, 500) << body;
    EXPECT_EQ(response.Headers.GetKeyValue("Content-Type"), "text/json") << body;
    EXPECT_EQ(response.Headers.GetKeyValue("X-Request-Id"), "r") << body;
    EXPECT_FALSE(BodyOf(response).empty()) << body;
  }
  EXPECT_TRUE(Current().empty());
}

// A body that goes on after its JSON value is refused like an unreadable
// one; white space after it is not "more".
TEST_F(HandlerTest, OnlyWhiteSpaceMayFollowTheMessage) {
  const std::string message = R"({"message": "M", "expirationDate": "2999-01-01T00:00:00Z"})";
  // The endings are non-space text, a second JSON value, a stray bracket, a newline then a comma,
  // and a single NUL byte.
  for (const std::string& rest : std::vector<std::string>{" x", R"({"message": "N"})", "]", "\n,", std::string(1, '\0')}) {
    const auto response = Serve({"/sendMessage", message + rest, {}});
    EXPECT_EQ(response.Status, 500) << rest;
    EXPECT_EQ(response.Headers.GetKeyValue("Content-Type"), "text/json") << rest;
    EXPECT_FALSE(BodyOf(response).empty()) << rest;
  }
  EXPECT_TRUE(Current().empty());
  // Spaces, CR, LF and tab after the value are accepted.
  EXPECT_EQ(Serve({"/sendMessage", message + " \r\n\t", {}}).Status, 200);
  EXPECT_EQ(Current().size(), 1u);
}

// An exception in a route is answered with that route's error, and the
// server serves the next request as usual.
TEST_F(HandlerTest, ARouteThatThrowsIsAnsweredAndServingGoesOn) {
  // One std::exception and one throw of a non-exception type; each goes to a different catch in
  // the route guard.
  const std::function<void()> raises[] = {[] { throw std::runtime_error("disk on fire"); }, [] { throw 7; }};
  for (const auto& raise : raises) {
    record_.uninstallRaises = raise;
    // The uninstall reason makes shutdown call the fake uninstall, which throws before it counts.
    const auto response = Serve({"/shutdown", "", {{"Agent-Shutdown-Reason", "Agent-Uninstall"}}});
    EXPECT_EQ(response.Status, 500);
    EXPECT_EQ(response.Headers.GetKeyValue("Content-Type"), "text/plain");
    // The error code must start with the guard's "internal error in shutdown: " text, whichever
    // type was thrown.
    EXPECT_EQ(response.Headers.GetKeyValue("Dravelin-Plugin-Error-Code").rfind("internal error in shutdown: ", 0), 0u)
        << response.Headers.GetKeyValue("Dravelin-Plugin-Error-Code");
  }
  EXPECT_TRUE(log_.Has("disk on fire"));
  // One log line per throw, both with the route exception ID.
  EXPECT_EQ(log_.Count(kRouteExceptionId), 2u);
  EXPECT_TRUE(exits_.empty()) << "a shutdown that failed does not end the process";

  const auto next = Serve({"/closeNotification", "", {}});
  EXPECT_EQ(next.Status, 200);
  EXPECT_EQ(BodyOf(next), "SENT");
}

TEST_F(HandlerTest, CloseNotificationCarriesTheErrorsBrokerPath) {
  // The body of closeNotification is not read.
  const auto response = Serve({"/closeNotification", "ignored", {{"X-Request-Id", "close-1"}}});
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(BodyOf(response), "SENT");
  EXPECT_EQ(response.Headers.GetKeyValue("Dravelin-Plugin-Broker-Path"), "/errors");
  EXPECT_EQ(response.Headers.GetKeyValue("Dravelin-Plugin-Persist-Data"), "false");
  EXPECT_EQ(response.Headers.GetKeyValue("X-Request-Id"), "close-1");
  const auto events = Current();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Name, "close");
}

// A target with no route answers 404 before the tray is started, so no start is recorded.
TEST_F(HandlerTest, UnknownPathAnswers404WithoutTheTrayCheck) {
  const auto response = Serve({"/nowhere", "", {}});
  EXPECT_EQ(response.Status, 404);
  EXPECT_EQ(response.Headers.GetKeyValue("Dravelin-Plugin-Error-Code"), "ErrInvalidPluginPath");
  EXPECT_EQ(response.Headers.GetKeyValue("Content-Type"), "text/plain");
  EXPECT_EQ(BodyOf(response), "ErrInvalidPluginPath");
  EXPECT_EQ(record_.starts, 0);
}

TEST_F(HandlerTest, SilentAndBrokenConnections) {
  // Closed before the first byte: nothing is written back.
  {
    // Closing before any byte gives the server end of stream, which it answers with nothing and
    // does not log as a failure.
    auto [client, end] = protocol::MakePipePair();
    ASSERT_TRUE(client->Close());
    server_->handleRequest(*end);
    EXPECT_FALSE(log_.Has("request failed"));
  }
  // A request that stops half-way is answered 500.
  {
    auto [client, end] = protocol::MakePipePair();
    // Headers that never end: the server waits until the 100 ms read limit of the replacement
    // server, then answers 500.
    ASSERT_TRUE(client->Write("POST /sendMessage HTTP/1.1\r\nContent-Length: 10\r\n"));
    server_ = MakeServer(100ms);
    server_->handleRequest(*end);
    (void)end->Close();
    auto response = protocol::responseDeserializeRaw(*client);
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->Status, 500);
    EXPECT_EQ(response->Headers.GetKeyValue("Dravelin-Plugin-Error-Code").rfind("ErrEventLogMsgListener ", 0), 0u);
  }
  // Neither connection reached a route, so the tray was never started.
  EXPECT_EQ(record_.starts, 0);
}

// A client that connects and never sends is dropped after the read limit,
// and the next connection is served.
TEST_F(HandlerTest, AConnectionThatNeverSpeaksIsDropped) {
  // The 200 ms read limit must pass before the server gives up; 150 ms is the lower bound checked,
  // to allow for timer slack.
  server_ = MakeServer(200ms);
  auto [silent, end] = protocol::MakePipePair();
  const auto started = std::chrono::steady_clock::now();
  server_->handleRequest(*end);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
  (void)end->Close();
  // A silent connection costs only itself; the next one is served as usual.
  EXPECT_EQ(Serve({"/closeNotification", "", {}}).Status, 200);
}

TEST_F(HandlerTest, ReloadAppliesTheNewFileOrKeepsTheOldOne) {
  auto response = Serve({"/refreshConfig", "", {}});
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(BodyOf(response), "RELOADED");
  EXPECT_EQ(response.Headers.GetKeyValue("X-Request-Id"), "");
  // Taking the signal here empties the capacity-1 channel for the second reload.
  EXPECT_TRUE(reload_->TryReceive()) << "the client loop gets its signal";

  const auto before = sConfig().Get();
  // An unreadable file: the reload fails, the configuration held by sConfig() stays the same
  // object, and no signal is sent.
  base::testing::WriteFile(dir_ / "plugin.json", R"({"agentPath": )");
  response = Serve({"/refreshConfig", "", {}});
  EXPECT_EQ(response.Status, 500);
  EXPECT_EQ(response.Headers.GetKeyValue("Content-Type"), "text/plain");
  EXPECT_FALSE(response.Headers.GetKeyValue("Dravelin-Plugin-Error-Code").empty());
  EXPECT_EQ(sConfig().Get(), before);
  EXPECT_FALSE(reload_->TryReceive());
}

// With a signal still pending and the client loop gone, nobody will ever
// take another: the reload answers instead of hanging the server.
TEST_F(HandlerTest, ReloadDoesNotWaitForAStoppedClientLoop) {
  // With the flag set first, startClient returns at once and closes its Stopped() channel.
  flag_.Set();
  client_->startClient();  // sees the stop at once and ends
  // This fills the capacity-1 reload channel, so the reload's own send cannot go through, and the
  // server must notice the stopped client instead of waiting.
  ASSERT_TRUE(reload_->TrySend(ReloadSignal{}));
  const auto response = Serve({"/refreshConfig", "", {}});
  EXPECT_EQ(response.Status, 500);
  EXPECT_NE(BodyOf(response).find("client loop has stopped"), std::string::npos);
}

TEST_F(HandlerTest, ShutdownStopsTheWorkersAndEndsTheProcess) {
  // Registered before the request, so the stop set by the shutdown route is seen here.
  const StopQueue stop = flag_.Register();
  const auto response = Serve({"/shutdown", "", {{"Agent-Shutdown-Reason", "Agent-Restart"}}});
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(BodyOf(response), "STOP NOW");
  EXPECT_TRUE(stop->TryReceive()) << "the stop flag was set";
  EXPECT_EQ(exits_, std::vector<int>{0});
  // The "Agent-Restart" reason does not uninstall the tray.
  EXPECT_EQ(record_.uninstalls, 0);

  // The uninstall reason removes the tray before the answer. A target with
  // a query reaches the handler but is not the shutdown path itself, so the
  // process goes on.
  exits_.clear();
  // The reason only contains "Agent-Uninstall" inside longer text, yet the tray is uninstalled.
  const auto queried = Serve({"/shutdown?x=1", "", {{"Agent-Shutdown-Reason", "for Agent-Uninstall now"}}});
  EXPECT_EQ(BodyOf(queried), "STOP NOW");
  EXPECT_EQ(record_.uninstalls, 1);
  EXPECT_TRUE(exits_.empty());
}

// The recording agent core: serves each dialled connection on its own
// thread, answers with `status`, and keeps the requests.
class FakeAgent {
 public:
  explicit FakeAgent(int status) : status_(status) {}
  // The thread list is swapped out under the lock and the threads are joined outside it, because
  // each Serve thread takes mu_ to record its request.
  ~FakeAgent() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  // The dial that reaches this agent core.
  PipeTransport::Dial Dial() {
    // The pipe name and timeout are ignored. Each dial starts a thread that serves the other end;
    // the shared_ptr keeps that end alive for as long as the thread runs.
    return [this](std::string_view, std::chrono::seconds) -> base::Result<Connection> {
      auto [ours, theirs] = protocol::MakePipePair();
      std::lock_guard lock(mu_);
      threads_.emplace_back([this, end = std::shared_ptr<protocol::Stream>(std::move(theirs))] { Serve(*end); });
      return std::move(ours);
    };
  }
  std::vector<protocol::Request> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::string> Bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }

 private:
  // Serves exactly one request per connection: it records it, answers with status_ and the body
  // "ok", then closes.
  void Serve(protocol::Stream& end) {
    protocol::serverHTTP server(end, end);
    auto request = server.ReceiveRequest();
    if (!request) return;
    // The body is read up to 1 MiB; an unreadable body is recorded as empty.
    std::string body = request->Body ? protocol::ReadAll(*request->Body, 1 << 20).value_or("") : "";
    {
      std::lock_guard lock(mu_);
      requests_.push_back(*request);
      bodies_.push_back(body);
    }
    protocol::Response response;
    response.Status = status_;
    response.Body = protocol::BytesBody("ok");
    (void)server.SendResponse(response);
    (void)end.Close();
  }

  // The status every response carries.
  int status_;
  std::mutex mu_;  // guards the three lists
  std::vector<protocol::Request> requests_;
  std::vector<std::string> bodies_;
  std::vector<std::thread> threads_;
};

TEST_F(HandlerTest, ClientLoopRecordsRepliesAndForwardsEachBatchOnce) {
  const std::string message = R"({"message": "M", "messageID": "m-1", "replyOptions": ["Yes", "No"],
      "expirationDate": "2999-01-01T00:00:00Z"})";
  ASSERT_EQ(Serve({"/sendMessage", message, {}}).Status, 200);

  FakeAgent agent(500);  // any status counts as delivered
  client_ = MakeClient(flag_, agent.Dial());
  std::thread client([this] { client_->startClient(); });
  // Two replies by different users to the same message, sent as one datagram's event array.
  const std::string batch =
      R"([{"Name":"MessageRC","Date":1,"IsNew":false,"Replies":null,"Parameters":{"MessageId":"m-1","RC":"Yes","UserName":"ann"}},)"
      R"({"Name":"MessageRC","Date":2,"IsNew":false,"Replies":null,"Parameters":{"MessageId":"m-1","RC":"No","UserName":"bob"}}])";
  ASSERT_TRUE(events_->Send(std::string(batch)));
  // An unparsable datagram is still forwarded verbatim as its own batch.
  ASSERT_TRUE(events_->Send(std::string("not json")));
  // The flag is only set once both batches reached the agent core; stopping earlier could drop
  // one.
  ASSERT_TRUE(WaitUntil([&] { return agent.Bodies().size() == 2; }));
  flag_.Set();
  client.join();

  // As the queue keeps them; each user is served their own only.
  const auto stored = queue_->Snapshot().MessageMap;
  ASSERT_EQ(stored.size(), 1u);
  // Replies are kept per user name, each user's latest answer.
  EXPECT_EQ(stored.begin()->second.Event.Replies, (model::StringMap{{"ann", "Yes"}, {"bob", "No"}}));

  ASSERT_EQ(agent.Bodies(), (std::vector<std::string>{batch, "not json"}));
  const protocol::Request first = agent.Requests()[0];
  EXPECT_EQ(first.Path, "/data");
  EXPECT_EQ(first.Headers.GetKeyValue("User-Agent"), "longRunningPlugin");
  // This broker path does not come from the loaded configuration.
  EXPECT_EQ(first.Headers.GetKeyValue("Dravelin-Plugin-Broker-Path"), "/brivel");
  EXPECT_EQ(first.Headers.GetKeyValue("Dravelin-Plugin-Persist-Data"), "true");
  // Each batch carries a fresh request ID of 36 characters.
  EXPECT_EQ(first.Headers.GetKeyValue("X-Request-Id").size(), 36u);
  // The loop closed its Stopped() channel on return.
  EXPECT_TRUE(client_->Stopped()->Closed());
}

TEST_F(HandlerTest, AStalledAgentCoreCostsOneBatchNotTheLoop) {
  // Holding the agent's ends keeps each connection open but silent, so the exchange can only end
  // through the 200 ms limit.
  std::vector<std::unique_ptr<protocol::Stream>> held;  // the agent side, never answering
  // The temporary client is destroyed at the end of this statement, after sendRequestToAgent has
  // returned.
  MakeClient(
      flag_,
      [&](std::string_view, std::chrono::seconds) -> base::Result<Connection> {
        auto [ours, theirs] = protocol::MakePipePair();
        held.push_back(std::move(theirs));
        return std::move(ours);
      },
      200ms)
      ->sendRequestToAgent("[]");
  // A failing dial is logged and the call returns.
  MakeClient(flag_, [](std::string_view, std::chrono::seconds) -> base::Result<Connection> {
    return base::Fail("no pipe");
  })->sendRequestToAgent("[]");
  EXPECT_TRUE(log_.Has("failed to get server response"));
  EXPECT_TRUE(log_.Has("error dialing pipe"));
}

// An exception at a worker's entry is logged with its error ID, and the
// worker goes on: here a reload whose configuration step throws, followed by
// a batch that must still reach the agent core.
TEST_F(HandlerTest, AnExceptionInTheClientLoopIsLoggedAndTheLoopGoesOn) {
  FakeAgent agent(200);
  client_ = MakeClient(flag_, agent.Dial());
  // The next reload's configuration step throws inside the client loop.
  record_.createRaises = [] { throw std::runtime_error("configuration step failed"); };
  {
    // No ASSERT in here: the worker is joined at the end of the block, so
    // the flag must be set whatever happens.
    WorkerThread worker(logger::Get(), "agent-client", [this] { client_->startClient(); });
    EXPECT_TRUE(reload_->Send(ReloadSignal{}));
    // The batch is only sent once the exception was logged, so it is known to come after it.
    const bool caught = WaitUntil([&] { return log_.Has(kWorkerExceptionId); });
    EXPECT_TRUE(caught);
    if (caught) {
      EXPECT_TRUE(events_->Send(std::string("[]")));
    }
    // `caught &&` skips a second ten-second wait when the first one already failed.
    EXPECT_TRUE(caught && WaitUntil([&] { return agent.Bodies().size() == 1; })) << "the batch after the exception";
    flag_.Set();
  }
  const auto lines = log_.With(std::string(kWorkerExceptionId));
  // Exactly one exception: the loop went on, and the batch did not raise another.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("agent-client stopped by an exception: configuration step failed"), std::string::npos)
      << lines[0];
  EXPECT_TRUE(client_->Stopped()->Closed());
}

TEST_F(HandlerTest, ReloadSignalFollowsTheTrayConfiguration) {
  struct Case {
    bool before, after;
    int starts, adds, removes;
  };
  std::size_t reloads = 0;
  // Each case gives whether the tray configuration exists before and after the reload's
  // configuration step, with the expected starts, autorun additions and removals. Appearing starts
  // the tray and adds autorun; disappearing removes autorun; staying does neither.
  for (const Case c : {Case{false, true, 1, 1, 0}, Case{true, false, 0, 0, 1}, Case{true, true, 0, 0, 0}}) {
    record_.configExists = c.before;
    record_.createMakesConfig = c.after;
    record_.starts = record_.autorunAdds = record_.autorunRemoves = 0;
    // A fresh Flag for each case, so the loop of one case is not stopped before it takes its
    // signal.
    Flag stop;
    const auto loop = MakeClient(stop, nullptr);
    std::thread client([&] { loop->startClient(); });
    ASSERT_TRUE(reload_->Send(ReloadSignal{}));
    ++reloads;
    // The log keeps lines from earlier cases, so this waits for the count to reach the number of
    // reloads sent so far.
    ASSERT_TRUE(WaitUntil([&] { return log_.Count("Config reloaded.") == reloads; }));
    stop.Set();
    client.join();
    EXPECT_EQ(record_.starts, c.starts) << c.before << c.after;
    EXPECT_EQ(record_.autorunAdds, c.adds) << c.before << c.after;
    EXPECT_EQ(record_.autorunRemoves, c.removes) << c.before << c.after;
  }
  // Each reload queued one "refreshConfig" for the trays.
  std::size_t refreshes = 0;
  for (const auto& e : Current()) refreshes += e.Name == "refreshConfig";
  // One refreshConfig per reload, whatever the configuration did.
  EXPECT_EQ(refreshes, 3u);
}

// The start-up check: the install status and whether the tray configuration
// just appeared decide whether the tray is started or only told to reload.
TEST_F(HandlerTest, InstallStatusDecidesWhatHappens) {
  struct Case {
    InstallResult result;
    // true means the configuration is missing before the check and createConfig makes it appear.
    bool startFlag;  // the configuration appeared with this check
    int starts;
    std::size_t refreshes;
  };
  // Up to date with no new configuration only queues a refresh; updated or installed start the
  // tray; a configuration that just appeared also starts an up-to-date tray and still queues its
  // refresh; a failed install does neither.
  const Case cases[] = {
      {{InstallStatus::kUpToDate, std::nullopt}, false, 0, 1},
      {{InstallStatus::kUpdated, std::nullopt}, false, 1, 0},
      {{InstallStatus::kInstalled, std::nullopt}, false, 1, 0},
      {{InstallStatus::kInstalled, std::nullopt}, true, 1, 0},
      {{InstallStatus::kUpToDate, std::nullopt}, true, 1, 1},
      {{InstallStatus::kFailed, base::Error("copy failed")}, true, 0, 0},
  };
  for (const Case& c : cases) {
    record_.install = c.result;
    record_.configExists = !c.startFlag;
    record_.createMakesConfig = true;
    record_.starts = 0;
    // A fresh queue for each case, so refresh counts do not add up across cases.
    const std::shared_ptr<MessageQueue> queue =
        CreateMessageQueue(60, 0, std::make_shared<base::DefaultTimeSource>(), "", logger::Get());
    // The supervisor is a temporary, and the whole check runs within this statement.
    TraySupervisor(logger::Get(), FakeDeployment(record_), queue).CheckBrivelTray();
    const std::string_view status = InstallStatusName(c.result.Code);
    EXPECT_EQ(record_.starts, c.starts) << status << c.startFlag;
    EXPECT_EQ(queue->BuildMessageList("x").size(), c.refreshes) << status;
    EXPECT_EQ(record_.autorunRemoves, 0) << "the configuration stayed";
  }
  EXPECT_TRUE(log_.Has("InstallBrivelTrayFailure failed to install brivel tray copy failed"));
}

TEST(SerializedTrayStart, TwoStartsNeverOverlap) {
  // `inside` counts callers in the wrapped start at this moment; `most` keeps the highest count
  // seen.
  std::atomic<int> inside = 0, most = 0;
  const TrayStart serialized = SerializedTrayStart([&] {
    const int now = ++inside;
    most = std::max(most.load(), now);
    // The sleep widens the window in which an overlapping caller would be counted.
    std::this_thread::sleep_for(2ms);
    --inside;
    return std::vector<base::Error>{};
  });
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) (void)serialized();
  });
  // Twenty calls on each of two threads race for the wrapped start.
  for (int i = 0; i < 20; ++i) (void)serialized();
  other.join();
  // A peak of one means no two calls were ever inside the wrapped start at once.
  EXPECT_EQ(most, 1);
}

}  // namespace
}  // namespace brivel::plugin
