// The command line of agentcore-sim: "serve" and "send".
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/base/channel.h"

namespace brivel::agentcoresim {

// Exit statuses.
inline constexpr int kExitOk = 0;
// No answer from the plugin service, a pipe that cannot be served, or a
// serve run whose --count was not reached within --for.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// A pipe name as given, or, for a bare name such as "CoreToBrivel", the
// local pipe path \\.\pipe\CoreToBrivel.
[[nodiscard]] std::string PipePath(const std::string& name);

// Runs the command line `args` (program name first) and returns the exit
// status. `stop` ends a serve run when it yields or closes (Ctrl+C).
[[nodiscard]] int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         std::shared_ptr<base::Channel<bool>> stop = nullptr);

}  // namespace brivel::agentcoresim
