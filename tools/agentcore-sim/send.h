// The agent core's side of the agent-to-plugin pipe: one connection, one
// request, one response.
#pragma once

#include <chrono>
#include <string>

#include "common/base/error.h"
#include "common/protocol/protocol.h"

namespace brivel::agentcoresim {

// Dials `pipe` (waiting up to `timeout` while the plugin service is busy
// with another connection), sends `request` and reads the response, all
// within `timeout`.
[[nodiscard]] base::Result<protocol::Response> SendToPlugin(const std::string& pipe, const protocol::Request& request,
                                                            std::chrono::milliseconds timeout);

// Dials `pipe` and closes the connection without sending anything: the
// plugin service must give no answer and go on with the next connection.
[[nodiscard]] base::Result<void> HangUp(const std::string& pipe, std::chrono::milliseconds timeout);

}  // namespace brivel::agentcoresim
