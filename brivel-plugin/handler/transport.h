// The plugin service's two pipe roles, listening for the agent core and
// dialling it, as function values over the protocol's byte streams. The
// service passes the named-pipe transport to whoever needs a pipe; tests pass
// in-memory pipes, so that the agent client runs unchanged on Linux.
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
  using Listen =
      std::function<base::Result<std::unique_ptr<ConnectionListener>>(std::string_view pipe, const ListenOptions&)>;
  using Dial = std::function<base::Result<Connection>(std::string_view pipe, std::chrono::seconds timeout)>;
  Listen listen;
  Dial dial;
};

// The system's transport: the named pipes on Windows. Elsewhere both
// functions fail, as there are no named pipes to reach the agent core with.
[[nodiscard]] PipeTransport SystemPipes();

}  // namespace brivel::plugin
