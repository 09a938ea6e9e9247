// The request server: accepts the agent core's connections one at a time
// and answers each request through the four routes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "brivel-plugin/config.h"
#include "brivel-plugin/handler/agent_client.h"
#include "brivel-plugin/handler/transport.h"
#include "brivel-plugin/handler/tray_supervisor.h"
#include "brivel-plugin/handler/worker.h"
#include "brivel-plugin/queue/message_queue.h"
#include "brivel-plugin/syncflag.h"
#include "common/base/error.h"
#include "common/logger/logger.h"
#include "common/protocol/protocol.h"

namespace brivel::plugin {

// A connection that has not sent its whole request by then is dropped, so
// that one silent client cannot hold the one-at-a-time server for ever.
inline constexpr std::chrono::seconds kRequestReadLimit{30};
// The error ID of the log line that reports an exception caught at a route.
inline constexpr std::string_view kRouteExceptionId = "RouteException";

// Process, processLoop, handleRequest and registerRoutes are names the
// system documents; they are kept on purpose.
class RequestServer {
 public:
  // What the server needs; it keeps the references for its whole life.
  struct Parts {
    // The configuration read at start-up; a reload does not replace it here.
    std::shared_ptr<const Config> config;
    logger::Log log;
    Flag& flag;
    GlobalWait& wait;
    std::shared_ptr<MessageQueue> queue;
    ReloadQueue reload;
    // The agent client loop's Stopped channel.
    std::shared_ptr<base::Channel<ReloadSignal>> clientStopped;
    TraySupervisor& tray;
    // Ends the process once a shutdown has been answered.
    std::function<void(int status)> exitProcess;
    std::chrono::milliseconds requestReadLimit = kRequestReadLimit;
  };

  explicit RequestServer(Parts parts);
  RequestServer(const RequestServer&) = delete;
  RequestServer& operator=(const RequestServer&) = delete;

  // Starts the two workers (the agent client loop and the tray exchange
  // server), checks the tray, then serves for ever.
  [[noreturn]] void Process(ConnectionListener& listener, AgentClient& client,
                            std::function<void()> runExchangeServer);
  [[noreturn]] void processLoop(ConnectionListener& listener);
  // One turn of the accept loop: accept, serve, close.
  void serveOne(ConnectionListener& listener);
  void handleRequest(protocol::Stream& connection);

 private:
  base::Result<void> registerRoutes(protocol::Server& server);
  void sendErrorResponse(protocol::Server& server, protocol::ResponseStatus status, const base::Error& error,
                         std::string_view transactionID);

  Parts parts_;
  // The service never destroys its server: the process ends through
  // exitProcess once the shutdown's wait group has seen both workers leave
  // their loops, so the threads are left at process end on purpose. An
  // owner that does destroy a running server sets the stop flag first.
  std::optional<WorkerThread> clientThread_;
  std::optional<WorkerThread> exchangeThread_;
};

}  // namespace brivel::plugin
