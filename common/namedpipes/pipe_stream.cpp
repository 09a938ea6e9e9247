/*
 * Adapts a pipe Conn to the protocol's stream interface and maps IoErrors to protocol errors. End
 * of stream, whether reported as an error or as a zero-byte read, becomes protocol::EndOfStream.
 * Timeouts carry protocol::Timeout.
 */
#include "common/namedpipes/pipe_stream.h"

namespace brivel::namedpipes {

base::Error ToStreamError(const IoError& error) {
  if (error.IsEndOfStream()) return protocol::EndOfStream();
  if (error.IsTimeout()) {
    const base::Error timeout = protocol::Timeout();
    // The event-based transport words its timeouts its own way.
    if (error.Text() == timeout.Own()) return timeout;
    // Other timeout texts keep their own wording, wrapped around the protocol timeout.
    return base::Error::Wrap(error.Text(), timeout);
  }
  return error.ToError();
}

base::Result<std::size_t> PipeStream::Read(std::span<char> buffer) {
  // Returning early means the connection is never asked for zero bytes, so a 0 from it below can
  // only mean end of stream.
  if (buffer.empty()) return 0;
  const auto read = conn_->Read(std::as_writable_bytes(buffer));
  if (!read) return std::unexpected(ToStreamError(read.error()));
  if (*read == 0) return std::unexpected(protocol::EndOfStream());
  return *read;
}

base::Result<void> PipeStream::Write(std::string_view data) {
  auto rest = std::as_bytes(std::span(data.data(), data.size()));
  while (!rest.empty()) {
    const auto written = conn_->Write(rest);
    if (!written) return std::unexpected(ToStreamError(written.error()));
    // A pipe write moves all or fails; nothing moved would loop for ever.
    if (*written == 0) return base::Fail("pipe write moved no bytes");
    rest = rest.subspan(*written);
  }
  return {};
}

base::Result<void> PipeStream::Close() {
  // The exchange makes a repeated Close succeed without reaching the connection. A second Close on
  // an event-based connection would fail with an invalid-handle error.
  if (closed_.exchange(true)) return {};
  if (auto closed = conn_->Close(); !closed) return std::unexpected(closed.error().ToError());
  return {};
}

base::Result<void> PipeStream::SetReadDeadline(protocol::Deadline deadline) {
  conn_->SetReadDeadline(deadline);
  return {};
}

base::Result<void> PipeStream::SetWriteDeadline(protocol::Deadline deadline) {
  conn_->SetWriteDeadline(deadline);
  return {};
}

}  // namespace brivel::namedpipes
