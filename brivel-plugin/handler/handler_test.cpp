// The request server, the agent client loop and the tray supervision, run
// over in-memory pipes with a fake tray deployment and a recording agent core.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "brivel-plugin/handler/routes.h"
#include "brivel-plugin/handler/server.h"
#include "brivel-plugin/transaction.h"
#include "common/base/test_support.h"
#include "common/logger/test_support.h"
#include "common/protocol/memory_stream.h"

namespace brivel::plugin {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kConfig = R"({
  "pluginPath": {"shutdown": "/shutdown", "refreshConfig": "/refreshConfig",
                 "sendMessage": "/sendMessage", "closeNotification": "/closeNotification"},
  "agentPath": {"data": "/data"},
  "brokerPath": {"brokerErrorsPath": "/errors"},
  "logLevel": "debug"
})";

// One request as the agent core's side would send it.
struct Call {
  std::string path;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// What the fake tray deployment was asked to do.
struct TrayRecord {
  std::atomic<bool> configExists = false;
  std::atomic<bool> createMakesConfig = true;
  std::atomic<int> starts = 0, autorunAdds = 0, autorunRemoves = 0, uninstalls = 0;
  InstallResult install{kTrayUpToDate, std::nullopt};
};

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& log = log_.Started();
    ASSERT_TRUE(log) << log.error().Text();
    SetPluginTransactionID(std::string(kDefaultTransactionID));

    base::testing::WriteFile(dir_ / "plugin.json", kConfig);
    auto loaded = LoadConfig(dir_.Text("plugin.json"));
    ASSERT_TRUE(loaded) << loaded.error().Text();

    queue_ = CreateMessageQueue(60, 0, std::make_shared<base::DefaultTimeSource>(), "", *log);
    server_.Cfg = *loaded;
    server_.Logger = *log;
    server_.Flag = &flag_;
    server_.GlobalWait = &wait_;
    server_.AgentToPluginPipe = "agent-to-plugin";
    server_.PluginToAgentPipe = "plugin-to-agent";
    server_.ReloadChan = base::MakeChannel<ReloadSignal>(kReloadQueueCapacity);
    server_.UIInMessageChan = base::MakeChannel<std::string>(kTrayEventQueueCapacity);
    server_.MessageQueue = queue_;
    server_.exitProcess = [this](int status) { exits_.push_back(status); };
    TrayConfigExistsFunc = [this] { return tray_.configExists.load(); };
    CreateTrayConfigFunc = [this]() -> base::Result<void> {
      tray_.configExists = tray_.createMakesConfig.load();
      return {};
    };
    InstallBrivelTrayFunc = [this](const processList&, const processManager&) { return tray_.install; };
    StartBrivelTrayFunc = [this] {
      ++tray_.starts;
      return std::vector<base::Error>{};
    };
    AddToAutorunFunc = [this](const logger::Log&) { ++tray_.autorunAdds; };
    RemoveFromAutorunFunc = [this](const logger::Log&) { ++tray_.autorunRemoves; };
    UnInstallBrivelTrayFunc = [this]() -> base::Result<void> {
      ++tray_.uninstalls;
      return {};
    };
  }

  void TearDown() override {
    TrayConfigExistsFunc = saved_.exists;
    CreateTrayConfigFunc = saved_.create;
    InstallBrivelTrayFunc = saved_.install;
    StartBrivelTrayFunc = saved_.start;
    AddToAutorunFunc = saved_.add;
    RemoveFromAutorunFunc = saved_.remove;
    UnInstallBrivelTrayFunc = saved_.uninstall;
  }

  // The real deployment operations, put back after each test.
  struct {
    decltype(TrayConfigExistsFunc) exists = TrayConfigExistsFunc;
    decltype(CreateTrayConfigFunc) create = CreateTrayConfigFunc;
    decltype(InstallBrivelTrayFunc) install = InstallBrivelTrayFunc;
    decltype(StartBrivelTrayFunc) start = StartBrivelTrayFunc;
    decltype(AddToAutorunFunc) add = AddToAutorunFunc;
    decltype(RemoveFromAutorunFunc) remove = RemoveFromAutorunFunc;
    decltype(UnInstallBrivelTrayFunc) uninstall = UnInstallBrivelTrayFunc;
  } saved_;

  // Serves one request and returns the response the agent core would read.
  protocol::Response Serve(const Call& call) {
    auto [client, end] = protocol::MakePipePair();
    protocol::Request request;
    request.Path = call.path;
    for (const auto& [name, value] : call.headers) request.Headers.Add(name, value);
    request.Body = protocol::BytesBody(call.body);
    EXPECT_TRUE(protocol::SendRequest(*client, request));
    server_.handleRequest(*end);
    EXPECT_TRUE(end->Close());
    auto response = protocol::responseDeserializeRaw(*client);
    EXPECT_TRUE(response) << response.error().Text();
    return response ? *response : protocol::Response{};
  }

  static std::string BodyOf(const protocol::Response& response) {
    if (!response.Body) return {};
    auto body = protocol::ReadAll(*response.Body, 1 << 20);
    return body ? *body : "<unreadable>";
  }

  [[nodiscard]] std::vector<model::UIEvent> Current() { return queue_->BuildMessageList("probe"); }

  // Polls `done` for up to ten seconds.
  static bool WaitUntil(const std::function<bool()>& done) {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }

  base::testing::TempDir dir_;
  logger::testing::LogCapture log_;
  Flag flag_;
  GlobalWait wait_;
  std::shared_ptr<MessageQueue> queue_;
  BrivelServer server_;
  TrayRecord tray_;
  std::vector<int> exits_;
};

