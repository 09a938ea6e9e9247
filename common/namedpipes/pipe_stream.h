// A pipe connection as the protocol's byte stream, so that the request
// server and the agent client run over either transport without knowing
// which.
#pragma once

#include <atomic>
#include <memory>

#include "common/base/error.h"
#include "common/namedpipes/pipe.h"
#include "common/protocol/stream.h"

namespace brivel::namedpipes {

class PipeStream final : public protocol::Stream {
 public:
  explicit PipeStream(std::unique_ptr<Conn> conn) : conn_(std::move(conn)) {}

  // End of stream fails with protocol::EndOfStream(), as the protocol wants.
  [[nodiscard]] base::Result<std::size_t> Read(std::span<char> buffer) override;
  // All of data, or an error.
  [[nodiscard]] base::Result<void> Write(std::string_view data) override;
  // Closing again does nothing.
  [[nodiscard]] base::Result<void> Close() override;
  [[nodiscard]] base::Result<void> SetReadDeadline(protocol::Deadline deadline) override;
  [[nodiscard]] base::Result<void> SetWriteDeadline(protocol::Deadline deadline) override;

  [[nodiscard]] Conn& Connection() { return *conn_; }

 private:
  std::unique_ptr<Conn> conn_;
  std::atomic<bool> closed_{false};
};

[[nodiscard]] inline std::unique_ptr<protocol::Stream> AsStream(std::unique_ptr<Conn> conn) {
  return std::make_unique<PipeStream>(std::move(conn));
}

// A pipe error in the protocol's terms: a peer that went away is
// protocol::EndOfStream(), and every timeout says so to protocol::IsTimeout.
[[nodiscard]] base::Error ToStreamError(const IoError& error);

}  // namespace brivel::namedpipes
