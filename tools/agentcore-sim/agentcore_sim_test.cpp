/*
 * Tests the agentcore-sim tool in one process: its parsers for durations, times, headers and route
 * paths, one request-and-answer over a memory stream, and its send and serve commands over real
 * named pipes. RunSim hands an argument list to RunCli and collects the exit status and both
 * output streams. For send, a TinyPlugin listens on a fresh pipe, reads one request with the
 * protocol's own reader and returns what it saw. For serve, a ServeRun starts the command on a
 * background thread and SendAsPlugin talks to it as the plugin service does. Pipe names carry the
 * process ID and a counter so tests and parallel test processes use distinct pipes.
 */
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/format.h"
#include "common/base/json.h"
#include "common/base/test_support.h"
#include "common/namedpipes/namedpipes.h"
#include "common/namedpipes/pipe_stream.h"
#include "common/protocol/http.h"
#include "common/protocol/memory_stream.h"
#include "common/protocol/protocol.h"
#include "tools/agentcore-sim/cli.h"
#include "tools/agentcore-sim/exchange.h"
#include "tools/agentcore-sim/forms.h"

namespace brivel::agentcoresim {
namespace {

namespace np = brivel::namedpipes;
using base::testing::TempDir;
using std::chrono::milliseconds;

// The counter is atomic and bumped on each call, so two calls in one process give different names;
// the process ID keeps concurrent test processes apart.
std::string UniquePipeName(std::string_view tag) {
  static std::atomic<int> next{0};
  return base::Format("agentcore-sim-test-%d-%d-%s", static_cast<int>(GetCurrentProcessId()), next++, tag);
}

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The program name goes in front as argv[0] would, so callers pass only what follows it; output
// lands in string streams instead of the console.
CliRun RunSim(std::vector<std::string> args) {
  args.insert(args.begin(), "agentcore-sim");
  std::ostringstream out;
  std::ostringstream err;
  CliRun run;
  run.status = RunCli(args, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// ---- command-line values ----

TEST(AgentCoreSimFormsTest, Durations) {
  struct Case {
    std::string text;
    long long ms;  // -1: refused
  };
  // Units chain and may be fractional: "1h30m" is 3,600,000 + 1,800,000 = 5,400,000 ms and "1.5s"
  // is 1,500 ms. A bare number, a unit alone, a sign, an unknown unit such as "d" and a value too
  // large for the count are all refused.
  for (const Case& c : std::vector<Case>{{"90s", 90'000},
                                         {"1h30m", 5'400'000},
                                         {"500ms", 500},
                                         {"1.5s", 1'500},
                                         {"2m5s", 125'000},
                                         {"0s", 0},
                                         {"", -1},
                                         {"10", -1},
                                         {"h", -1},
                                         {"-5s", -1},
                                         {"+5s", -1},
                                         {"5d", -1},
                                         {"99999999999999999999h", -1}}) {
    auto parsed = ParseCommandDuration(c.text);
    if (c.ms < 0) {
      EXPECT_FALSE(parsed) << c.text;
    } else {
      // ASSERT, not EXPECT, because parsed->count() must not be read from a failed result.
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().Text();
      EXPECT_EQ(parsed->count(), c.ms) << c.text;
    }
  }
}

TEST(AgentCoreSimFormsTest, Moments) {
  // The reference time has a fraction of .75 s, which the results drop: "now" gives 03:04:05Z and
  // "+1h30m" adds 90 minutes to give 04:34:05Z.
  const auto now = base::ParseRfc3339("2030-01-02T03:04:05.75Z").value();
  EXPECT_EQ(ParseWhen("now", now).value().Text(), "2030-01-02T03:04:05Z");
  EXPECT_EQ(ParseWhen("+1h30m", now).value().Text(), "2030-01-02T04:34:05Z");
  // An absolute time goes out as given, zone included.
  EXPECT_EQ(ParseWhen("2031-05-06T07:08:09+02:00", now).value().Text(), "2031-05-06T07:08:09+02:00");
  // Year 0 would read as a time relative to now; "+2100000h" fits a duration
  // but not a time once added to now.
  for (const char* bad : {"tomorrow", "+", "+10", "+-5s", "2031-05-06", "", "0000-01-01T00:10:00Z", "+2100000h"}) {
    // Each bad form must be refused with a message that contains "invalid time".
    auto parsed = ParseWhen(bad, now);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_NE(parsed.error().Text().find("invalid time"), std::string::npos) << parsed.error().Text();
  }
}

TEST(AgentCoreSimFormsTest, Headers) {
  // Spaces after the colon are dropped but trailing ones kept, so "  a b " gives "a b "; an empty
  // value is allowed, while a missing colon, a space in the name or an empty name is refused.
  EXPECT_EQ(ParseHeader("X-Thing:  a b ").value(), (std::pair<std::string, std::string>{"X-Thing", "a b "}));
  EXPECT_EQ(ParseHeader("Empty:").value(), (std::pair<std::string, std::string>{"Empty", ""}));
  EXPECT_FALSE(ParseHeader("no colon"));
  EXPECT_FALSE(ParseHeader("Bad Name: x"));
  EXPECT_FALSE(ParseHeader(": x"));
}

TEST(AgentCoreSimFormsTest, RoutePathsFromPluginConfiguration) {
  TempDir dir;
  // Key case does not matter to the plugin service, so not to us either;
  // a path the file leaves out keeps its default.
  base::testing::WriteFile(dir / "cfg.json",
                           R"({"PLUGINPATH":{"sendmessage":"/a/msg","shutdown":"/a/stop"},"logLevel":"DEBUG"})");
  // The file spells PLUGINPATH and sendmessage in other cases than the other tests do, yet both
  // paths are read; refreshConfig is absent and keeps "/refreshConfig", and other top-level keys
  // such as logLevel are ignored.
  auto paths = ReadRoutePaths(dir.Text("cfg.json"));
  ASSERT_TRUE(paths) << paths.error().Text();
  EXPECT_EQ(paths->SendMessage, "/a/msg");
  EXPECT_EQ(paths->Shutdown, "/a/stop");
  EXPECT_EQ(paths->RefreshConfig, "/refreshConfig");

  // A number where a path text belongs fails the whole read instead of falling back to the
  // default, and the error names the type mismatch.
  base::testing::WriteFile(dir / "broken.json", R"({"pluginPath":{"shutdown":5}})");
  auto broken = ReadRoutePaths(dir.Text("broken.json"));
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().Text().find("cannot unmarshal number"), std::string::npos) << broken.error().Text();
  // A missing file is an error, not a set of defaults.
  EXPECT_FALSE(ReadRoutePaths(dir.Text("missing.json")));
}

// ---- one exchange, over memory ----

TEST(AgentCoreSimExchangeTest, RequestIsKeptWhenTheAnswerCannotBeWritten) {
  // The body is exactly the 2 bytes Content-Length declares, so the request reads completely.
  protocol::MemoryStream stream("POST /data HTTP/1.1\r\nX-Request-Id: t1\r\nContent-Length: 2\r\n\r\n[]");
  // Writing the answer fails; AnswerRequest still succeeds, keeping the parsed request and
  // reporting the failure in WriteError, so a request is not lost when only its answer failed.
  stream.FailWritesAt(0, base::Error("The pipe is being closed."));
  auto answered = AnswerRequest(stream, AgentReply{});
  ASSERT_TRUE(answered) << answered.error().Text();
  EXPECT_EQ(answered->Request.Method, "POST");
  EXPECT_EQ(answered->Request.Path, "/data");
  EXPECT_EQ(answered->Request.Body, "[]");
  ASSERT_TRUE(answered->WriteError);
  EXPECT_NE(answered->WriteError->Text().find("The pipe is being closed."), std::string::npos);
}

TEST(AgentCoreSimExchangeTest, UnreadableRequestIsAnswered400) {
  // Content-Length says 10 but only 5 body bytes follow, so the request cannot be read; a 400 is
  // still written before the failure is returned.
  protocol::MemoryStream stream("POST /data HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort");
  auto answered = AnswerRequest(stream, AgentReply{});
  ASSERT_FALSE(answered);
  EXPECT_TRUE(stream.Written().starts_with("HTTP/1.1 400 Bad Request\r\n")) << stream.Written();

  // An empty stream is a client that left before sending anything: it fails with an end-of-stream
  // error and nothing is written, not even a 400.
  protocol::MemoryStream empty("");
  auto nothing = AnswerRequest(empty, AgentReply{});
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(protocol::IsEndOfStream(nothing.error()));
  EXPECT_EQ(empty.Written(), "");
}

// ---- send ----

// What the test's pipe server saw.
struct Seen {
  // Stays false when no connection was accepted or no request head could be read; the other fields
  // then stay empty.
  bool gotRequest = false;
  std::string method;
  std::string target;
  protocol::Headers headers;
  std::string body;
};

// Lines end in CRLF here; the send command prints them with LF and a final newline, as the
// expected output in the send test shows.
constexpr std::string_view kCannedResponse =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\nX-Request-Id: req-7\r\n\r\nSENT";

// A one-connection plugin service: reads one request with the protocol's
// own reader and answers with a fixed response (or hangs up without one).
class TinyPlugin {
 public:
  // The listener is made before Serve starts on its own thread, so a client dialling right after
  // construction finds the pipe; a failed CreatePipe is a test failure, and Serve then returns an
  // empty Seen at once.
  explicit TinyPlugin(bool answer = true) : name_(UniquePipeName("plugin")) {
    auto listener = np::GetPipeServer().CreatePipe(PipePath(name_), {});
    EXPECT_TRUE(listener) << (listener ? "" : listener.error().Text());
    if (listener) listener_ = std::move(*listener);
    seen_ = std::async(std::launch::async, [this, answer] { return Serve(answer); });
  }
  // The body runs before the members are destroyed, so the listener is closed before seen_, whose
  // std::async future waits in its destructor for Serve to finish.
  ~TinyPlugin() {
    if (listener_) (void)listener_->Close();
  }
  const std::string& Name() const { return name_; }
  // A std::future can be read only once, so this may be called at most once per TinyPlugin.
  Seen Wait() { return seen_.get(); }

 private:
  Seen Serve(bool answer) {
    Seen seen;
    if (!listener_) return seen;
    auto conn = listener_->Accept();
    if (!conn) return seen;
    auto stream = np::AsStream(std::move(*conn));
    (void)stream->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    auto buffered = std::make_shared<protocol::BufferedReader>(*stream);
    auto head = protocol::ReadRequestHead(*buffered);
    if (head) {
      seen.gotRequest = true;
      seen.method = head->method;
      seen.target = head->target;
      seen.headers = head->headers;
      // The body is read through the framing the head declared, capped at 1 << 20 = 1,048,576
      // bytes.
      auto body = protocol::ReadAll(*protocol::NewBodyReader(buffered, head->framing), 1 << 20);
      EXPECT_TRUE(body) << body.error().Text();
      if (body) seen.body = *body;
      // With answer false the pipe is closed right after the request, which the send command must
      // report as a failure.
      if (answer) {
        EXPECT_TRUE(stream->Write(kCannedResponse));
      }
    }
    (void)stream->Close();
    return seen;
  }

  std::string name_;
  std::unique_ptr<np::Listener> listener_;
  std::future<Seen> seen_;
};

// The headers that say what the request is, without the framing ones,
// whose form the protocol's client chooses.
protocol::Headers Meaningful(protocol::Headers headers) {
  // Dropping these lets the comparison hold whichever framing the client picks, including for an
  // empty body.
  for (const char* framing : {"Host", "Content-Length", "Transfer-Encoding"}) headers.Remove(framing);
  return headers;
}

TEST(AgentCoreSimSendTest, EachCommandSendsTheRequestThePluginServiceExpects) {
  TempDir dir;
  base::testing::WriteFile(dir / "cfg.json", R"({"pluginPath":{"shutdown":"/cfg/stop","refreshConfig":"/cfg/reload",
      "sendMessage":"/cfg/msg","closeNotification":"/cfg/close"}})");
  // Every command sends at least these two headers; the request ID is fixed by --request-id in the
  // loop below.
  const protocol::Headers base{{"User-Agent", {"agentcore-sim"}}, {"X-Request-Id", {"req-1"}}};
  // Returns a copy of base with one header set, leaving base itself unchanged for the other cases.
  auto with = [&](std::string key, std::string value) {
    protocol::Headers headers = base;
    headers.SetKeyValue(key, std::move(value));
    return headers;
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    protocol::Headers headers;
    std::string body;
  };
  const std::vector<Case> cases{
      {"full message",
       {"message", "--title", "Update", "--text", "Restart <tonight> & then?", "--icon", "info", "--id", "m1",
        "--requires-reply", "--reply-options", "Yes", "Not now", "--start", "2030-01-02T03:04:05Z", "--expire",
        "2030-01-03T00:00:00+01:00"},
       "/sendMessage",
       base,
       R"({"title":"Update","icon":"info","message":"Restart \u003ctonight\u003e \u0026 then?","messageID":"m1",)"
       R"("startDate":"2030-01-02T03:04:05Z","expirationDate":"2030-01-03T00:00:00+01:00","requiresReply":true,)"
       R"("replyOptions":["Yes","Not now"]})"},
      {"message without ID or start",
       {"message", "--text", "Hi", "--expire", "2030-01-03T00:00:00Z"},
       "/sendMessage",
       base,
       R"({"title":"","icon":"","message":"Hi","messageID":"","startDate":null,)"
       R"("expirationDate":"2030-01-03T00:00:00Z","requiresReply":false,"replyOptions":null})"},
      {"delete",
       {"delete", "--id", "m1"},
       "/sendMessage",
       base,
       R"({"title":"","icon":"_DELETE_","message":"","messageID":"m1","startDate":null,)"
       R"("expirationDate":"0001-01-01T00:00:00Z","requiresReply":false,"replyOptions":null})"},
      {"close", {"close"}, "/closeNotification", base, ""},
      {"reload", {"reload"}, "/refreshConfig", base, ""},
      {"shutdown", {"shutdown"}, "/shutdown", base, ""},
      {"shutdown with reason",
       {"shutdown", "--reason", "Agent-Uninstall"},
       "/shutdown",
       with("Agent-Shutdown-Reason", "Agent-Uninstall"),
       ""},
      {"paths from the configuration", {"reload", "--config", dir.Text("cfg.json")}, "/cfg/reload", base, ""},
      {"path override", {"close", "--config", dir.Text("cfg.json"), "--path", "/x?y=1"}, "/x?y=1", base, ""},
      {"raw",
       {"raw", "--path", "/nowhere", "--body", "{}", "--header", "X-Extra: 1", "--header", "Agent-Shutdown-Reason: r"},
       "/nowhere",
       [&] {
         protocol::Headers headers = with("X-Extra", "1");
         headers.SetKeyValue("Agent-Shutdown-Reason", "r");
         return headers;
       }(),
       "{}"},
  };
  // Each case gets its own TinyPlugin, as one serves a single connection. The configuration file
  // moves each command's path, and --path overrides it even when --config is also given.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TinyPlugin plugin;
    std::vector<std::string> args{"send"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The tool gets the bare pipe name while the listener uses PipePath of it, so both must end up
    // at the same path for the request to arrive.
    args.insert(args.end(), {"--pipe", plugin.Name(), "--request-id", "req-1", "--timeout", "20s"});
    const CliRun run = RunSim(args);
    const Seen seen = plugin.Wait();
    EXPECT_EQ(run.status, kExitOk) << run.err;
    ASSERT_TRUE(seen.gotRequest);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, c.path);
    EXPECT_EQ(Meaningful(seen.headers), c.headers);
    EXPECT_EQ(seen.body, c.body);
    // The response, as received.
    EXPECT_EQ(run.out, "HTTP/1.1 200 OK\nConnection: close\nContent-Type: text/json\nX-Request-Id: req-7\n\nSENT\n");
  }
}

TEST(AgentCoreSimSendTest, NewRequestIdAndRelativeExpiry) {
  TinyPlugin plugin;
  const auto before = std::chrono::system_clock::now();
  const CliRun run = RunSim({"send", "message", "--text", "x", "--pipe", plugin.Name()});
  const Seen seen = plugin.Wait();
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // Without --request-id the tool makes its own; only its length, 36 characters, is checked.
  EXPECT_EQ(seen.headers.GetKeyValue("X-Request-Id").size(), 36u);
  auto body = base::json::Read<model::BaseUIMessage>(seen.body);
  ASSERT_TRUE(body) << seen.body;
  // Expires an hour from now unless told otherwise, so it is shown at all.
  const auto expires = base::ParseRfc3339(body->ExpirationDate.Text()).value();
  // The lower bound is floored to whole seconds because the written time keeps no fraction: a send
  // at 10:00:00.4 may write 11:00:00, which is earlier than 11:00:00.4.
  EXPECT_GE(expires, std::chrono::floor<std::chrono::seconds>(before + std::chrono::hours(1)));
  EXPECT_LE(expires, std::chrono::system_clock::now() + std::chrono::hours(1));
}

TEST(AgentCoreSimSendTest, NoAnswerIsAFailure) {
  {
    // No server has created this pipe, so dialling fails and the tool exits with kExitFailed.
    const CliRun run = RunSim({"send", "reload", "--pipe", UniquePipeName("nobody")});
    EXPECT_EQ(run.status, kExitFailed);
    EXPECT_NE(run.err.find("cannot reach the plugin service on"), std::string::npos) << run.err;
  }
  {
    // This plugin reads the request and closes without a response.
    TinyPlugin silent(/*answer=*/false);
    const CliRun run = RunSim({"send", "close", "--pipe", silent.Name()});
    EXPECT_TRUE(silent.Wait().gotRequest);
    EXPECT_EQ(run.status, kExitFailed);
    EXPECT_NE(run.err.find("closed the connection without answering"), std::string::npos) << run.err;
  }
}

TEST(AgentCoreSimSendTest, HangUpSendsNothing) {
  TinyPlugin plugin;
  // hangup dials and closes without a request, so the plugin sees a connection but no request
  // head, and the tool still exits with kExitOk.
  const CliRun run = RunSim({"send", "hangup", "--pipe", plugin.Name()});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_FALSE(plugin.Wait().gotRequest);
}

TEST(AgentCoreSimCliTest, UsageAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // in the output or the error text
  };
  // Each row checks the exit status and a text that must appear on stdout or stderr; parse errors
  // give kExitUsage and name the option at fault, as with "--timeout 5", a bare number no duration
  // accepts, and the same name given to both pipes.
  for (const Case& c : std::vector<Case>{
           {{}, kExitUsage, "serve"},
           {{"--help"}, kExitOk, "stand-in for the platform's agent core"},
           {{"send", "--help"}, kExitOk, "hangup"},
           {{"send", "message", "--help"}, kExitOk, "--reply-options"},
           {{"serve", "--help"}, kExitOk, "--record"},
           {{"send"}, kExitUsage, "subcommand"},
           {{"send", "delete"}, kExitUsage, "--id"},
           {{"send", "raw"}, kExitUsage, "--path"},
           {{"send", "message", "--bogus"}, kExitUsage, "--bogus"},
           {{"send", "message", "--expire", "soon"}, kExitUsage, "--expire: invalid time soon"},
           {{"send", "close", "--timeout", "5"}, kExitUsage, "--timeout"},
           {{"serve", "--status", "42"}, kExitUsage, "--status"},
           {{"serve", "--for", "ever"}, kExitUsage, "--for"},
           {{"serve", "--agent-pipe", "x", "--logger-pipe", "x"}, kExitUsage, "different names"},
       }) {
    const CliRun run = RunSim(c.args);
    const std::string all = run.out + run.err;
    EXPECT_EQ(run.status, c.status) << base::Format("%v", c.args) << "\n" << all;
    EXPECT_NE(all.find(c.says), std::string::npos) << base::Format("%v", c.args) << "\n" << all;
  }
}

// ---- serve ----

// A serve run in the background, on pipes of its own.
class ServeRun {
 public:
  // Both pipes get fresh names and the ready file sits in the run's own temporary folder, so runs
  // do not meet.
  explicit ServeRun(std::vector<std::string> extra)
      : agentPipe_(UniquePipeName("agent")), loggerPipe_(UniquePipeName("logger")) {
    std::vector<std::string> args{"serve", "--agent-pipe", agentPipe_, "--logger-pipe", loggerPipe_,
                                  "--ready-file", dir_.Text("ready")};
    // "{dir}/name" names a file in the run's own folder.
    for (std::string& arg : extra) {
      // 6 is the length of "{dir}/", so "{dir}/record.jsonl" becomes record.jsonl inside dir_.
      if (arg.starts_with("{dir}/")) arg = dir_.Text(arg.substr(6));
    }
    args.insert(args.end(), extra.begin(), extra.end());
    // args is captured by copy because the task outlives the constructor; run_ is declared last,
    // so it is destroyed first and its destructor, which waits for the run, finishes before dir_
    // goes.
    run_ = std::async(std::launch::async, [args] { return RunSim(args); });
  }