TEST_F(HandlerTest, SendMessageQueuesTheMessageWithItsReplyBookkeeping) {
  const std::string body = R"({"title": "Update", "icon": "info", "message": "Reboot <tonight>",
      "messageID": "m-1", "requiresReply": true, "replyOptions": ["Yes", "Later"],
      "expirationDate": "2999-01-01T00:00:00Z"})";
  const auto response = Serve({"/sendMessage", body, {{"X-Request-Id", "req-7"}}});
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(BodyOf(response), "SENT");
  EXPECT_EQ(response.Headers.GetKeyValue("Content-Type"), "text/json");
  EXPECT_EQ(response.Headers.GetKeyValue("X-Request-Id"), "req-7");
  EXPECT_EQ(response.Headers.GetKeyValue("Dravelin-Plugin-Broker-Path"), "");
  EXPECT_EQ(response.Headers.GetKeyValue("Dravelin-Plugin-Persist-Data"), "");
  EXPECT_EQ(PluginTransactionID(), "req-7");
  EXPECT_EQ(tray_.starts, 1) << "every routed request makes sure the tray runs";

  const auto events = Current();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Name, "message");
  model::StringMap expected{{"text", "Reboot <tonight>"}, {"title", "Update"},   {"icon", "info"},
                            {"id", "m-1"},                {"requiresReply", "true"}, {"replyOptions2", "Yes~Later"}};
  auto parameters = events[0].Parameters.value_or(model::StringMap{});
  parameters.erase("ValidTo");
  EXPECT_EQ(parameters, expected);
}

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
  const auto deleted = Serve({"/sendMessage", R"({"icon": "_DELETE_", "messageID": "gone"})", {}});
  EXPECT_EQ(deleted.Status, 200);
  EXPECT_EQ(BodyOf(deleted), "SENT");
  EXPECT_TRUE(Current().empty());
  // Deleting what is not there is still done.
  EXPECT_EQ(BodyOf(Serve({"/sendMessage", R"({"icon": "_DELETE_", "messageID": "never"})", {}})), "SENT");
}

TEST_F(HandlerTest, UnreadableMessageBodiesAnswer500WithTheDecodersText) {
  for (const std::string body : {"", "{", "[1]", R"({"title": 5})"}) {
    const auto response = Serve({"/sendMessage", body, {{"X-Request-Id", "r"}}});
    EXPECT_EQ(response.Status, 500) << body;
    EXPECT_EQ(response.Headers.GetKeyValue("Content-Type"), "text/json") << body;
    EXPECT_EQ(response.Headers.GetKeyValue("X-Request-Id"), "r") << body;
    EXPECT_FALSE(BodyOf(response).empty()) << body;
  }
  EXPECT_TRUE(Current().empty());
}

