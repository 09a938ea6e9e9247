/*
 * Plays the listening side of the agent core for one run. Serve builds a Runner, whose Start opens
 * the record file and both pipe listeners, writes the ready file, and starts an agent thread and,
 * when the logger pipe is served, a logger thread; Wait then polls the stop conditions. The agent
 * thread answers one connection at a time, counting and recording each request. The logger thread
 * gives every logger connection a reader thread of its own. Shutdown closes the open connections
 * and listeners under mu_, so the loops see a closed error and every thread can be joined.
 */
#include "tools/agentcore-sim/serve.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/base/format.h"
#include "common/namedpipes/namedpipes.h"
#include "common/namedpipes/pipe_stream.h"

namespace brivel::agentcoresim {
namespace {

namespace np = brivel::namedpipes;

// How often the stop file and the run's time limit are looked at.
constexpr std::chrono::milliseconds kStopPollInterval{200};
// The pause after an accept that failed for a reason other than closing, so
// that a lasting failure cannot spin.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};
// Each read takes at most this many bytes, and each read is printed as a message of its own.
constexpr std::size_t kLoggerReadBytes = 4096;
constexpr const char* kLeftWithoutRequest = "plugin-to-agent pipe: a client connected and left without sending a request";

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Owns one run's listeners and threads; the destructor calls Shutdown, so a Start that fails
// midway still closes what it opened.
class Runner {
 public:
  Runner(const ServeOptions& options, Console& console) : options_(options), console_(console) {}
  ~Runner() { Shutdown(); }

  base::Result<void> Start();
  ServeSummary Wait();

 private:
  void AgentLoop();
  void LoggerLoop();
  void ReadLogger(std::shared_ptr<np::Conn> conn);
  void Record(const ReceivedRequest& request);
  bool StopFileExists() const;
  void Shutdown();
  void Say(const std::string& text) {
    if (!options_.Quiet) console_.Print(text);
  }

  const ServeOptions& options_;
  Console& console_;
  std::unique_ptr<np::Listener> agentListener_;
  std::unique_ptr<np::Listener> loggerListener_;
  std::ofstream record_;  // written by the agent thread only
  // Closed when the run ends: pauses of the serving threads end with it.
  base::Channel<bool> stopping_{0};
  // The agent thread reports here that the requested count has arrived.
  base::Channel<bool> countReached_{1};
  // Incremented only by the agent thread and read by Wait.
  std::atomic<std::size_t> handled_{0};

  std::mutex mu_;  // guards current_, loggerConns_, loggerReaders_ and shutDown_
  // The stream being answered, not owned; Shutdown closes it through this pointer.
  protocol::Stream* current_ = nullptr;
  std::vector<std::shared_ptr<np::Conn>> loggerConns_;
  std::vector<std::thread> loggerReaders_;
  bool shutDown_ = false;

