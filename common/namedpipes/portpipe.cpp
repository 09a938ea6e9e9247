#include "common/namedpipes/portpipe.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

#include "common/namedpipes/portpipe_file.h"
#include "common/namedpipes/security_descriptor.h"
#include "common/namedpipes/win32_support.h"
#include "common/sys/thread_name.h"

namespace brivel::namedpipes::portpipe {
namespace {

constexpr DWORD kMaxInstances = PIPE_UNLIMITED_INSTANCES;
// Clients that wait with the server's default wait get the system's default.
constexpr DWORD kDefaultWaitMs = 0;
// One system call moves at most this much; callers see a short count.
constexpr std::size_t kMaxTransferBytes = 0xFFFFFFFF;

IoResult<UniqueHandle> MakeServerPipeHandle(std::string_view path, const std::vector<std::byte>& securityDescriptor,
                                            const PipeConfig& config, bool first) {
  const auto wide = detail::WidePath(path);
  if (!wide) return std::unexpected(IoError::Path("open", path, wide.error()));
  if (config.InputBufferSize < 0 || config.OutputBufferSize < 0) {
    return std::unexpected(IoError::Path("open", path, IoError::InvalidArgument()));
  }
  const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  // The descriptor is copied by the call; our buffer only has to outlive it.
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor =
      securityDescriptor.empty() ? nullptr : const_cast<std::byte*>(securityDescriptor.data());
  attributes.bInheritHandle = FALSE;
  const DWORD pipeMode = PIPE_REJECT_REMOTE_CLIENTS | (config.MessageMode ? PIPE_TYPE_MESSAGE : PIPE_TYPE_BYTE) |
                         PIPE_READMODE_BYTE | PIPE_WAIT;
  const auto create = [&](DWORD mode) {
    return UniqueHandle(CreateNamedPipeW(wide->c_str(), openMode, mode, kMaxInstances,
                                         static_cast<DWORD>(config.OutputBufferSize),
                                         static_cast<DWORD>(config.InputBufferSize), kDefaultWaitMs, &attributes));
  };
  UniqueHandle handle = create(pipeMode);
  // Systems before Vista refuse the flag they do not know as a bad
  // parameter. Any other failure is not retried, so that a passing fault can
  // never leave us with a pipe that admits remote clients.
  if (!handle && GetLastError() == ERROR_INVALID_PARAMETER) handle = create(pipeMode & ~PIPE_REJECT_REMOTE_CLIENTS);
  if (!handle) return std::unexpected(IoError::Path("open", path, detail::LastError()));
  if (first && detail::PipeHadInstancesBefore(handle.get())) {
    return std::unexpected(IoError::Path("open", path, IoError::System(ERROR_ACCESS_DENIED)));
  }
  return handle;
}

DWORD TransferSize(std::size_t size) { return static_cast<DWORD>(std::min(size, kMaxTransferBytes)); }

}  // namespace

Win32Pipe::Win32Pipe(std::unique_ptr<Win32File> file, std::string path)
    : file_(std::move(file)), path_(std::move(path)) {}

Win32Pipe::~Win32Pipe() = default;

IoResult<std::size_t> Win32Pipe::Read(std::span<std::byte> buffer) {
  if (buffer.empty()) return 0;
  const auto read = file_->Read(buffer.data(), TransferSize(buffer.size()));
  if (!read) {
    if (read.error().Code() == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(read.error());
  }
  // A read of no bytes with no error is an empty message: end of stream.
  return *read;
}

IoResult<std::size_t> Win32Pipe::Write(std::span<const std::byte> data) {
  if (data.empty()) return 0;
  return WriteRaw(data);
}

IoResult<std::size_t> Win32Pipe::WriteRaw(std::span<const std::byte> data) {
  static constexpr std::byte kNothing{};
  const auto written = file_->Write(data.empty() ? &kNothing : data.data(), TransferSize(data.size()));
  if (!written) return std::unexpected(written.error());
  return *written;
}

IoResult<void> Win32Pipe::Close() {
  file_->Close();
  return {};
}

IoResult<void> Win32Pipe::CloseWrite() {
  return std::unexpected(IoError(IoErrorKind::kOther, "CloseWrite needs a message-mode pipe"));
}

IoResult<void> Win32Pipe::Flush() { return file_->Flush(); }

void Win32Pipe::SetReadDeadline(Deadline deadline) { file_->SetReadDeadline(deadline); }

void Win32Pipe::SetWriteDeadline(Deadline deadline) { file_->SetWriteDeadline(deadline); }

IoResult<std::size_t> Win32MessageBytePipe::Read(std::span<std::byte> buffer) {
  if (readEOF_) return 0;
  auto read = Win32Pipe::Read(buffer);
  if (read && *read == 0 && !buffer.empty()) readEOF_ = true;
  return read;
}

IoResult<std::size_t> Win32MessageBytePipe::Write(std::span<const std::byte> data) {
  if (writeClosed_) return std::unexpected(WriteClosedError());
  // An empty message would read as end of stream on the other side.
  if (data.empty()) return 0;
  return WriteRaw(data);
}

IoResult<void> Win32MessageBytePipe::CloseWrite() {
  if (writeClosed_) return std::unexpected(WriteClosedError());
  if (auto flushed = Flush(); !flushed) return flushed;
  if (auto written = WriteRaw({}); !written) return std::unexpected(written.error());
  writeClosed_ = true;
  return {};
}

Win32PipeListener::Win32PipeListener(UniqueHandle firstHandle, std::string path,
                                     std::vector<std::byte> securityDescriptor, PipeConfig config)
    : firstHandle_(std::move(firstHandle)),
      path_(std::move(path)),
      securityDescriptor_(std::move(securityDescriptor)),
      config_(std::move(config)) {}

Win32PipeListener::~Win32PipeListener() { Close(); }

IoResult<void> Win32PipeListener::Close() {
  std::lock_guard lock(joinMu_);
  if (!task_.joinable()) return {};
  base::Select()
      .Send(closeCh_, true, [this] { doneCh_.Receive(); })
      .Receive(doneCh_, [] {})
      .Wait();
  task_.join();
  return {};
}

IoResult<std::unique_ptr<Conn>> Win32PipeListener::Accept() {
  auto reply = std::make_shared<base::Channel<AcceptResponse>>(1);
  bool offered = false;
  base::Select().Send(acceptCh_, reply, [&](bool ok) { offered = ok; }).Receive(doneCh_, [] {}).Wait();
  if (!offered) return std::unexpected(ListenerClosedError());

  std::optional<AcceptResponse> response;
  base::Select()
      .Receive(*reply, [&](std::optional<AcceptResponse> r) { response = std::move(r); })
      .Receive(doneCh_, [] {})
      .Wait();
  // A reply posted just before the task ended still counts.
  if (!response) response = reply->TryReceive();
  if (!response) return std::unexpected(ListenerClosedError());
  if (!*response) return std::unexpected(response->error());
  if (config_.MessageMode) return std::make_unique<Win32MessageBytePipe>(std::move(**response), path_);
  return std::make_unique<Win32Pipe>(std::move(**response), path_);
}

void Win32PipeListener::Run() {
  sys::NameThisThread("pipe-listener");
  try {
    bool running = true;
    while (running) {
      base::Select()
          .Receive(closeCh_, [&] { running = false; })
          .Receive(acceptCh_,
                   [&](std::optional<ReplyChannel> reply) {
                     if (reply && *reply) running = ServeAccept(*reply);
                   })
          .Wait();
    }
  } catch (...) {
    // Only resource exhaustion gets here; the listener ends either way, and
    // every accept then fails as on a closed listener.
  }
  firstHandle_.reset();
  doneCh_.Close();
}

bool Win32PipeListener::ServeAccept(const ReplyChannel& reply) {
  auto instance = MakeServerPipeHandle(path_, securityDescriptor_, config_, false);
  if (!instance) {
    reply->Send(std::unexpected(instance.error()));
    return true;
  }
  auto file = Win32File::Make(std::move(*instance));
  if (!file) {
    reply->Send(std::unexpected(file.error()));
    return true;
  }
  bool stopped = false;
  const auto connected = (*file)->Connect(closeCh_, stopped);
  if (stopped) {
    // Closed while waiting for a client: a client that connected at that
    // very moment is dropped with the instance.
    file->reset();
    const bool cancelled = connected || connected.error().Code() == ERROR_OPERATION_ABORTED;
    reply->Send(std::unexpected(cancelled ? ListenerClosedError() : connected.error()));
    return false;
  }
  if (!connected) {
    reply->Send(std::unexpected(connected.error()));
    return true;
  }
  reply->Send(std::move(*file));
  return true;
}

IoResult<std::unique_ptr<Win32PipeListener>> ListenPipe(std::string_view path, const PipeConfig& config) {
  std::vector<std::byte> securityDescriptor;
  if (!config.SecurityDescriptor.empty()) {
    auto converted = SddlToSecurityDescriptor(config.SecurityDescriptor);
    if (!converted) return std::unexpected(converted.error());
    securityDescriptor = std::move(*converted);
  }
  auto first = MakeServerPipeHandle(path, securityDescriptor, config, true);
  if (!first) return std::unexpected(first.error());

  // Connect to the first instance and leave at once. It is never
  // disconnected, so it stays busy while the listener lives: a client that
  // comes while no accept is waiting finds the pipe busy and waits, instead
  // of finding no pipe and giving up.
  const auto wide = detail::WidePath(path);  // cannot fail: the instance exists
  UniqueHandle client(CreateFileW(wide->c_str(), 0, 0, nullptr, OPEN_EXISTING,
                                  SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
  if (!client) return std::unexpected(detail::LastError());
  client.reset();

  std::unique_ptr<Win32PipeListener> listener(
      new Win32PipeListener(std::move(*first), std::string(path), std::move(securityDescriptor), config));
  try {
    listener->task_ = std::thread([l = listener.get()] { l->Run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(IoError(IoErrorKind::kOther, std::string("start the pipe listener task: ") + e.what()));
  }
  return listener;
}

IoResult<std::unique_ptr<Conn>> DialPipe(std::string_view path, std::optional<Clock::duration> timeout) {
  Deadline deadline;
  if (timeout) deadline = Clock::now() + *timeout;
  const auto wide = detail::WidePath(path);
  if (!wide) return std::unexpected(IoError::Path("open", path, wide.error()));

  UniqueHandle handle;
  for (;;) {
    handle.reset(CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
    if (handle) break;
    const IoError openError = detail::LastError();
    // Only a busy pipe is waited for; one that does not exist fails now.
    if (openError.Code() != ERROR_PIPE_BUSY) return std::unexpected(IoError::Path("open", path, openError));
    DWORD waitMs = NMPWAIT_USE_DEFAULT_WAIT;
    if (deadline) {
      waitMs = detail::MillisecondsUntil(*deadline);
      if (waitMs == 0) waitMs = NMPWAIT_NOWAIT;
    }
    if (!WaitNamedPipeW(wide->c_str(), waitMs)) {
      const IoError waitError = detail::LastError();
      if (waitError.Code() == ERROR_SEM_TIMEOUT) return std::unexpected(TimeoutError());
      return std::unexpected(IoError::Path("open", path, waitError));
    }
  }

  DWORD flags = 0;
  if (!GetNamedPipeInfo(handle.get(), &flags, nullptr, nullptr, nullptr)) {
    return std::unexpected(detail::LastError());
  }
  DWORD state = 0;
  if (!GetNamedPipeHandleStateW(handle.get(), &state, nullptr, nullptr, nullptr, nullptr, 0)) {
    return std::unexpected(detail::LastError());
  }
  if (state & PIPE_READMODE_MESSAGE) {
    return std::unexpected(IoError::Path("open", path, IoError(IoErrorKind::kOther, std::string(kReadModeText))));
  }
  auto file = Win32File::Make(std::move(handle));
  if (!file) return std::unexpected(file.error());
  if (flags & PIPE_TYPE_MESSAGE) return std::make_unique<Win32MessageBytePipe>(std::move(*file), std::string(path));
  return std::make_unique<Win32Pipe>(std::move(*file), std::string(path));
}

}  // namespace brivel::namedpipes::portpipe