TEST_F(HandlerTest, CloseNotificationCarriesTheErrorsBrokerPath) {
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

TEST_F(HandlerTest, UnknownPathAnswers404WithoutTheTrayCheck) {
  const auto response = Serve({"/nowhere", "", {}});
  EXPECT_EQ(response.Status, 404);
  EXPECT_EQ(response.Headers.GetKeyValue("Dravelin-Plugin-Error-Code"), "ErrInvalidPluginPath");
  EXPECT_EQ(response.Headers.GetKeyValue("Content-Type"), "text/plain");
  EXPECT_EQ(BodyOf(response), "ErrInvalidPluginPath");
  EXPECT_EQ(tray_.starts, 0);
}

TEST_F(HandlerTest, SilentAndBrokenConnections) {
  // Closed before the first byte: nothing is written back.
  {
    auto [client, end] = protocol::MakePipePair();
    ASSERT_TRUE(client->Close());
    server_.handleRequest(*end);
    EXPECT_FALSE(log_.Has("request failed"));
  }
  // A request that stops half-way is answered 500.
  {
    auto [client, end] = protocol::MakePipePair();
    ASSERT_TRUE(client->Write("POST /sendMessage HTTP/1.1\r\nContent-Length: 10\r\n"));
    server_.requestReadLimit = 100ms;
    server_.handleRequest(*end);
    (void)end->Close();
    auto response = protocol::responseDeserializeRaw(*client);
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->Status, 500);
    EXPECT_EQ(response->Headers.GetKeyValue("Dravelin-Plugin-Error-Code").rfind("ErrEventLogMsgListener ", 0), 0u);
  }
  EXPECT_EQ(tray_.starts, 0);
}

// A client that connects and never sends is dropped after the read limit,
// and the next connection is served.
TEST_F(HandlerTest, AConnectionThatNeverSpeaksIsDropped) {
  server_.requestReadLimit = 200ms;
  auto [silent, end] = protocol::MakePipePair();
  const auto started = std::chrono::steady_clock::now();
  server_.handleRequest(*end);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
  (void)end->Close();
  EXPECT_EQ(Serve({"/closeNotification", "", {}}).Status, 200);
}

TEST_F(HandlerTest, ReloadAppliesTheNewFileOrKeepsTheOldOne) {
  auto response = Serve({"/refreshConfig", "", {}});
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(BodyOf(response), "RELOADED");
  EXPECT_EQ(response.Headers.GetKeyValue("X-Request-Id"), "");
  EXPECT_TRUE(server_.ReloadChan->TryReceive()) << "the client loop gets its signal";

  const auto before = sConfig().Get();
  base::testing::WriteFile(dir_ / "plugin.json", R"({"agentPath": )");
  response = Serve({"/refreshConfig", "", {}});
  EXPECT_EQ(response.Status, 500);
  EXPECT_EQ(response.Headers.GetKeyValue("Content-Type"), "text/plain");
  EXPECT_FALSE(response.Headers.GetKeyValue("Dravelin-Plugin-Error-Code").empty());
  EXPECT_EQ(sConfig().Get(), before);
  EXPECT_FALSE(server_.ReloadChan->TryReceive());
}

// With a signal still pending and the client loop gone, nobody will ever
// take another: the reload answers instead of hanging the server.
TEST_F(HandlerTest, ReloadDoesNotWaitForAStoppedClientLoop) {
  ASSERT_TRUE(server_.ReloadChan->TrySend(ReloadSignal{}));
  server_.clientStopped->Close();
  const auto response = Serve({"/refreshConfig", "", {}});
  EXPECT_EQ(response.Status, 500);
  EXPECT_NE(BodyOf(response).find("client loop has stopped"), std::string::npos);
}

