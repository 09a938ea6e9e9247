#include "brivel-plugin/handler/routes.h"

#include <map>
#include <string>
#include <utility>

#include "brivel-plugin/agentcore.h"
#include "brivel-plugin/entry.h"
#include "brivel-plugin/transaction.h"
#include "common/base/json.h"
#include "model/base_ui_message.h"
#include "model/ui_event.h"

namespace brivel::plugin {
namespace {

constexpr std::size_t kMessageBodyLimitBytes = 16u << 20;

std::string Joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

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

logger::Config ReloadedLoggerConfig(const Config& config) {
  logger::Config out;
  out.MaxSize = config.MaxLogFileSizeInMB;
  out.MaxAge = config.OldLogFileToKeep;
  out.ServiceName = std::string(kLogServiceName);
  out.LogLevel = config.LogLevel;
  out.RestrictedFiles = true;
  return out;
}

base::Result<protocol::Response> Shutdown::Handle(const protocol::Request& request) {
  log_.Info(PluginTransactionID(), "Received shutdown call, waiting for graceful shutdown");
  wait_.Add(1);
  struct Uncount {
    plugin::GlobalWait& wait;
    ~Uncount() { wait.Done(); }
  } uncount{wait_};

  const std::string reason = request.Headers.GetKeyValue(kShutdownReasonHeader);
  if (!reason.empty()) {
    log_.Info(PluginTransactionID(), "shutdown reason: %v", reason);
    // The agent is being removed: the tray goes with it, before we answer,
    // so that nothing of ours is left running or installed.
    if (reason.find(kUninstallReason) != std::string::npos && uninstall_) (void)uninstall_();
  }
  flag_.Set();
  queue_->Save();
  return CreateResponseBody(std::string(kShutdownBody), "", "", 200, "");
}

base::Result<protocol::Response> Reload::Handle(const protocol::Request& /*request*/) {
  log_.Info(PluginTransactionID(), "received newConfig reload call");
  auto config = ReloadConfig();
  if (!config) return base::Fail(config.error());

  const auto writer = log_.GetWriter();
  auto updated = logger::Update(ReloadedLoggerConfig(**config));
  if (!updated) return base::Fail(base::Errorf("logger newConfig update failed with error: %v", updated.error()));
  updated->SetWriter(writer);

  // The client loop takes the signal and redoes the tray deployment. When a
  // signal is still pending we wait for the loop to take it, unless the loop
  // has already ended: then nobody ever would, and the agent core must hear
  // that the tray side was not refreshed rather than wait for ever.
  if (!reload_->TrySend(ReloadSignal{})) {
    bool delivered = false;
    base::Select()
        .Send(reload_, ReloadSignal{}, [&](bool ok) { delivered = ok; })
        .Receive(clientStopped_, [] {})
        .Wait();
    if (!delivered) {
      return base::Fail(base::Error(
          "configuration reloaded, but the tray configuration was not refreshed: the plugin's client loop has "
          "stopped"));
    }
  }
  log_.Info(PluginTransactionID(), "send response after reload");
  return CreateResponseBody(std::string(kReloadedBody), "", "", 200, "");
}

base::Result<protocol::Response> SendMessage::Handle(const protocol::Request& request) {
  SetPluginTransactionID(request.Headers.GetKeyValue(kRequestIdHeader));
  log_.Info(PluginTransactionID(), "", "received sendMessage call request %v", request);

  std::string body;
  if (request.Body) {
    auto read = protocol::ReadAll(*request.Body, kMessageBodyLimitBytes);
    if (!read) {
      log_.Error(PluginTransactionID(), "", "failed to read body");
      return Failure(read.error());
    }
    body = std::move(*read);
  }
  // A body with more after its JSON value was not made by the agent core's
  // encoder: it is refused rather than served in part.
  auto message = base::json::Read<model::BaseUIMessage>(body, base::json::Rest::kBlank);
  if (!message) {
    log_.Error(PluginTransactionID(), "", "failed to Unmarshal");
    return Failure(message.error());
  }
  log_.Info(PluginTransactionID(), "message: %v", *message);

  if (message->Icon == model::kDeleteIcon) {
    log_.Info(PluginTransactionID(), "", "delete message received");
    queue_->DeleteMessage(message->MessageID);
  } else {
    std::map<std::string, std::string> parameters{
        {"text", message->Message}, {"title", message->Title}, {"icon", message->Icon}};
    // Reply bookkeeping needs the sender's identifier; without one the
    // message is shown and nothing is recorded.
    if (!message->MessageID.empty()) {
      parameters["id"] = message->MessageID;
      parameters["requiresReply"] = message->RequiresReply ? "true" : "false";
      if (!message->ReplyOptions.empty()) parameters["replyOptions2"] = Joined(message->ReplyOptions, "~");
    }
    log_.Info(PluginTransactionID(), "", "message received %v and parameters %v", *message, parameters);
    model::UIEvent event;
    event.Name = std::string(model::kEventMessage);
    event.Parameters = std::move(parameters);
    (void)queue_->EnQueue(std::move(event), *message);
  }
  log_.Info(PluginTransactionID(), "send response after message delivery");
  return CreateResponseBody(std::string(kSentBody), "", "", 200, PluginTransactionID());
}

base::Result<protocol::Response> SendMessage::Failure(const base::Error& error) {
  return CreateResponseBody(error.Text(), "", "", 500, PluginTransactionID());
}

base::Result<protocol::Response> CloseNotification::Handle(const protocol::Request& request) {
  SetPluginTransactionID(request.Headers.GetKeyValue(kRequestIdHeader));
  log_.Info(PluginTransactionID(), "", "received closeNotification call request %v", request);
  (void)queue_->EnQueue(queue_->NewEventWithTime(model::kEventClose));
  return CreateResponseBody(std::string(kSentBody), config_->BrokerPath.BrokerErrorsPath, "false", 200,
                            PluginTransactionID());
}

}  // namespace brivel::plugin
