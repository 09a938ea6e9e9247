// The agent core's side of the pipes the plugin service dials: the logger
// pipe, which the plugin service holds open for its whole life, and the
// plugin-to-agent pipe, on which it sends tray events and start-up errors.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "common/base/channel.h"
#include "common/base/error.h"
#include "tools/agentcore-sim/exchange.h"
#include "tools/agentcore-sim/forms.h"

namespace brivel::agentcoresim {

struct ServeOptions {
  std::string LoggerPipe = std::string(kLoggerPipe);
  // Leave the logger pipe to someone else, or to nobody: a plugin service
  // started without it ends at once.
  bool NoLoggerPipe = false;
  std::string AgentPipe = std::string(kPluginToAgentPipe);
  AgentReply Reply;
  // JSON lines, appended, one per request answered.
  std::optional<std::string> RecordPath;
  // Written once both pipes are served, so a script knows when to start the
  // plugin service (it fails at once on a pipe that does not exist yet).
  std::optional<std::string> ReadyPath;
  // Stop after this many requests on the plugin-to-agent pipe,
  std::optional<std::size_t> Count;
  // after this long,
  std::optional<std::chrono::milliseconds> Duration;
  // once this file exists,
  std::optional<std::string> StopPath;
  // or once this channel yields or closes (Ctrl+C).
  std::shared_ptr<base::Channel<bool>> Stop;
  // Print the bytes that arrive on the logger pipe.
  bool PrintLogger = false;
  // Print only the start, the stop and failures.
  bool Quiet = false;
};

struct ServeSummary {
  std::size_t Requests = 0;
  // The run ended because Duration passed before Count requests arrived.
  bool CountMissed = false;
};

// Console output shared by the serving threads: one message at a time.
class Console {
 public:
  explicit Console(std::ostream& out) : out_(out) {}
  void Print(const std::string& text);

 private:
  std::mutex mu_;  // guards out_
  std::ostream& out_;
};

// Serves until a stop condition of `options` holds. Fails before serving
// when a pipe cannot be served (another process owns the name) or a file
// cannot be opened.
[[nodiscard]] base::Result<ServeSummary> Serve(const ServeOptions& options, Console& console);

}  // namespace brivel::agentcoresim