TEST_F(HandlerTest, ShutdownStopsTheWorkersAndEndsTheProcess) {
  const StopQueue stop = flag_.Register();
  const auto response = Serve({"/shutdown", "", {{"Agent-Shutdown-Reason", "Agent-Restart"}}});
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(BodyOf(response), "STOP NOW");
  EXPECT_TRUE(stop->TryReceive()) << "the stop flag was set";
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_EQ(tray_.uninstalls, 0);

  // The uninstall reason removes the tray before the answer. A target with
  // a query reaches the handler but is not the shutdown path itself, so the
  // process goes on.
  exits_.clear();
  const auto queried = Serve({"/shutdown?x=1", "", {{"Agent-Shutdown-Reason", "for Agent-Uninstall now"}}});
  EXPECT_EQ(BodyOf(queried), "STOP NOW");
  EXPECT_EQ(tray_.uninstalls, 1);
  EXPECT_TRUE(exits_.empty());
}

// The recording agent core: serves each dialled connection on its own
// thread, answers with `status`, and keeps the requests.
class FakeAgent {
 public:
  explicit FakeAgent(int status) : status_(status) {
    Pipes().dial = [this](std::string_view, std::chrono::seconds) -> base::Result<Connection> {
      auto [ours, theirs] = protocol::MakePipePair();
      threads_.emplace_back([this, end = std::shared_ptr<protocol::Stream>(std::move(theirs))] { Serve(*end); });
      return std::move(ours);
    };
  }
  ~FakeAgent() {
    for (auto& t : threads_) t.join();
    Pipes().dial = nullptr;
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
  void Serve(protocol::Stream& end) {
    protocol::serverHTTP server(end, end);
    auto request = server.ReceiveRequest();
    if (!request) return;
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

  int status_;
  std::mutex mu_;
  std::vector<protocol::Request> requests_;
  std::vector<std::string> bodies_;
  std::vector<std::thread> threads_;
};

TEST_F(HandlerTest, ClientLoopRecordsRepliesAndForwardsEachBatchOnce) {
  const std::string message = R"({"message": "M", "messageID": "m-1", "replyOptions": ["Yes", "No"],
      "expirationDate": "2999-01-01T00:00:00Z"})";
  ASSERT_EQ(Serve({"/sendMessage", message, {}}).Status, 200);

  FakeAgent agent(500);  // any status counts as delivered
  std::thread client([this] { server_.startClient(); });
  const std::string batch =
      R"([{"Name":"MessageRC","Date":1,"IsNew":false,"Replies":null,"Parameters":{"MessageId":"m-1","RC":"Yes","UserName":"ann"}},)"
      R"({"Name":"MessageRC","Date":2,"IsNew":false,"Replies":null,"Parameters":{"MessageId":"m-1","RC":"No","UserName":"bob"}}])";
  ASSERT_TRUE(server_.UIInMessageChan->Send(std::string(batch)));
  ASSERT_TRUE(server_.UIInMessageChan->Send(std::string("not json")));
  ASSERT_TRUE(WaitUntil([&] { return agent.Bodies().size() == 2; }));
  flag_.Set();
  client.join();

  const auto events = Current();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Replies, (model::StringMap{{"ann", "Yes"}, {"bob", "No"}}));

  ASSERT_EQ(agent.Bodies(), (std::vector<std::string>{batch, "not json"}));
  const protocol::Request first = agent.Requests()[0];
  EXPECT_EQ(first.Path, "/data");
  EXPECT_EQ(first.Headers.GetKeyValue("User-Agent"), "longRunningPlugin");
  EXPECT_EQ(first.Headers.GetKeyValue("Dravelin-Plugin-Broker-Path"), "/brivel");
  EXPECT_EQ(first.Headers.GetKeyValue("Dravelin-Plugin-Persist-Data"), "true");
  EXPECT_EQ(first.Headers.GetKeyValue("X-Request-Id").size(), 36u);
  EXPECT_TRUE(server_.clientStopped->Closed());
}

