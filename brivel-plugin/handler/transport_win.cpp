/*
 * Builds the Windows transport on the named-pipe library. Listen creates a server pipe with the
 * caller's security descriptor and wraps the listener in PipeListener. Dial connects through the
 * pipe client within the timeout. Each accepted or dialled pipe connection is handed back as a
 * protocol stream, and each pipe-library error becomes a stream error before it is returned.
 */
#include "brivel-plugin/handler/transport.h"

#include "common/namedpipes/namedpipes.h"
#include "common/namedpipes/pipe_stream.h"

namespace brivel::plugin {
namespace {

// Adapts a named-pipe listener to ConnectionListener and owns that listener.
class PipeListener final : public ConnectionListener {
 public:
  explicit PipeListener(std::unique_ptr<namedpipes::Listener> listener) : listener_(std::move(listener)) {}

  base::Result<Connection> Accept() override {
    auto conn = listener_->Accept();
    if (!conn) return base::Fail(namedpipes::ToStreamError(conn.error()));
    return namedpipes::AsStream(std::move(*conn));
  }
  base::Result<void> Close() override {
    auto closed = listener_->Close();
    if (!closed) return base::Fail(namedpipes::ToStreamError(closed.error()));
    return {};
  }

 private:
  std::unique_ptr<namedpipes::Listener> listener_;
};

}  // namespace

PipeTransport SystemPipes() {
  PipeTransport transport;
  transport.listen = [](std::string_view pipe,
                        const ListenOptions& options) -> base::Result<std::unique_ptr<ConnectionListener>> {
    namedpipes::PipeConfig config;
    config.SecurityDescriptor = options.securityDescriptor;
    auto listener = namedpipes::GetPipeServer().CreatePipe(pipe, config);
    if (!listener) return base::Fail(namedpipes::ToStreamError(listener.error()));
    return std::make_unique<PipeListener>(std::move(*listener));
  };
  transport.dial = [](std::string_view pipe, std::chrono::seconds timeout) -> base::Result<Connection> {
    auto conn = namedpipes::GetPipeClient().DialPipe(pipe, timeout);
    if (!conn) return base::Fail(namedpipes::ToStreamError(conn.error()));
    return namedpipes::AsStream(std::move(*conn));
  };
  return transport;
}

}  // namespace brivel::plugin