  std::thread agentThread_;
  std::thread loggerThread_;
};

// The ready file is written only after both listeners exist, and the threads start last, so a
// failure leaves no thread running.
base::Result<void> Runner::Start() {
  if (options_.RecordPath) {
    record_.open(PathOf(*options_.RecordPath), std::ios::binary | std::ios::app);
    if (!record_) return base::Fail(base::Format("cannot open the record file %s", *options_.RecordPath));
  }
  np::PipeServer& server = np::GetPipeServer();
  if (!options_.NoLoggerPipe) {
    auto listener = server.CreatePipe(options_.LoggerPipe, {});
    if (!listener) {
      return base::Fail(base::Format("cannot serve the logger pipe %s", options_.LoggerPipe), listener.error());
    }
    loggerListener_ = std::move(*listener);
  }
  auto listener = server.CreatePipe(options_.AgentPipe, {});
  if (!listener) {
    return base::Fail(base::Format("cannot serve the plugin-to-agent pipe %s", options_.AgentPipe),
                      listener.error());
  }
  agentListener_ = std::move(*listener);

  if (options_.ReadyPath) {
    std::ofstream ready(PathOf(*options_.ReadyPath), std::ios::binary | std::ios::trunc);
    ready << "ready\n";
    ready.close();
    // Checked after close, so that a failed final flush also counts.
    if (!ready) return base::Fail(base::Format("cannot write the ready file %s", *options_.ReadyPath));
  }

  agentThread_ = std::thread([this] { AgentLoop(); });
  if (loggerListener_) loggerThread_ = std::thread([this] { LoggerLoop(); });
  return {};
}

ServeSummary Runner::Wait() {
  ServeSummary summary;
  const auto deadline = options_.Duration
                            ? std::optional(std::chrono::steady_clock::now() + *options_.Duration)
                            : std::nullopt;
  bool done = false;
  while (!done) {
    base::Select select;
    select.Receive(countReached_, [&] { done = true; });
    if (options_.Stop) select.Receive(options_.Stop, [&] { done = true; });
    // Wakes at least every kStopPollInterval, so a stop file or the deadline is noticed within
    // about 200 ms.
    select.Timeout(kStopPollInterval).Wait();
    if (done) break;
    if (StopFileExists()) {
      Say(base::Format("stop file %s found", *options_.StopPath));
      break;
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      // Only a run that hit its deadline can miss its count: with Count 5 and 3 requests handled,
      // CountMissed is true. The stop file and the Stop channel leave it false.
      summary.CountMissed = options_.Count.has_value() && handled_.load() < *options_.Count;
      break;
    }
  }
  Shutdown();
  // Read after Shutdown has joined the agent thread, so the count is final.
  summary.Requests = handled_.load();
  return summary;
}

bool Runner::StopFileExists() const {
  if (!options_.StopPath) return false;
  std::error_code ignored;
  return std::filesystem::exists(PathOf(*options_.StopPath), ignored);
}

// Runs once: Wait and the destructor both call it, and shutDown_ turns the second call into
// nothing.
void Runner::Shutdown() {
  {
    std::lock_guard lock(mu_);
    if (shutDown_) return;
    shutDown_ = true;
    // A request in the middle of its exchange is cut off rather than waited for.
    if (current_ != nullptr) (void)current_->Close();
    for (auto& conn : loggerConns_) (void)conn->Close();
  }
  stopping_.Close();
  if (agentListener_) (void)agentListener_->Close();
  if (loggerListener_) (void)loggerListener_->Close();
  // Joined only after the listeners are closed, since their loops return when Accept reports the
  // listener closed.
  if (agentThread_.joinable()) agentThread_.join();
  if (loggerThread_.joinable()) loggerThread_.join();
  // No reader can be added any more: the logger loop has ended.
  for (auto& reader : loggerReaders_) reader.join();
  loggerReaders_.clear();
}

void Runner::AgentLoop() {
  for (;;) {
    auto conn = agentListener_->Accept();
    if (!conn) {
      if (conn.error().IsClosed()) return;
      // A client that connects and closes before the pipe instance is
      // connected on our side shows up here rather than as an empty read.
      if (conn.error().IsEndOfStream()) {
        Say(kLeftWithoutRequest);
        continue;
      }
      console_.Print(base::Format("plugin-to-agent pipe: accept failed: %v", conn.error()));
      (void)stopping_.ReceiveFor(kAcceptRetryPause);
      continue;
    }
    // The stream gets a deadline kExchangeLimit ahead, so a client that stalls is cut off.
    auto stream = np::AsStream(std::move(*conn));
    (void)stream->SetDeadline(std::chrono::steady_clock::now() + kExchangeLimit);
    {
      std::lock_guard lock(mu_);
      if (shutDown_) return;
      // Set under mu_, so Shutdown either sees this stream and closes it, or has already set
      // shutDown_ and the check above returns.
      current_ = stream.get();
    }
    auto received = AnswerRequest(*stream, options_.Reply);
    {
      std::lock_guard lock(mu_);
      current_ = nullptr;
    }
    (void)stream->Close();

    if (!received) {
      if (protocol::IsEndOfStream(received.error())) {
        Say(kLeftWithoutRequest);
      } else {
        console_.Print(base::Format("plugin-to-agent pipe: %v", received.error()));
      }
      continue;
    }
    // Numbered from 1; connections that ended without a request are not counted.
    const std::size_t number = ++handled_;
    Record(received->Request);
    if (received->WriteError) {
      console_.Print(base::Format("request %d on %s arrived, but the answer did not reach the client: %v\n%s\n",
                                  number, options_.AgentPipe, *received->WriteError,
                                  DescribeReceived(received->Request)));
    } else {
      Say(base::Format("request %d on %s, answered %d:\n%s\n", number, options_.AgentPipe, options_.Reply.Status,
                       DescribeReceived(received->Request)));
    }
    // On reaching Count, the thread signals Wait through countReached_, which has room for one
    // value, and returns, so at most one signal is sent.
    if (options_.Count && number >= *options_.Count) {
      (void)countReached_.TrySend(true);
      return;
    }
  }
}

void Runner::Record(const ReceivedRequest& request) {
  if (!record_.is_open()) return;
  // One write per line and a flush, so that a reader never sees half a line.
  record_ << RecordLine(request) + "\n";
  record_.flush();
  // A failed write is reported, and the run goes on.
  if (!record_) console_.Print(base::Format("cannot write the record file %s", *options_.RecordPath));
}

void Runner::LoggerLoop() {
  for (;;) {
    auto conn = loggerListener_->Accept();
    if (!conn) {
      if (conn.error().IsClosed()) return;
      console_.Print(base::Format("logger pipe: accept failed: %v", conn.error()));
      (void)stopping_.ReceiveFor(kAcceptRetryPause);
      continue;
    }
    std::shared_ptr<np::Conn> shared = std::move(*conn);
    // The lock is held until the reader thread is registered. Shutdown therefore either closes and
    // joins it, or this loop sees shutDown_ and closes the connection itself.
    std::lock_guard lock(mu_);
    if (shutDown_) {
      (void)shared->Close();
      return;
    }
    Say(base::Format("logger pipe %s: client connected", options_.LoggerPipe));
    loggerConns_.push_back(shared);
    // The lambda holds its own shared_ptr, keeping the connection alive for the reader.
    loggerReaders_.emplace_back([this, shared] { ReadLogger(shared); });
  }
}

void Runner::ReadLogger(std::shared_ptr<np::Conn> conn) {
  std::vector<std::byte> buffer(kLoggerReadBytes);
  std::size_t total = 0;
  for (;;) {
    auto read = conn->Read(buffer);
    if (!read) {
      if (read.error().IsClosed()) return;  // we are stopping
      if (!read.error().IsEndOfStream()) {
        console_.Print(base::Format("logger pipe: read failed: %v", read.error()));
      }
      break;
    }
    // A zero-byte read also ends the connection, with the same summary line.
    if (*read == 0) break;
    total += *read;
    if (options_.PrintLogger) {
      console_.Print("logger pipe: " + std::string(reinterpret_cast<const char*>(buffer.data()), *read));
    }
  }
  Say(base::Format("logger pipe %s: client disconnected after %d bytes", options_.LoggerPipe, total));
}

}  // namespace

void Console::Print(const std::string& text) {
  std::lock_guard lock(mu_);
  out_ << text;
  // A newline is added only when the text lacks one, and the flush happens inside the lock, so
  // messages from different threads never mix.
  if (!text.ends_with('\n')) out_ << '\n';
  out_.flush();
}

base::Result<ServeSummary> Serve(const ServeOptions& options, Console& console) {
  Runner runner(options, console);
  // On failure, the Runner's destructor still shuts down whatever Start had opened.
  if (auto started = runner.Start(); !started) return std::unexpected(started.error());
  std::string pipes = options.NoLoggerPipe ? "" : "logger pipe " + options.LoggerPipe + " and ";
  pipes += "plugin-to-agent pipe " + options.AgentPipe;
  console.Print("agentcore-sim: serving the " + pipes);
  return runner.Wait();
}

}  // namespace brivel::agentcoresim
