// The plugin service's server: the request server that answers the agent
// core, the agent client loop that forwards what the trays report, and the
// supervision that keeps a tray application installed and running.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brivel-plugin/config.h"
#include "brivel-plugin/deploy/deploy.h"
#include "brivel-plugin/handler/transport.h"
#include "brivel-plugin/queue/message_queue.h"
#include "brivel-plugin/syncflag.h"
#include "common/base/channel.h"
#include "common/base/error.h"
#include "common/logger/logger.h"
#include "common/protocol/protocol.h"

namespace brivel::plugin {

// A connection that has not sent its whole request by then is dropped, so
// that one silent client cannot hold the one-at-a-time server for ever.
inline constexpr std::chrono::seconds kRequestReadLimit{30};
// Writing a batch to the agent core and reading its reply, after the dial.
inline constexpr std::chrono::seconds kAgentExchangeLimit{60};
inline constexpr std::size_t kTrayEventQueueCapacity = 10000;
inline constexpr std::size_t kReloadQueueCapacity = 1;
// Replies of the agent core are small; a bigger one is refused.
inline constexpr std::size_t kAgentResponseLimitBytes = 1u << 20;

inline constexpr std::string_view kShutdownBody = "STOP NOW";
inline constexpr std::string_view kReloadedBody = "RELOADED";
inline constexpr std::string_view kSentBody = "SENT";
inline constexpr std::string_view kJsonContentType = "text/json";

struct ReloadSignal {};
using ReloadQueue = std::shared_ptr<base::Channel<ReloadSignal>>;
// Each element is the event array of one tray datagram, as received.
using TrayEventQueue = std::shared_ptr<base::Channel<std::string>>;

// Runs the launcher's tray start with the process-wide guard that keeps two
// starts (the request server's and the scheduler's) from overlapping, which
// could otherwise start the tray twice in one session.
[[nodiscard]] std::vector<base::Error> StartTraySerialized(const std::function<std::vector<base::Error>()>& start);

class BrivelServer {
 public:
  // The current protocol server, one per connection.
  std::unique_ptr<protocol::Server> server;
  // The configuration read at start-up; a reload does not replace it here.
  std::shared_ptr<const Config> Cfg;
  logger::Log Logger;
  plugin::Flag* Flag = nullptr;
  plugin::GlobalWait* GlobalWait = nullptr;
  std::string AgentToPluginPipe;
  std::string PluginToAgentPipe;
  ReloadQueue ReloadChan;
  TrayEventQueue UIInMessageChan;
  std::shared_ptr<plugin::MessageQueue> MessageQueue;
  std::optional<plugin::AgentCoreConfig> AgentCoreConfig;

  // Ends the process once a shutdown has been answered; tests replace it.
  std::function<void(int status)> exitProcess;
  // Runs the tray exchange server until the stop flag is set.
  std::function<void()> runExchangeServer;
  std::chrono::milliseconds requestReadLimit = kRequestReadLimit;
  std::chrono::milliseconds agentExchangeLimit = kAgentExchangeLimit;

  // The agent client loop; returns once the stop flag is set.
  void startClient();
  void sendRequestToAgent(const std::string& body);
  base::Result<void> sendUICfgReloadEvent();
  void CheckBrivelTray();
  void installBrivelTrayWithFunc(bool start, const std::function<InstallResult()>& install,
                                 const std::function<void()>& startTray);
  void startBrivelTray();

  // Starts the workers, checks the tray, then serves for ever.
  [[noreturn]] void Process(ConnectionListener& listener);
  [[noreturn]] void processLoop(ConnectionListener& listener);
  // One turn of the accept loop: accept, serve, close.
  void serveOne(ConnectionListener& listener);
  void handleRequest(protocol::Stream& connection);
  base::Result<void> registerRoutes();
  void sendErrorResponse(protocol::ResponseStatus status, const base::Error& error, std::string_view transactionID);

  // Closed when the client loop has ended, so that a reload does not wait
  // for a loop that will never take its signal.
  std::shared_ptr<base::Channel<ReloadSignal>> clientStopped = base::MakeChannel<ReloadSignal>(0);
};

// Sends one request to the agent core on `connection` and reads its reply.
[[nodiscard]] base::Result<protocol::Response> SendRequest(std::string_view path, std::string body,
                                                           protocol::Stream& connection, std::string_view brokerPath);

// A response with "Content-Type" "text/json", the broker path and the
// persist-data text when they are not empty, and the transaction ID as
// "X-Request-Id".
[[nodiscard]] protocol::Response CreateResponseBody(std::string body, std::string_view brokerPath,
                                                    std::string_view persistData, protocol::ResponseStatus status,
                                                    std::string_view transactionID);

}  // namespace brivel::plugin