  // Waits for the ready file; false when the run ended first.
  bool Ready() {
    // Polls every 20 ms for up to 20 seconds; a run that ended first, for example on a pipe it
    // could not create, gives false without waiting out the limit.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      if (std::filesystem::exists(dir_ / "ready")) return true;
      if (run_.wait_for(milliseconds(20)) == std::future_status::ready) return false;
    }
    return false;
  }
  CliRun Wait() { return run_.get(); }

  std::string AgentPipe() const { return PipePath(agentPipe_); }
  std::string LoggerPipe() const { return PipePath(loggerPipe_); }
  const TempDir& Dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string agentPipe_;
  std::string loggerPipe_;
  std::future<CliRun> run_;
};

// Sends as the plugin service does: dial, one request, one response.
base::Result<protocol::Response> SendAsPlugin(const std::string& pipe, std::string_view brokerPath,
                                              std::string body, std::string_view requestID) {
  // The record test shows this request arriving as a POST to /data; the X-Request-Id sent here
  // comes back in the response's TransactionID.
  auto conn = np::GetPipeClient().DialPipe(pipe, std::chrono::seconds(20));
  if (!conn) return base::Fail(conn.error().ToError());
  auto stream = np::AsStream(std::move(*conn));
  (void)stream->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(20));
  protocol::Request request;
  request.Path = "/data";
  request.Headers.SetKeyValue("User-Agent", "longRunningPlugin");
  request.Headers.SetKeyValue("Dravelin-Plugin-Broker-Path", std::string(brokerPath));
  request.Headers.SetKeyValue("Dravelin-Plugin-Persist-Data", "true");
  request.Headers.SetKeyValue("X-Request-Id", std::string(requestID));
  request.Body = protocol::BytesBody(std::move(body));
  if (auto sent = protocol::SendRequest(*stream, request); !sent) return base::Fail(sent.error());
  // The response is read raw from the same stream, and the stream is closed whatever the result.
  auto response = protocol::responseDeserializeRaw(*stream);
  (void)stream->Close();
  return response;
}

