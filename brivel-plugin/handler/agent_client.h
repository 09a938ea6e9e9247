// The agent client loop: forwards what the trays report to the agent core,
// records the users' replies in the message queue, and carries out the
// tray side of a configuration reload.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "brivel-plugin/config.h"
#include "brivel-plugin/handler/transport.h"
#include "brivel-plugin/handler/tray_supervisor.h"
#include "brivel-plugin/queue/message_queue.h"
#include "brivel-plugin/syncflag.h"
#include "common/base/channel.h"
#include "common/base/error.h"
#include "common/logger/logger.h"
#include "common/protocol/protocol.h"

namespace brivel::plugin {

// Writing a batch to the agent core and reading its reply, after the dial.
inline constexpr std::chrono::seconds kAgentExchangeLimit{60};
inline constexpr std::size_t kTrayEventQueueCapacity = 10000;
inline constexpr std::size_t kReloadQueueCapacity = 1;

struct ReloadSignal {};
using ReloadQueue = std::shared_ptr<base::Channel<ReloadSignal>>;
// Each element is the event array of one tray datagram, as received.
using TrayEventQueue = std::shared_ptr<base::Channel<std::string>>;

// Sends one request to the agent core on `connection` and reads its reply.
[[nodiscard]] base::Result<protocol::Response> SendRequest(std::string_view path, std::string body,
                                                           protocol::Stream& connection, std::string_view brokerPath);

// startClient and sendRequestToAgent are names the system documents; they
// are kept on purpose.
class AgentClient {
 public:
  // The loop's stop queue is registered with `flag` here, once, so that a
  // loop entered again after an exception keeps listening to the same one.
  AgentClient(logger::Log log, std::shared_ptr<const Config> config, PipeTransport::Dial dial,
              std::string pluginToAgentPipe, ReloadQueue reload, TrayEventQueue trayEvents,
              std::shared_ptr<MessageQueue> queue, TraySupervisor& tray, Flag& flag,
              std::chrono::milliseconds agentExchangeLimit = kAgentExchangeLimit);
  AgentClient(const AgentClient&) = delete;
  AgentClient& operator=(const AgentClient&) = delete;

  // The loop; returns once the stop flag is set.
  void startClient();
  // Forwards one batch of tray events; failures are logged.
  void sendRequestToAgent(const std::string& body);
  // Closed when the loop has ended, so that a reload does not wait for a
  // loop that will never take its signal.
  [[nodiscard]] const std::shared_ptr<base::Channel<ReloadSignal>>& Stopped() const { return stopped_; }

 private:
  void OnTrayEvents(const std::string& bytes);

  logger::Log log_;
  std::shared_ptr<const Config> config_;
  PipeTransport::Dial dial_;
  std::string pluginToAgentPipe_;
  ReloadQueue reload_;
  TrayEventQueue trayEvents_;
  std::shared_ptr<MessageQueue> queue_;
  TraySupervisor& tray_;
  StopQueue stop_;
  std::chrono::milliseconds agentExchangeLimit_;
  std::shared_ptr<base::Channel<ReloadSignal>> stopped_ = base::MakeChannel<ReloadSignal>(0);
};

}  // namespace brivel::plugin
