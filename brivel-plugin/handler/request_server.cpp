/*
 * Serves the plugin's request pipe one connection at a time and routes each request to the
 * shutdown, reload, send-message or close-notification handler. Process counts and starts the
 * agent-client and tray-exchange workers, runs the tray's start-up check, then enters the accept
 * loop, which never returns. For each connection, handleRequest registers fresh route objects,
 * reads the request under a deadline, starts the tray, and runs the handler inside Guarded so that
 * an exception becomes an error response. After a shutdown path it waits for the workers and asks
 * for exit status 0.
 */
#include "brivel-plugin/handler/request_server.h"

#include <exception>
#include <string>
#include <utility>

#include "brivel-plugin/handler/routes.h"
#include "brivel-plugin/transaction.h"
#include "common/base/format.h"

namespace brivel::plugin {
namespace {

using RouteFailure = std::function<base::Result<protocol::Response>(const base::Error&)>;

// A failure turned into a failed result, so handleRequest answers it with 500 and the error's
// text.
base::Result<protocol::Response> PlainFailure(const base::Error& error) { return base::Fail(error); }

// The one catch at a route call: an exception from a handler (the standard
// library's, nlohmann/json's, or a deployment step's) is answered the way
// that route answers its own failures, and the server goes on.
protocol::HandleRoute Guarded(std::string_view name, protocol::HandleRoute handle, RouteFailure failure,
                              logger::Log log) {
  // The name is copied into a string because the closure outlives the caller's view.
  return [name = std::string(name), handle = std::move(handle), failure = std::move(failure),
          log = std::move(log)](const protocol::Request& request) -> base::Result<protocol::Response> {
    // Filled by the catch blocks; logging and answering happen after them, once for both kinds of
    // exception.
    std::string what;
    try {
      return handle(request);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "an exception of unknown type";
    }
    log.Error(PluginTransactionID(), kRouteExceptionId, "the %s route stopped by an exception: %s", name, what);
    // For example "internal error in shutdown: disk on fire". The route's own failure function
    // decides the response: PlainFailure leads to a 500, while sendMessage uses
    // SendMessage::Failure.
    return failure(base::Error(base::Format("internal error in %s: %s", name, what)));
  };
}

}  // namespace

RequestServer::RequestServer(Parts parts) : parts_(std::move(parts)) {}

void RequestServer::Process(ConnectionListener& listener, AgentClient& client,
                            std::function<void()> runExchangeServer) {
  // Counted before they start, so that a shutdown that comes at once still
  // waits for both.
  parts_.wait.Add(2);
  clientThread_.emplace(parts_.log, "agent-client", [this, &client] {
    client.startClient();
    parts_.wait.Done();
  });
  // An empty exchange function is skipped, but its Done is still counted so that Wait does not
  // hang.
  exchangeThread_.emplace(parts_.log, "tray-exchange", [this, run = std::move(runExchangeServer)] {
    if (run) run();
    parts_.wait.Done();
  });
  // Run after both workers started and before the first connection is accepted.
  parts_.tray.CheckBrivelTray();
  processLoop(listener);
}

void RequestServer::processLoop(ConnectionListener& listener) {
  // The accept loop is the main thread's worker: its entry has the same
  // catch as the other workers'.
  for (;;) RunGuarded(parts_.log, "request server", [&] { serveOne(listener); });
}

void RequestServer::serveOne(ConnectionListener& listener) {
  // An accept failure is only logged; the loop goes on to the next accept.
  auto connection = listener.Accept();
  if (!connection) {
    parts_.log.Error(PluginTransactionID(), "AcceptingPipeFailed", "error while accepting pipe %+v",
                     connection.error());
    return;
  }
  handleRequest(**connection);
  // The connection is closed after every handled request; a close failure is only logged.
  if (auto closed = (*connection)->Close(); !closed) {
    parts_.log.Error(PluginTransactionID(), "ClosingPipeFailed", "error while closing pipes %+v", closed.error());
  }
}

base::Result<void> RequestServer::registerRoutes(protocol::Server& server) {
  // Handlers are built for each connection from the current global configuration, so a reload
  // applies from the next request, whereas the route paths come from parts_.config, fixed at
  // construction.
  const std::shared_ptr<const Config> current = sConfig().Get();
  const logger::Log log = logger::Get();
  auto shutdown = std::make_shared<Shutdown>(log, parts_.flag, parts_.wait, parts_.queue,
                                             [&tray = parts_.tray] { return tray.Uninstall(); });
  auto reload = std::make_shared<Reload>(parts_.reload, parts_.clientStopped, log, current);
  auto message = std::make_shared<SendMessage>(parts_.queue, parts_.log, current);
  auto close = std::make_shared<CloseNotification>(parts_.log, parts_.queue, current);
  const PluginPath& paths = parts_.config->PluginPath;
  return server.RegisterRoutes({
      {paths.Shutdown,
       Guarded("shutdown", [shutdown](const protocol::Request& r) { return shutdown->Handle(r); }, PlainFailure,
               parts_.log)},
      {paths.RefreshConfig,
       Guarded("refreshConfig", [reload](const protocol::Request& r) { return reload->Handle(r); }, PlainFailure,
               parts_.log)},
      {paths.SendMessage,
       Guarded("sendMessage", [message](const protocol::Request& r) { return message->Handle(r); },
               SendMessage::Failure, parts_.log)},
      {paths.CloseNotification,
       Guarded("closeNotification", [close](const protocol::Request& r) { return close->Handle(r); },
               PlainFailure, parts_.log)},
  });
}

void RequestServer::handleRequest(protocol::Stream& connection) {
  const logger::Log& log = parts_.log;
  protocol::serverHTTP server(connection, connection);
  // A failed registration is logged and the request is still read.
  if (auto registered = registerRoutes(server); !registered) {
    log.Error(PluginTransactionID(), "RegisterRoutesFailed", "%v", registered.error());
  }
  // Bounds the whole request, the body that a handler reads included.
  (void)connection.SetReadDeadline(std::chrono::steady_clock::now() + parts_.requestReadLimit);
  auto request = server.ReceiveRequest();
  if (request) log.Debug(PluginTransactionID(), "Received new request %v", *request);
  if (!request) {
    // End of stream before a request means the peer closed without sending: nothing is written
    // back or logged.
    if (protocol::IsEndOfStream(request.error())) return;
    const base::Error error("ErrEventLogMsgListener " + request.error().Text());
    log.Error(PluginTransactionID(), "", "request failed with error %v", error);
    sendErrorResponse(server, 500, error, PluginTransactionID());
    return;
  }
  // Without a matching route the answer is 404 and the tray is not started.
  if (!request->Route) {
    const base::Error error("ErrInvalidPluginPath");
    log.Error(PluginTransactionID(), "", "route is nill error %v", error);
    sendErrorResponse(server, 404, error, PluginTransactionID());
    return;
  }
  // Every routed request makes sure the tray runs before its handler.
  parts_.tray.startBrivelTray();
  auto response = request->Route->Handle(*request);
  if (!response) {
    log.Error(PluginTransactionID(), "", "failed to handle request with error %v", response.error());
    sendErrorResponse(server, 500, response.error(), PluginTransactionID());
    return;
  }
  log.Info(PluginTransactionID(), "routeHandle", "response trx id: %s response %v", response->TransactionID,
           *response);
  if (auto sent = server.SendResponse(*response); !sent) {
    log.Error(PluginTransactionID(), sent.error().Text(), "error while sending response trx id: %s",
              response->TransactionID);
  }
  // An exact comparison of the target: "/shutdown?x=1" reaches the handler but does not end the
  // process. The wait comes after the response was sent, so the agent core has its answer before
  // the workers are awaited.
  if (request->Path == parts_.config->PluginPath.Shutdown) {
    parts_.wait.Wait();
    log.Info(PluginTransactionID(), "", "brivel plugin was shut down with exit status 0");
    (void)log.Sync();
    // The process only ends if an exit function was given.
    if (parts_.exitProcess) parts_.exitProcess(0);
  }
}

// Logs the error and the status, then sends a response built by SetError; a failed send is only
// logged.
void RequestServer::sendErrorResponse(protocol::Server& server, protocol::ResponseStatus status,
                                      const base::Error& error, std::string_view transactionID) {
  const logger::Log& log = parts_.log;
  log.Error(transactionID, error.Text(), "error details");
  protocol::Response response;
  log.Error(transactionID, "", "response failure: status " + std::to_string(status));
  response.SetError(status, error);
  if (auto sent = server.SendResponse(response); !sent) {
    log.Error(transactionID, sent.error().Text(), "error while sending response");
  }
}

}  // namespace brivel::plugin