// Only a body held in memory as a BytesReader is returned; any other body kind gives an empty
// text.
std::string BodyOf(const protocol::Response& response) {
  const auto* bytes = dynamic_cast<const protocol::BytesReader*>(response.Body.get());
  return bytes ? std::string(bytes->Unread()) : std::string();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each newline, and a final newline adds no empty line, so two records give two
  // lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(AgentCoreSimServeTest, AnswersAndRecordsWhatThePluginServiceSends) {
  // With --count 2 the serve run stops by itself after the second request and exits with kExitOk.
  ServeRun serve({"--record", "{dir}/record.jsonl", "--count", "2"});
  ASSERT_TRUE(serve.Ready());
  // The plugin service dials the logger pipe first and holds it open.
  auto logger = np::GetPipeClient().DialPipe(serve.LoggerPipe(), std::chrono::seconds(20));
  ASSERT_TRUE(logger) << logger.error().Text();

  const std::string events = R"([{"Name":"MessageRC","Date":1,"IsNew":false,"Replies":null,)"
                             R"("Parameters":{"MessageId":"m1","RC":"Yes","UserName":"HOST\\u"}}])";
  auto first = SendAsPlugin(serve.AgentPipe(), "/brivel", events, "trx-1");
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->Status, 200);
  EXPECT_EQ(first->TransactionID, "trx-1");
  // A second broker path with a plain-text body; it counts toward --count like the first.
  auto second = SendAsPlugin(serve.AgentPipe(), "/errors", "open \\\\.\\pipe\\x: Access is denied.", "trx-2");
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(second->Status, 200);

  // Returns only once the count is reached and the run has ended.
  const CliRun run = serve.Wait();
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_NE(run.out.find("logger pipe " + serve.LoggerPipe() + ": client connected"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("request 2 on " + serve.AgentPipe()), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("stopped after 2 requests"), std::string::npos) << run.out;
  (void)(*logger)->Close();

  // One JSON object per request in arrival order; header values are arrays of texts and the body
  // is kept as the raw text sent.
  const auto lines = Lines(base::testing::ReadFile(serve.Dir() / "record.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  auto record = base::json::Parse(lines[0]);
  ASSERT_TRUE(record) << lines[0];
  EXPECT_EQ((*record)["method"], "POST");
  EXPECT_EQ((*record)["path"], "/data");
  EXPECT_EQ((*record)["body"], events);
  const auto& headers = (*record)["headers"];
  EXPECT_EQ(headers["User-Agent"], base::json::Value::array({"longRunningPlugin"}));
  EXPECT_EQ(headers["Dravelin-Plugin-Broker-Path"], base::json::Value::array({"/brivel"}));
  EXPECT_EQ(headers["Dravelin-Plugin-Persist-Data"], base::json::Value::array({"true"}));
  EXPECT_EQ(headers["X-Request-Id"], base::json::Value::array({"trx-1"}));
  auto errors = base::json::Parse(lines[1]);
  ASSERT_TRUE(errors) << lines[1];
  EXPECT_EQ((*errors)["headers"]["Dravelin-Plugin-Broker-Path"], base::json::Value::array({"/errors"}));
  EXPECT_EQ((*errors)["body"], "open \\\\.\\pipe\\x: Access is denied.");
}

TEST(AgentCoreSimServeTest, ChosenAnswerBadRequestsAndStopFile) {
  // --status and --reply-body fix the answer to every request; --stop-file ends the run once that
  // file exists; --no-logger-pipe leaves the logger pipe unserved.
  ServeRun serve({"--status", "500", "--reply-body", "busy", "--stop-file", "{dir}/stop", "--no-logger-pipe"});
  ASSERT_TRUE(serve.Ready());
  // Not served: the plugin service would end at once on it.
  EXPECT_FALSE(np::GetPipeClient().DialPipe(serve.LoggerPipe(), std::chrono::seconds(1)));

  // Bytes that are not a request get a 400 and the loop goes on; so does a
  // client that leaves without a word.
  {
    auto conn = np::GetPipeClient().DialPipe(serve.AgentPipe(), std::chrono::seconds(20));
    ASSERT_TRUE(conn) << conn.error().Text();
    auto stream = np::AsStream(std::move(*conn));
    // The blank line ends the head, so the server has a whole head it cannot parse and answers 400
    // instead of waiting for more.
    ASSERT_TRUE(stream->Write("NOT HTTP\r\n\r\n"));
    auto answer = protocol::responseDeserializeRaw(*stream);
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ(answer->Status, 400);
  }
  {
    // This client connects and closes without sending anything.
    auto conn = np::GetPipeClient().DialPipe(serve.AgentPipe(), std::chrono::seconds(20));
    ASSERT_TRUE(conn);
    (void)(*conn)->Close();
  }
  auto response = SendAsPlugin(serve.AgentPipe(), "/brivel", "[]", "trx-3");
  ASSERT_TRUE(response) << response.error().Text();
  EXPECT_EQ(response->Status, 500);
  EXPECT_EQ(BodyOf(*response), "busy");
  // The request ID is echoed even when the status is an error.
  EXPECT_EQ(response->TransactionID, "trx-3");

  // Only the file's existence matters, not its content.
  base::testing::WriteFile(serve.Dir() / "stop", "");
  const CliRun run = serve.Wait();
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_NE(run.out.find("left without sending a request"), std::string::npos) << run.out;
  // Only the one readable request counts: the unparseable one and the silent client are not in the
  // total.
  EXPECT_NE(run.out.find("stopped after 1 requests"), std::string::npos) << run.out;
}

TEST(AgentCoreSimServeTest, CountNotReachedInTimeFails) {
  // No client ever sends, so after 300 ms the run fails and says how many of the count arrived.
  ServeRun serve({"--count", "3", "--for", "300ms"});
  const CliRun run = serve.Wait();
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_NE(run.err.find("only 0 of 3 requests arrived within 300ms"), std::string::npos) << run.err;
}

TEST(AgentCoreSimServeTest, PipeAlreadyServedIsReported) {
  const std::string name = UniquePipeName("taken");
  // The test holds the pipe first, so serve cannot create its own instance and reports the full
  // pipe path.
  auto taken = np::GetPipeServer().CreatePipe(PipePath(name), {});
  ASSERT_TRUE(taken);
  const CliRun run = RunSim({"serve", "--agent-pipe", name, "--no-logger-pipe"});
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_NE(run.err.find("cannot serve the plugin-to-agent pipe " + PipePath(name)), std::string::npos) << run.err;
}

}  // namespace
}  // namespace brivel::agentcoresim
