// The service body: everything between the entry and the accept loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "brivel-plugin/config.h"
#include "brivel-plugin/handler/transport.h"
#include "common/base/error.h"
#include "common/logger/logger.h"

namespace brivel::plugin {

// Exit statuses of the service body.
inline constexpr int kExitConfigLoadFailed = 1;
inline constexpr int kExitListenerFailed = 2;

// The agent-to-plugin listener's security: generic all access for the local
// system account only, in a protected list that inherits nothing.
inline constexpr std::string_view kAgentPipeSecurityDescriptor = "D:P(A;OICI;GA;;;SY)";

// Runs the service; returns only with the error of a logger pipe that cannot
// be dialled. Other start-up failures end the process with their status.
[[nodiscard]] base::Result<void> ServiceBody(const std::vector<std::string>& args);

// The listener on the agent-to-plugin pipe. When it cannot be created the
// failure is reported to the agent core where possible and the process ends
// with kExitListenerFailed.
[[nodiscard]] std::unique_ptr<ConnectionListener> connectAgentToPluginPipe(const logger::Log& log,
                                                                          const Config& config);

// Flushes the log and ends the process at once, without running the static
// destructors that the still-running tasks may be using.
[[noreturn]] void EndProcess(int status);

}  // namespace brivel::plugin
