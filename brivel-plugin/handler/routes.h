// The four routes that the agent core calls. Each handler is built anew for
// every request with what it needs, and answers through HandleRoute.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "brivel-plugin/config.h"
#include "brivel-plugin/handler/agent_client.h"
#include "brivel-plugin/queue/message_queue.h"
#include "brivel-plugin/syncflag.h"
#include "common/logger/logger.h"
#include "common/protocol/protocol.h"

namespace brivel::plugin {

inline constexpr std::string_view kShutdownBody = "STOP NOW";
inline constexpr std::string_view kReloadedBody = "RELOADED";
inline constexpr std::string_view kSentBody = "SENT";
inline constexpr std::string_view kJsonContentType = "text/json";

// A response with "Content-Type" "text/json", the broker path and the
// persist-data text when they are not empty, and the transaction ID as
// "X-Request-Id".
[[nodiscard]] protocol::Response CreateResponseBody(std::string body, std::string_view brokerPath,
                                                    std::string_view persistData, protocol::ResponseStatus status,
                                                    std::string_view transactionID);

class Shutdown {
 public:
  Shutdown(logger::Log log, plugin::Flag& flag, plugin::GlobalWait& wait, std::shared_ptr<plugin::MessageQueue> queue,
           std::function<base::Result<void>()> uninstall)
      : log_(std::move(log)), flag_(flag), wait_(wait), queue_(std::move(queue)), uninstall_(std::move(uninstall)) {}
  [[nodiscard]] base::Result<protocol::Response> Handle(const protocol::Request& request);

 private:
  logger::Log log_;
  plugin::Flag& flag_;
  plugin::GlobalWait& wait_;
  std::shared_ptr<plugin::MessageQueue> queue_;
  std::function<base::Result<void>()> uninstall_;
};

class Reload {
 public:
  Reload(ReloadQueue reload, std::shared_ptr<base::Channel<ReloadSignal>> clientStopped, logger::Log log,
         std::shared_ptr<const Config> config)
      : reload_(std::move(reload)),
        clientStopped_(std::move(clientStopped)),
        log_(std::move(log)),
        config_(std::move(config)) {}
  [[nodiscard]] base::Result<protocol::Response> Handle(const protocol::Request& request);

 private:
  ReloadQueue reload_;
  std::shared_ptr<base::Channel<ReloadSignal>> clientStopped_;
  logger::Log log_;
  std::shared_ptr<const Config> config_;
};

class SendMessage {
 public:
  SendMessage(std::shared_ptr<plugin::MessageQueue> queue, logger::Log log, std::shared_ptr<const Config> config)
      : queue_(std::move(queue)), log_(std::move(log)), config_(std::move(config)) {}
  [[nodiscard]] base::Result<protocol::Response> Handle(const protocol::Request& request);
  // How this route answers a request it cannot serve: a JSON response with
  // status 500 and the error's text as its body, which the agent core reads
  // as the message's delivery status.
  [[nodiscard]] static base::Result<protocol::Response> Failure(const base::Error& error);

 private:
  std::shared_ptr<plugin::MessageQueue> queue_;
  logger::Log log_;
  std::shared_ptr<const Config> config_;
};

class CloseNotification {
 public:
  CloseNotification(logger::Log log, std::shared_ptr<plugin::MessageQueue> queue, std::shared_ptr<const Config> config)
      : log_(std::move(log)), queue_(std::move(queue)), config_(std::move(config)) {}
  [[nodiscard]] base::Result<protocol::Response> Handle(const protocol::Request& request);

 private:
  logger::Log log_;
  std::shared_ptr<plugin::MessageQueue> queue_;
  std::shared_ptr<const Config> config_;
};

// The logger settings that a reloaded configuration asks for.
[[nodiscard]] logger::Config ReloadedLoggerConfig(const Config& config);

}  // namespace brivel::plugin
