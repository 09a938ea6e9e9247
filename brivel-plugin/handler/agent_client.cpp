/*
 * Relays the tray's UI event reports to the agent core over a pipe. startClient waits on a stop
 * flag, a reload queue and a tray event queue until stop is signalled. Reloads are applied to the
 * tray supervisor. Event lists are decoded to record message return codes and then forwarded
 * exactly as received. Each forward dials a new connection, sends one request with fixed headers
 * under a deadline, reads one response and closes the connection.
 */
#include "brivel-plugin/handler/agent_client.h"

#include <optional>
#include <utility>
#include <vector>

#include "brivel-plugin/agentcore.h"
#include "brivel-plugin/transaction.h"
#include "common/base/json.h"
#include "model/ui_event.h"

namespace brivel::plugin {

// Sets the fixed headers, tags the request with the current transaction ID, and writes the
// request. It then reads the reply from the same stream, so a failed send returns its error
// without a read.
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

AgentClient::AgentClient(logger::Log log, std::shared_ptr<const Config> config, PipeTransport::Dial dial,
                         std::string pluginToAgentPipe, ReloadQueue reload, TrayEventQueue trayEvents,
                         std::shared_ptr<MessageQueue> queue, TraySupervisor& tray, Flag& flag,
                         std::chrono::milliseconds agentExchangeLimit)
    : log_(std::move(log)),
      config_(std::move(config)),
      dial_(std::move(dial)),
      pluginToAgentPipe_(std::move(pluginToAgentPipe)),
      reload_(std::move(reload)),
      trayEvents_(std::move(trayEvents)),
      queue_(std::move(queue)),
      tray_(tray),
      stop_(flag.Register()),
      agentExchangeLimit_(agentExchangeLimit) {}

// Each pass handles whichever source is ready. Only the stop flag ends the loop, and stopped_ is
// closed afterwards to tell those waiting that the client has finished.
void AgentClient::startClient() {
  log_.Info(PluginTransactionID(), "startClient", "client started");
  bool running = true;
  // Every handler runs on this thread, so a slow forward to the agent core delays reloads and stop
  // as well.
  while (running) {
    base::Select()
        .Receive(stop_, [&] { running = false; })
        .Receive(reload_,
                 [&] {
                   tray_.ApplyReload();
                   log_.Info(PluginTransactionID(), "Config reloaded.");
                 })
        .Receive(trayEvents_,
                 [&](std::optional<std::string> bytes) {
                   // An empty optional carries no bytes and is skipped.
                   if (bytes) OnTrayEvents(*bytes);
                 })
        .Wait();
  }
  log_.Info(PluginTransactionID(), "Main Context has been cancelled. Stopping startClient");
  stopped_->Close();
}

void AgentClient::OnTrayEvents(const std::string& bytes) {
  // A decode failure is only logged; the bytes are still forwarded below.
  auto events = base::json::Read<std::vector<model::UIEvent>>(bytes);
  if (!events) {
    log_.Error(PluginTransactionID(), "UIEventListDecodeFailed", "%s", events.error().Text());
  } else {
    log_.Info(PluginTransactionID(), "messages", "UIEvent messages %v", *events);
    for (const model::UIEvent& event : *events) {
      // Only message return code events are registered; missing parameters are passed as an empty
      // map.
      if (event.Name == model::kEventMessageRC) {
        queue_->RegisterMessageReturnCode(event.Parameters.value_or(model::StringMap{}), log_);
      }
    }
  }
  // Forwarded as received, decodable or not: the agent core is the one that
  // judges the tray's reports.
  sendRequestToAgent(bytes);
}

void AgentClient::sendRequestToAgent(const std::string& body) {
  // A new connection for every request, with the dial limited to kPipeDialLimitSeconds.
  auto connection = dial_(pluginToAgentPipe_, std::chrono::seconds(kPipeDialLimitSeconds));
  log_.Info(PluginTransactionID(), "sendRequestToAgent", "initiated");
  if (!connection) {
    log_.Error(PluginTransactionID(), connection.error().Text(), "error dialing pipe");
    return;
  }
  log_.Info(PluginTransactionID(), "sendRequestToAgent", "request body %s", body);
  log_.Debug(PluginTransactionID(), "send request with events: %s", body);
  // A stalled agent core must not stall the loop, and with it every tray's
  // replies, for ever.
  (void)(*connection)->SetDeadline(std::chrono::steady_clock::now() + agentExchangeLimit_);
  auto response = SendRequest(config_->AgentPath.Data, body, **connection, kTrayEventsBrokerPath);
  if (!response) {
    log_.Error(PluginTransactionID(), response.error().Text(), "failed to get server response: %v and error: %v",
               "<nil>", response.error());
  } else {
    log_.Info(PluginTransactionID(), "agent Core response: %v", *response);
  }
  // The connection is closed whether or not a response came back.
  if (auto closed = (*connection)->Close(); !closed) {
    log_.Error(PluginTransactionID(), closed.error().Text(), "Error while closing pipes");
  }
}

}  // namespace brivel::plugin
