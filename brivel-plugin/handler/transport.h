// The plugin service's two pipe roles, listening for the agent core and
// dialling it, as function values over the protocol's byte streams. The
// service installs the named-pipe transport; tests install in-memory pipes,
// so that the request server and the agent client run unchanged on Linux.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/protocol/stream.h"

namespace brivel::plugin {

using Connection = std::unique_ptr<protocol::Stream>;

class ConnectionListener {
 public:
  virtual ~ConnectionListener() = default;
  // Waits for the next connection.
  [[nodiscard]] virtual base::Result<Connection> Accept() = 0;
  virtual base::Result<void> Close() = 0;
};

struct ListenOptions {
  // Security descriptor in SDDL text; empty gives the default security.
  std::string securityDescriptor;
};

struct PipeTransport {
  std::function<base::Result<std::unique_ptr<ConnectionListener>>(std::string_view pipe, const ListenOptions&)> listen;
  std::function<base::Result<Connection>(std::string_view pipe, std::chrono::seconds timeout)> dial;
};

// The process-wide transport: the named pipes on Windows; natively empty
// until a test installs its own.
[[nodiscard]] PipeTransport& Pipes();

}  // namespace brivel::plugin
