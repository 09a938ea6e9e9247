// What both named-pipe transports give their callers: connections that read
// and write bytes with deadlines, listeners that accept them, and the server
// and client roles that create listeners and dial. The request server and the
// agent client work through these and never know which transport runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/namedpipes/io_error.h"

namespace brivel::namedpipes {

// Deadlines are instants of the monotonic clock, so that a change of the
// wall clock cannot end or stretch a wait.
using Clock = std::chrono::steady_clock;
// An empty Deadline means none: operations wait as long as they need.
using Deadline = std::optional<Clock::time_point>;

// The address of either end of a pipe connection: the pipe's path.
struct PipeAddr {
  std::string Path;

  [[nodiscard]] static std::string_view Network() { return "pipe"; }
  [[nodiscard]] const std::string& String() const { return Path; }
};

// How a listener creates its pipe instances.
struct PipeConfig {
  // Security descriptor in SDDL text, such as "D:P(A;OICI;GA;;;SY)"; empty
  // gives the default security.
  std::string SecurityDescriptor;
  // Instances of message type; every write is one message, and a connection
  // can end its write side with CloseWrite.
  bool MessageMode = false;
  // Bytes; 0 lets the transport choose.
  std::int32_t InputBufferSize = 0;
  std::int32_t OutputBufferSize = 0;
};

class Conn {
 public:
  virtual ~Conn() = default;

  // Waits for at least one byte and returns how many were read into buffer.
  // 0 means end of stream: the peer closed its end or its write side. An
  // empty buffer returns 0 at once.
  [[nodiscard]] virtual IoResult<std::size_t> Read(std::span<std::byte> buffer) = 0;

  // Writes data (one message on a message-mode pipe) and returns the count
  // written. A peer that has gone away gives an error of kind kEndOfStream.
  [[nodiscard]] virtual IoResult<std::size_t> Write(std::span<const std::byte> data) = 0;

  // Cancels the reads and writes in flight (they fail with kind kClosed),
  // waits for them to return and releases the pipe. Safe from any thread.
  virtual IoResult<void> Close() = 0;

  // Message-mode pipes only: flushes, then writes the empty message that the
  // peer reads as end of stream. Later writes fail.
  [[nodiscard]] virtual IoResult<void> CloseWrite() = 0;

  // Waits until the peer has read everything written so far.
  [[nodiscard]] virtual IoResult<void> Flush() = 0;

  // A read or write still running when its deadline passes fails with kind
  // kTimeout, as does one started after it passed; setting a new deadline
  // (or none) lets later operations run again.
  virtual void SetReadDeadline(Deadline deadline) = 0;
  virtual void SetWriteDeadline(Deadline deadline) = 0;
  void SetDeadline(Deadline deadline) {
    SetReadDeadline(deadline);
    SetWriteDeadline(deadline);
  }

  [[nodiscard]] virtual PipeAddr LocalAddr() const = 0;
  [[nodiscard]] virtual PipeAddr RemoteAddr() const = 0;
};

class Listener {
 public:
  virtual ~Listener() = default;

  // Waits for the next client. Fails with kind kClosed once the listener is
  // closed, also when Close comes from another thread during the wait.
  [[nodiscard]] virtual IoResult<std::unique_ptr<Conn>> Accept() = 0;

  // Ends the listener; connections already accepted stay open.
  virtual IoResult<void> Close() = 0;

  [[nodiscard]] virtual PipeAddr Addr() const = 0;
};

class PipeServer {
 public:
  virtual ~PipeServer() = default;
  // Serves the pipe at path ("\\.\pipe\name"). Fails when another server
  // already owns the name.
  [[nodiscard]] virtual IoResult<std::unique_ptr<Listener>> CreatePipe(std::string_view path,
                                                                       const PipeConfig& config) = 0;
};

class PipeClient {
 public:
  virtual ~PipeClient() = default;
  // Connects to the pipe at path, waiting up to timeout for the server;
  // without a timeout the wait depends on the transport.
  [[nodiscard]] virtual IoResult<std::unique_ptr<Conn>> DialPipe(std::string_view path,
                                                                 std::optional<Clock::duration> timeout) = 0;
};

}  // namespace brivel::namedpipes
