// The completion-port transport: every read, write and connect of the
// process's pipes completes through one I/O completion port served by one
// task, deadlines cancel exactly the operation they concern, and a listener
// holds its first pipe instance busy for its whole life, so that a client
// arriving between two accepts finds the pipe busy and waits instead of
// finding no pipe at all.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/base/channel.h"
#include "common/namedpipes/io_error.h"
#include "common/namedpipes/pipe.h"
#include "common/namedpipes/unique_handle.h"

namespace brivel::namedpipes::portpipe {

inline constexpr std::string_view kFileClosedText = "file has already been closed";
inline constexpr std::string_view kListenerClosedText = "use of closed network connection";
inline constexpr std::string_view kWriteClosedText = "pipe has been closed for write";
inline constexpr std::string_view kTimeoutText = "i/o timeout";
inline constexpr std::string_view kReadModeText = "message readmode pipes not supported";

// kClosed: an operation on (or cancelled by) a closing connection.
[[nodiscard]] IoError FileClosedError();
// kClosed: an accept on a closed listener.
[[nodiscard]] IoError ListenerClosedError();
// kClosed: a write after CloseWrite.
[[nodiscard]] IoError WriteClosedError();
// kTimeout, temporary: a deadline passed, or the wait for a busy pipe ran out.
[[nodiscard]] IoError TimeoutError();

class Win32File;

// A connection in byte mode.
class Win32Pipe : public Conn {
 public:
  Win32Pipe(std::unique_ptr<Win32File> file, std::string path);
  ~Win32Pipe() override;

  [[nodiscard]] IoResult<std::size_t> Read(std::span<std::byte> buffer) override;
  [[nodiscard]] IoResult<std::size_t> Write(std::span<const std::byte> data) override;
  IoResult<void> Close() override;
  // A byte-mode pipe has no message to end its write side with.
  [[nodiscard]] IoResult<void> CloseWrite() override;
  [[nodiscard]] IoResult<void> Flush() override;
  void SetReadDeadline(Deadline deadline) override;
  void SetWriteDeadline(Deadline deadline) override;
  [[nodiscard]] PipeAddr LocalAddr() const override { return PipeAddr{path_}; }
  [[nodiscard]] PipeAddr RemoteAddr() const override { return PipeAddr{path_}; }

 protected:
  // Write without the message rules, for CloseWrite's empty message.
  [[nodiscard]] IoResult<std::size_t> WriteRaw(std::span<const std::byte> data);

  std::unique_ptr<Win32File> file_;
  std::string path_;
};

// A connection on a message-type pipe, read and written as a byte stream.
// An empty message means end of stream, so an empty write sends nothing,
// and CloseWrite sends the one empty message.
class Win32MessageBytePipe final : public Win32Pipe {
 public:
  using Win32Pipe::Win32Pipe;

  [[nodiscard]] IoResult<std::size_t> Read(std::span<std::byte> buffer) override;
  [[nodiscard]] IoResult<std::size_t> Write(std::span<const std::byte> data) override;
  [[nodiscard]] IoResult<void> CloseWrite() override;

 private:
  std::atomic<bool> writeClosed_{false};
  std::atomic<bool> readEOF_{false};
};

// Accepts run through the listener's task ("pipe-listener"), which owns the
// pipe instances until they are handed out; Close stops the task and joins it.
class Win32PipeListener final : public Listener {
 public:
  ~Win32PipeListener() override;

  [[nodiscard]] IoResult<std::unique_ptr<Conn>> Accept() override;
  // Always succeeds; an accept waiting in another thread fails with
  // "use of closed network connection".
  IoResult<void> Close() override;
  [[nodiscard]] PipeAddr Addr() const override { return PipeAddr{path_}; }

 private:
  using AcceptResponse = IoResult<std::unique_ptr<Win32File>>;
  using ReplyChannel = std::shared_ptr<base::Channel<AcceptResponse>>;

  Win32PipeListener(UniqueHandle firstHandle, std::string path, std::vector<std::byte> securityDescriptor,
                    PipeConfig config);
  void Run();
  // Serves one accept request; false when a close request came meanwhile.
  bool ServeAccept(const ReplyChannel& reply);

  friend IoResult<std::unique_ptr<Win32PipeListener>> ListenPipe(std::string_view, const PipeConfig&);

  UniqueHandle firstHandle_;  // touched only by the task once it runs
  const std::string path_;
  const std::vector<std::byte> securityDescriptor_;
  const PipeConfig config_;
  base::Channel<ReplyChannel> acceptCh_{0};
  base::Channel<bool> closeCh_{0};
  base::Channel<bool> doneCh_{0};  // closed when the task has ended
  std::mutex joinMu_;              // guards task_
  std::thread task_;
};

// Serves path with instances made from config. Fails when the descriptor
// text does not convert, or when another server already owns the name.
[[nodiscard]] IoResult<std::unique_ptr<Win32PipeListener>> ListenPipe(std::string_view path,
                                                                      const PipeConfig& config = {});

// Connects to path. A pipe that does not exist fails at once; a busy pipe is
// waited for until timeout (without one, for the server's default wait) and
// then fails with "i/o timeout".
[[nodiscard]] IoResult<std::unique_ptr<Conn>> DialPipe(std::string_view path, std::optional<Clock::duration> timeout);

}  // namespace brivel::namedpipes::portpipe