TEST_F(HandlerTest, AStalledAgentCoreCostsOneBatchNotTheLoop) {
  server_.agentExchangeLimit = 200ms;
  std::vector<std::unique_ptr<protocol::Stream>> held;  // the agent side, never answering
  Pipes().dial = [&](std::string_view, std::chrono::seconds) -> base::Result<Connection> {
    auto [ours, theirs] = protocol::MakePipePair();
    held.push_back(std::move(theirs));
    return std::move(ours);
  };
  server_.sendRequestToAgent("[]");
  Pipes().dial = [](std::string_view, std::chrono::seconds) -> base::Result<Connection> {
    return base::Fail("no pipe");
  };
  server_.sendRequestToAgent("[]");
  Pipes().dial = nullptr;
  EXPECT_TRUE(log_.Has("failed to get server response"));
  EXPECT_TRUE(log_.Has("error dialing pipe"));
}

TEST_F(HandlerTest, ReloadSignalFollowsTheTrayConfiguration) {
  struct Case {
    bool before, after;
    int starts, adds, removes;
  };
  std::size_t reloads = 0;
  for (const Case c : {Case{false, true, 1, 1, 0}, Case{true, false, 0, 0, 1}, Case{true, true, 0, 0, 0}}) {
    tray_.configExists = c.before;
    tray_.createMakesConfig = c.after;
    tray_.starts = tray_.autorunAdds = tray_.autorunRemoves = 0;
    Flag stop;
    server_.Flag = &stop;
    std::thread client([this] { server_.startClient(); });
    ASSERT_TRUE(server_.ReloadChan->Send(ReloadSignal{}));
    ++reloads;
    ASSERT_TRUE(WaitUntil([&] { return log_.Count("Config reloaded.") == reloads; }));
    stop.Set();
    client.join();
    EXPECT_EQ(tray_.starts, c.starts) << c.before << c.after;
    EXPECT_EQ(tray_.autorunAdds, c.adds) << c.before << c.after;
    EXPECT_EQ(tray_.autorunRemoves, c.removes) << c.before << c.after;
  }
  // Each reload queued one "refreshConfig" for the trays.
  std::size_t refreshes = 0;
  for (const auto& e : Current()) refreshes += e.Name == "refreshConfig";
  EXPECT_EQ(refreshes, 3u);
}

TEST_F(HandlerTest, InstallStatusDecidesWhatHappens) {
  struct Case {
    InstallResult result;
    bool startFlag;
    int starts;
    std::size_t refreshes;
  };
  const Case cases[] = {
      {{kTrayUpToDate, std::nullopt}, false, 0, 1},
      {{kTrayUpdated, std::nullopt}, false, 1, 0},
      {{kTrayInstalled, std::nullopt}, false, 1, 0},
      {{kTrayInstalled, std::nullopt}, true, 1, 0},
      {{kTrayUpToDate, std::nullopt}, true, 1, 1},
      {{kTrayInstallFailed, base::Error("copy failed")}, true, 0, 0},
  };
  for (const Case& c : cases) {
    int starts = 0;
    auto queue = CreateMessageQueue(60, 0, std::make_shared<base::DefaultTimeSource>(), "", server_.Logger);
    server_.MessageQueue = std::move(queue);
    server_.installBrivelTrayWithFunc(c.startFlag, [&] { return c.result; }, [&] { ++starts; });
    EXPECT_EQ(starts, c.starts) << c.result.Code << c.startFlag;
    EXPECT_EQ(server_.MessageQueue->BuildMessageList("x").size(), c.refreshes) << c.result.Code;
  }
  EXPECT_TRUE(log_.Has("InstallBrivelTrayFailure failed to install brivel tray copy failed"));
}

TEST(StartTraySerialized, TwoStartsNeverOverlap) {
  std::atomic<int> inside = 0, most = 0;
  const auto start = [&] {
    const int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(2ms);
    --inside;
    return std::vector<base::Error>{};
  };
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) (void)StartTraySerialized(start);
  });
  for (int i = 0; i < 20; ++i) (void)StartTraySerialized(start);
  other.join();
  EXPECT_EQ(most, 1);
}

}  // namespace
}  // namespace brivel::plugin
