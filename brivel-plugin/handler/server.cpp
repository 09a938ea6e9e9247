/*
 * Runs the plugin service's three strands of work around a shared stop flag, wait group, message
 * queue and reload channel. A detached client loop waits on the stop flag, reload signals and tray
 * event batches, refreshes the tray's configuration and forwards each batch to the agent core over
 * a newly dialed pipe. Tray supervision compares whether the tray configuration existed before and
 * after it is created, then installs, starts or drops the tray from autorun. The request server
 * accepts one connection at a time, builds a fresh protocol server and routes for it, and after a
 * shutdown is answered waits for both workers to finish before ending the process.
 */
#include "brivel-plugin/handler/server.h"

#include <cstdlib>
#include <thread>

#include "brivel-plugin/agentcore.h"
#include "brivel-plugin/handler/routes.h"
#include "brivel-plugin/transaction.h"
#include "common/base/json.h"
#include "model/ui_event.h"

namespace brivel::plugin {
namespace {

// Turns a relative limit into an absolute steady-clock deadline; a 30 s limit gives now plus 30 s,
// counted from this call.
protocol::Deadline DeadlineIn(std::chrono::milliseconds limit) { return std::chrono::steady_clock::now() + limit; }

}  // namespace

// The function-local mutex is one object for the whole process, so every caller queues behind any
// start in progress; an empty start function returns no errors without being called.
std::vector<base::Error> StartTraySerialized(const std::function<std::vector<base::Error>()>& start) {
  static std::mutex mu;  // held for a whole tray start
  std::lock_guard lock(mu);
  return start ? start() : std::vector<base::Error>{};
}

// An empty broker path or persist-data text leaves its header out, while the request ID header is
// always set, even to the empty ID that the shutdown and reload routes pass.
protocol::Response CreateResponseBody(std::string body, std::string_view brokerPath, std::string_view persistData,
                                      protocol::ResponseStatus status, std::string_view transactionID) {
  protocol::Response response;
  response.Status = status;
  response.Headers.SetKeyValue("Content-Type", std::string(kJsonContentType));
  if (!brokerPath.empty()) response.Headers.SetKeyValue(std::string(kBrokerPathHeader), std::string(brokerPath));
  if (!persistData.empty()) response.Headers.SetKeyValue(std::string(kPersistDataHeader), std::string(persistData));
  response.Headers.SetKeyValue(std::string(kRequestIdHeader), std::string(transactionID));
  response.Body = protocol::BytesBody(std::move(body));
  response.TransactionID = std::string(transactionID);
  return response;
}

// Every outgoing request carries the user agent, the given broker path, the fixed persist data and
// a fresh transaction ID; a failed send returns its error without reading a reply.
base::Result<protocol::Response> SendRequest(std::string_view path, std::string body, protocol::Stream& connection,
                                             std::string_view brokerPath) {
  protocol::Request request;
  request.Headers.SetKeyValue(std::string(kUserAgentHeader), std::string(kUserAgent));
  request.Headers.SetKeyValue(std::string(kBrokerPathHeader), std::string(brokerPath));
  request.Headers.SetKeyValue(std::string(kPersistDataHeader), std::string(kPersistData));
  request.Headers.SetKeyValue(std::string(kRequestIdHeader), protocol::GetTransactionID());
  request.Path = std::string(path);
  request.Body = protocol::BytesBody(std::move(body));
  if (auto sent = protocol::SendRequest(connection, request); !sent) return base::Fail(sent.error());
  return protocol::responseDeserializeRaw(connection);
}

// ---- agent client loop -------------------------------------------------

void BrivelServer::startClient() {
  // The loop counts itself in the wait group so that a shutdown's Wait cannot finish until this
  // loop has reached Done below.
  GlobalWait->Add(1);
  Logger.Info(PluginTransactionID(), "startClient", "client started");
  const StopQueue stop = Flag->Register();
  bool running = true;
  while (running) {
    base::Select()
        .Receive(stop, [&] { running = false; })
        .Receive(ReloadChan,
                 [&] {
                   // The before and after checks pick the action: a configuration that has just
                   // appeared starts the tray and adds it to autorun, one that has vanished
                   // removes it from autorun, and no change only sends the refresh event.
                   const bool existsBefore = TrayConfigExistsFunc();
                   (void)CreateTrayConfigFunc();
                   const bool existsAfter = TrayConfigExistsFunc();
                   (void)sendUICfgReloadEvent();
                   if (!existsBefore && existsAfter) {
                     startBrivelTray();
                     AddToAutorunFunc(Logger);
                   }
                   if (existsBefore && !existsAfter) RemoveFromAutorunFunc(Logger);
                   Logger.Info(PluginTransactionID(), "Config reloaded.");
                 })
        .Receive(UIInMessageChan,
                 [&](std::optional<std::string> bytes) {
                   // A receive that carries no value is ignored, so nothing is decoded or
                   // forwarded.
                   if (!bytes) return;
                   auto events = base::json::Read<std::vector<model::UIEvent>>(*bytes);
                   if (!events) {
                     Logger.Error(PluginTransactionID(), "UIEventListDecodeFailed", "%s", events.error().Text());
                   } else {
                     Logger.Info(PluginTransactionID(), "messages", "UIEvent messages %v", *events);
                     for (const model::UIEvent& event : *events) {
                       // Only message return-code events update the queue's reply bookkeeping; all
                       // other events are forwarded without being looked at.
                       if (event.Name == model::kEventMessageRC) {
                         MessageQueue->RegisterMessageReturnCode(event.Parameters.value_or(model::StringMap{}),
                                                                 Logger);
                       }
                     }
                   }
                   // Forwarded as received, decodable or not: the agent core
                   // is the one that judges the tray's reports.
                   sendRequestToAgent(*bytes);
                 })
        .Wait();
  }
  Logger.Info(PluginTransactionID(), "Main Context has been cancelled. Stopping startClient");
  // Closing this channel wakes a reload handler blocked in its Select, which then tells the agent
  // core that the tray was not refreshed instead of waiting forever.
  clientStopped->Close();
  GlobalWait->Done();
}

void BrivelServer::sendRequestToAgent(const std::string& body) {
  // Each batch dials its own connection within kPipeDialLimitSeconds; if the dial fails, the batch
  // is logged and dropped, and it is not retried.
  auto connection = Pipes().dial(PluginToAgentPipe, std::chrono::seconds(kPipeDialLimitSeconds));
  Logger.Info(PluginTransactionID(), "sendRequestToAgent", "initiated");
  if (!connection) {
    Logger.Error(PluginTransactionID(), connection.error().Text(), "error dialing pipe");
    return;
  }
  Logger.Info(PluginTransactionID(), "sendRequestToAgent", "request body %s", body);
  Logger.Debug(PluginTransactionID(), "send request with events: %s", body);
  // A stalled agent core must not stall the loop, and with it every tray's
  // replies, for ever.
  (void)(*connection)->SetDeadline(DeadlineIn(agentExchangeLimit));
  auto response = SendRequest(Cfg->AgentPath.Data, body, **connection, kTrayEventsBrokerPath);
  if (!response) {
    Logger.Error(PluginTransactionID(), response.error().Text(), "failed to get server response: %v and error: %v",
                 "<nil>", response.error());
  } else {
    Logger.Info(PluginTransactionID(), "agent Core response: %v", *response);
  }
  // The connection is closed whether the exchange succeeded or not.
  if (auto closed = (*connection)->Close(); !closed) {
    Logger.Error(PluginTransactionID(), closed.error().Text(), "Error while closing pipes");
  }
}

// Queues a refresh-config event stamped with the current time for the tray to take.
base::Result<void> BrivelServer::sendUICfgReloadEvent() {
  Logger.Info(PluginTransactionID(), "sending refresh config event to brivel tray");
  return MessageQueue->EnQueue(MessageQueue->NewEventWithTime(model::kEventRefreshConfig));
}

// ---- tray supervision --------------------------------------------------

void BrivelServer::CheckBrivelTray() {
  // The same before and after comparison as the reload path, but here a newly created
  // configuration goes through the install step first.
  const bool existsBefore = TrayConfigExistsFunc();
  (void)CreateTrayConfigFunc();
  const bool existsAfter = TrayConfigExistsFunc();
  Logger.Info(PluginTransactionID(), "brivel tray existsBefore %v , existsAfter %v", existsBefore, existsAfter);
  // Each call builds a fresh process list and process manager for the installer.
  const auto install = [] {
    const psProcessList processes;
    const osProcessManager manager;
    return InstallBrivelTrayFunc(processes, manager);
  };
  // The tray is started in any case only when this call has just created its configuration.
  installBrivelTrayWithFunc(!existsBefore && existsAfter, install, [this] { startBrivelTray(); });
  if (existsBefore && !existsAfter) {
    Logger.Info(PluginTransactionID(), "removing brivel tray from autorun");
    RemoveFromAutorunFunc(Logger);
  }
}

// If start is false and the code is kTrayUpdated, the tray is started once; if start is true, it
// is started once through the last line. If the code is kTrayUpToDate and start is true, the
// refresh event is queued and then the tray is started. An install error returns before any start,
// even when start is true.
void BrivelServer::installBrivelTrayWithFunc(bool start, const std::function<InstallResult()>& install,
                                             const std::function<void()>& startTray) {
  const InstallResult result = install();
  Logger.Info(PluginTransactionID(), "checking brivel tray installation status");
  if (result.Err) {
    Logger.Error(PluginTransactionID(), "InstallBrivelTrayFailure", "failed to install brivel tray %+v", *result.Err);
    return;
  }
  if (result.Code == kTrayUpToDate) {
    (void)sendUICfgReloadEvent();
  } else if ((result.Code == kTrayUpdated || result.Code == kTrayInstalled) && !start) {
    startTray();
  }
  if (start) startTray();
}

void BrivelServer::startBrivelTray() {
  Logger.Debug(PluginTransactionID(), "startBrivelTray:: starting brivel tray");
  // Start errors are only logged; the caller gets no result.
  for (const base::Error& error : StartTraySerialized(StartBrivelTrayFunc)) {
    Logger.Error(PluginTransactionID(), "StartBrivelTrayFailure", "failed to start brivel tray %+v", error);
  }
}

// ---- request server ----------------------------------------------------

void BrivelServer::Process(ConnectionListener& listener) {
  std::thread client([this] { startClient(); });
  client.detach();  // runs until the process ends; the wait group tracks it
  // The count is taken before the thread starts and released when runExchangeServer returns, or at
  // once if none is set.
  GlobalWait->Add(1);
  std::thread exchange([this] {
    if (runExchangeServer) runExchangeServer();
    GlobalWait->Done();
  });
  exchange.detach();
  // The tray check runs on this thread, so the first connection is accepted only after it
  // completes.
  CheckBrivelTray();
  processLoop(listener);
}

void BrivelServer::processLoop(ConnectionListener& listener) {
  for (;;) serveOne(listener);
}

// A failed accept is logged and this turn ends; the loop simply tries again.
void BrivelServer::serveOne(ConnectionListener& listener) {
  auto connection = listener.Accept();
  if (!connection) {
    Logger.Error(PluginTransactionID(), "AcceptingPipeFailed", "error while accepting pipe %+v", connection.error());
    return;
  }
  handleRequest(**connection);
  if (auto closed = (*connection)->Close(); !closed) {
    Logger.Error(PluginTransactionID(), "ClosingPipeFailed", "error while closing pipes %+v", closed.error());
  }
}

// Handlers are rebuilt for every connection. Reload gets the configuration current at this moment,
// but the route paths come from the start-up configuration.
base::Result<void> BrivelServer::registerRoutes() {
  const std::shared_ptr<const Config> current = sConfig().Get();
  const logger::Log log = logger::Get();
  auto shutdown = std::make_shared<Shutdown>(log, *Flag, *GlobalWait, MessageQueue, UnInstallBrivelTrayFunc);
  auto reload = std::make_shared<Reload>(ReloadChan, clientStopped, log, current);
  auto message = std::make_shared<SendMessage>(MessageQueue, Logger, current);
  auto close = std::make_shared<CloseNotification>(Logger, MessageQueue, current);
  const PluginPath& paths = Cfg->PluginPath;
  return server->RegisterRoutes({
      {paths.Shutdown, [shutdown](const protocol::Request& r) { return shutdown->Handle(r); }},
      {paths.RefreshConfig, [reload](const protocol::Request& r) { return reload->Handle(r); }},
      {paths.SendMessage, [message](const protocol::Request& r) { return message->Handle(r); }},
      {paths.CloseNotification, [close](const protocol::Request& r) { return close->Handle(r); }},
  });
}

void BrivelServer::handleRequest(protocol::Stream& connection) {
  // Replaces the previous connection's server; sendErrorResponse writes through this member, so it
  // must be set before anything here can fail.
  server = std::make_unique<protocol::serverHTTP>(connection, connection);
  if (auto registered = registerRoutes(); !registered) {
    Logger.Error(PluginTransactionID(), "RegisterRoutesFailed", "%v", registered.error());
  }
  // Bounds the whole request, the body that a handler reads included.
  (void)connection.SetReadDeadline(DeadlineIn(requestReadLimit));
  auto request = server->ReceiveRequest();
  if (request) Logger.Debug(PluginTransactionID(), "Received new request %v", *request);
  if (!request) {
    // The client closed without sending a request, so there is nobody to answer.
    if (protocol::IsEndOfStream(request.error())) return;
    const base::Error error("ErrEventLogMsgListener " + request.error().Text());
    Logger.Error(PluginTransactionID(), "", "request failed with error %v", error);
    sendErrorResponse(500, error, PluginTransactionID());
    return;
  }
  if (!request->Route) {
    const base::Error error("ErrInvalidPluginPath");
    Logger.Error(PluginTransactionID(), "", "route is nill error %v", error);
    sendErrorResponse(404, error, PluginTransactionID());
    return;
  }
  // Every routed request, shutdown included, first tries to start the tray under the process-wide
  // start guard.
  startBrivelTray();
  auto response = request->Route->Handle(*request);
  if (!response) {
    Logger.Error(PluginTransactionID(), "", "failed to handle request with error %v", response.error());
    sendErrorResponse(500, response.error(), PluginTransactionID());
    return;
  }
  Logger.Info(PluginTransactionID(), "routeHandle", "response trx id: %s response %v", response->TransactionID,
              *response);
  if (auto sent = server->SendResponse(*response); !sent) {
    Logger.Error(PluginTransactionID(), sent.error().Text(), "error while sending response trx id: %s",
                 response->TransactionID);
  }
  // The shutdown handler has already set the stop flag; Wait returns once the client loop and the
  // exchange server have called Done. If no exitProcess is set, the loop goes on serving.
  if (request->Path == Cfg->PluginPath.Shutdown) {
    GlobalWait->Wait();
    Logger.Info(PluginTransactionID(), "", "brivel plugin was shut down with exit status 0");
    (void)Logger.Sync();
    if (exitProcess) exitProcess(0);
  }
}

// Uses the server built for the current connection, so it is valid only inside handleRequest after
// that server is made.
void BrivelServer::sendErrorResponse(protocol::ResponseStatus status, const base::Error& error,
                                     std::string_view transactionID) {
  Logger.Error(transactionID, error.Text(), "error details");
  protocol::Response response;
  Logger.Error(transactionID, "", "response failure: status " + std::to_string(status));
  response.SetError(status, error);
  if (auto sent = server->SendResponse(response); !sent) {
    Logger.Error(transactionID, sent.error().Text(), "error while sending response");
  }
}

}  // namespace brivel::plugin
