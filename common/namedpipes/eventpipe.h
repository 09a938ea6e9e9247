// The event-based transport, for systems that cannot cancel one chosen
// pending operation from another thread. Every read, write and connect
// waits on an event object of its own, and the thread that started an
// operation is the one that cancels it, on a deadline or when Close wakes
// it, which works on every Windows version.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/channel.h"
#include "common/namedpipes/io_error.h"
#include "common/namedpipes/pipe.h"
#include "common/namedpipes/unique_handle.h"

namespace brivel::namedpipes::eventpipe {

inline constexpr std::string_view kTimedOutWaitingFormat = "Timed out waiting for pipe '%s' to come available";
inline constexpr std::string_view kInvalidAddressFormat = "Invalid pipe address '%s'.";
inline constexpr std::string_view kPipeClosedText = "Pipe has been closed.";
inline constexpr std::string_view kIoTimedOutFormat = "Pipe IO timed out waiting for '%s'";
inline constexpr std::string_view kEndOfStreamText = "EOF";
inline constexpr std::string_view kWriteClosedText = "pipe has been closed for write";

// How long a dial pauses before trying again a pipe that is missing or busy.
inline constexpr auto kDialRetryPause = std::chrono::milliseconds(100);
// Used when the configuration leaves a buffer size to the transport.
inline constexpr std::int32_t kDefaultBufferBytes = 512;

class PipeConn final : public Conn {
 public:
  // messageMode: the pipe is of message type (see CloseWrite).
  [[nodiscard]] static IoResult<std::unique_ptr<PipeConn>> Make(UniqueHandle handle, std::string path,
                                                                bool messageMode);
  ~PipeConn() override;

  [[nodiscard]] IoResult<std::size_t> Read(std::span<std::byte> buffer) override;
  [[nodiscard]] IoResult<std::size_t> Write(std::span<const std::byte> data) override;
  // Returns the system's error; closing twice fails as a closed handle does.
  // Where the system lacks CancelIoEx, a Flush in flight (which only the
  // peer's reading ends) holds Close up until it returns.
  IoResult<void> Close() override;
  [[nodiscard]] IoResult<void> CloseWrite() override;
  [[nodiscard]] IoResult<void> Flush() override;
  void SetReadDeadline(Deadline deadline) override;
  void SetWriteDeadline(Deadline deadline) override;
  [[nodiscard]] PipeAddr LocalAddr() const override { return PipeAddr{path_}; }
  [[nodiscard]] PipeAddr RemoteAddr() const override { return PipeAddr{path_}; }

 private:
  enum class Direction { kRead, kWrite };

  PipeConn(UniqueHandle handle, UniqueHandle closeEvent, std::string path, bool messageMode);
  [[nodiscard]] IoResult<std::size_t> Transfer(Direction direction, void* buffer, std::size_t size);

  // Counts one operation in flight for as long as it lives.
  class InFlight {
   public:
    explicit InFlight(std::shared_ptr<base::WaitGroup> ops) : ops_(std::move(ops)) {}
    InFlight(InFlight&&) noexcept = default;
    InFlight& operator=(InFlight&&) = delete;
    ~InFlight() {
      if (ops_) ops_->Done();
    }

   private:
    std::shared_ptr<base::WaitGroup> ops_;
  };
  [[nodiscard]] IoResult<InFlight> Begin();

  UniqueHandle handle_;
  // Set by Close: operations in flight cancel themselves and return.
  UniqueHandle closeEvent_;
  const std::string path_;
  const bool messageMode_;
  // Orders operation starts against Close; guards closed_. A plain mutex:
  // MinGW's std::shared_mutex leaves two semaphore handles behind per object.
  std::mutex opsLock_;
  bool closed_ = false;
  // Set with closed_, for operations that look without the lock.
  std::atomic<bool> closing_{false};
  // Operations in flight. Shared with each of them, so that the count
  // outlives the last Done even when Close, woken by it, returns at once.
  std::shared_ptr<base::WaitGroup> ops_;
  std::mutex deadlineMu_;  // guards readDeadline_ and writeDeadline_
  Deadline readDeadline_;
  Deadline writeDeadline_;
  std::atomic<bool> writeClosed_{false};
  std::atomic<bool> readEOF_{false};
};

class PipeListener final : public Listener {
 public:
  ~PipeListener() override;

  // AcceptPipe again while a client went away before it was served.
  [[nodiscard]] IoResult<std::unique_ptr<Conn>> Accept() override;
  // One attempt. A Close during the wait ends it with "Pipe has been closed.";
  // after Close every attempt fails with the invalid-argument error.
  [[nodiscard]] IoResult<std::unique_ptr<PipeConn>> AcceptPipe();
  IoResult<void> Close() override;
  [[nodiscard]] PipeAddr Addr() const override { return PipeAddr{path_}; }

 private:
  PipeListener(std::string path, UniqueHandle first, UniqueHandle closeEvent,
               std::vector<std::byte> securityDescriptor, PipeConfig config);

  friend IoResult<std::unique_ptr<PipeListener>> Listen(std::string_view, const PipeConfig&);

  std::mutex mu_;  // guards first_ and closed_
  const std::string path_;
  UniqueHandle first_;  // the first instance, until an accept takes it
  bool closed_ = false;
  // Set by Close; accepts waiting for a client cancel their connect and return.
  UniqueHandle closeEvent_;
  const std::vector<std::byte> securityDescriptor_;
  const PipeConfig config_;
};

// Tries to connect until timeout has passed, pausing kDialRetryPause while
// the pipe does not exist or is busy; without a timeout it tries for ever.
// A timeout of zero fails at once.
[[nodiscard]] IoResult<std::unique_ptr<PipeConn>> DialTimeout(std::string_view path,
                                                              std::optional<Clock::duration> timeout);

// Serves path. Fails when another server already owns the name.
[[nodiscard]] IoResult<std::unique_ptr<PipeListener>> Listen(std::string_view path, const PipeConfig& config = {});

}  // namespace brivel::namedpipes::eventpipe
