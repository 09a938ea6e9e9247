// The named-pipe transport of the process, chosen once: the completion-port
// transport wherever the system can cancel one chosen pending operation
// (CancelIoEx), the event-based one elsewhere. Every pipe of a process uses
// the same transport.
#pragma once

#include <string_view>

#include "common/namedpipes/pipe.h"

namespace brivel::namedpipes {

enum class TransportKind { kCompletionPort, kEventBased };

// One transport, in both roles.
class Transport : public PipeServer, public PipeClient {
 public:
  [[nodiscard]] virtual TransportKind Kind() const = 0;
  [[nodiscard]] virtual std::string_view Name() const = 0;
};

// Each transport by itself, whatever the process has chosen; for tests and
// measurements that compare them.
[[nodiscard]] Transport& CompletionPortTransport();
[[nodiscard]] Transport& EventBasedTransport();

// The process's transport. The first call of either makes the choice.
[[nodiscard]] PipeServer& GetPipeServer();
[[nodiscard]] PipeClient& GetPipeClient();
[[nodiscard]] TransportKind SelectedTransport();

// Makes the event-based transport the process's choice, as on a system
// without CancelIoEx. Only before the choice is made: true when the
// event-based transport is (now) the choice, false when the other one was
// chosen already.
bool ForceEventBasedTransport();

}  // namespace brivel::namedpipes
