/*
 * Provides Windows named-pipe connections and listeners over overlapped I/O. Listen creates the
 * first instance with exclusive ownership of the name; each AcceptPipe waits for a client on an
 * instance and hands it over as a PipeConn, then creates a fresh instance on the next call.
 * DialTimeout retries DialOnce until it connects or runs out of time. Each PipeConn operation
 * registers in a wait group through Begin and waits on its own event as well as a shared
 * manual-reset close event. Close sets that event, cancels what is still in flight, and only then
 * closes the handle.
 */
#include "common/namedpipes/eventpipe.h"

#include <windows.h>

#include <algorithm>
#include <thread>

#include "common/base/format.h"
#include "common/namedpipes/security_descriptor.h"
#include "common/namedpipes/win32_support.h"

namespace brivel::namedpipes::eventpipe {
namespace {

// No limit on instances, so each AcceptPipe can create another one while earlier connections stay
// open.
constexpr DWORD kMaxInstances = PIPE_UNLIMITED_INSTANCES;
// This is the pipe's default wait. DialTimeout never asks for it, because it always passes at
// least 1 ms.
constexpr DWORD kDefaultWaitMs = 0;
// The largest DWORD. ReadFile and WriteFile take a DWORD count, so a bigger buffer moves only this
// much, and the returned count says how much moved.
constexpr std::size_t kMaxTransferBytes = 0xFFFFFFFF;
// ERROR_HANDLES_CLOSED, which not every SDK's headers name.
constexpr DWORD kErrorHandlesClosed = 676;

IoError TimedOutWaitingError(std::string_view path) {
  return IoError(IoErrorKind::kTimeout, base::Format(kTimedOutWaitingFormat, path));
}

IoError InvalidAddressError(std::string_view path, DWORD code) {
  return IoError(IoErrorKind::kOther, base::Format(kInvalidAddressFormat, path), code);
}

IoError PipeClosedError() { return IoError(IoErrorKind::kClosed, std::string(kPipeClosedText)); }

IoError IoTimedOutError(std::string_view path) {
  return IoError(IoErrorKind::kTimeout, base::Format(kIoTimedOutFormat, path));
}

// What the system says of an operation on a handle that has been closed.
IoError ClosedHandleError() {
  return IoError(IoErrorKind::kClosed, sys::SystemErrorText(ERROR_INVALID_HANDLE), ERROR_INVALID_HANDLE);
}

// A pending operation that Close cancelled.
IoError CancelledByCloseError() {
  return IoError(IoErrorKind::kClosed, sys::SystemErrorText(ERROR_OPERATION_ABORTED), ERROR_OPERATION_ABORTED);
}

IoError EndOfStreamError(DWORD code) { return IoError(IoErrorKind::kEndOfStream, std::string(kEndOfStreamText), code); }

// Cancels the calling thread's operation on handle. Every operation here is
// cancelled by the thread that started it, so CancelIo serves where
// CancelIoEx is missing.
void CancelOwnOperation(HANDLE handle, OVERLAPPED* overlapped) {
  // CancelIoEx cancels just this operation. CancelIo cancels all of the calling thread's I/O on
  // the handle.
  if (const auto cancelIoEx = detail::Kernel().cancelIoEx) {
    cancelIoEx(handle, overlapped);
  } else {
    CancelIo(handle);
  }
}

// Creates one duplex, overlapped pipe instance. With first set, the creation fails if the name
// already has an instance, so Listen cannot share a name with another server.
IoResult<UniqueHandle> CreateInstance(std::string_view path, const std::vector<std::byte>& securityDescriptor,
                                      const PipeConfig& config, bool first) {
  const auto wide = detail::WidePath(path);
  if (!wide) return std::unexpected(wide.error());
  // Negative sizes are refused here because the cast to DWORD below would turn them into huge
  // values.
  if (config.InputBufferSize < 0 || config.OutputBufferSize < 0) {
    return std::unexpected(IoError::InvalidArgument());
  }
  const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  // The pipe type follows MessageMode, while the server's read mode stays byte-oriented either
  // way.
  const DWORD pipeMode =
      PIPE_REJECT_REMOTE_CLIENTS | (config.MessageMode ? PIPE_TYPE_MESSAGE : PIPE_TYPE_BYTE) | PIPE_READMODE_BYTE;
  const auto bufferBytes = [](std::int32_t configured) {
    // Zero picks kDefaultBufferBytes; any other value, such as 4096, is used as given.
    return static_cast<DWORD>(configured == 0 ? kDefaultBufferBytes : configured);
  };
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  // An empty descriptor gives the system's default security.
  attributes.lpSecurityDescriptor =
      securityDescriptor.empty() ? nullptr : const_cast<std::byte*>(securityDescriptor.data());
  attributes.bInheritHandle = FALSE;
  const auto create = [&](DWORD mode) {
    return UniqueHandle(CreateNamedPipeW(wide->c_str(), openMode, mode, kMaxInstances,
                                         bufferBytes(config.OutputBufferSize), bufferBytes(config.InputBufferSize),
                                         kDefaultWaitMs, &attributes));
  };
  UniqueHandle instance = create(pipeMode);
  // Systems before Vista refuse the remote-clients flag as a bad parameter;
  // nothing else is retried without it.
  if (!instance && GetLastError() == ERROR_INVALID_PARAMETER) instance = create(pipeMode & ~PIPE_REJECT_REMOTE_CLIENTS);
  if (!instance) return std::unexpected(detail::LastError());
  // Even a created first instance is refused with access denied when
  // detail::PipeHadInstancesBefore reports earlier instances of the name.
  if (first && detail::PipeHadInstancesBefore(instance.get())) {
    return std::unexpected(IoError::System(ERROR_ACCESS_DENIED));
  }
  return instance;
}

// Makes one attempt: waits up to waitMs for a free instance, then opens it for overlapped read and
// write.
IoResult<std::unique_ptr<PipeConn>> DialOnce(std::string_view path, DWORD waitMs) {
  const auto wide = detail::WidePath(path);
  if (!wide) return std::unexpected(wide.error());
  if (!WaitNamedPipeW(wide->c_str(), waitMs)) {
    const IoError error = detail::LastError();
    // Windows says 161 for a path outside the pipe namespace; Wine says 3.
    if (error.Code() == ERROR_BAD_PATHNAME || error.Code() == ERROR_PATH_NOT_FOUND) {
      return std::unexpected(InvalidAddressError(path, error.Code()));
    }
    return std::unexpected(error);
  }
  // Anonymous: a server that took the name before the real one cannot act
  // with our identity.
  UniqueHandle handle(CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
  if (!handle) return std::unexpected(detail::LastError());
  DWORD flags = 0;
  // The server chose the pipe type, so the client reads it back to decide whether empty messages
  // mean end of stream.
  if (!GetNamedPipeInfo(handle.get(), &flags, nullptr, nullptr, nullptr)) return std::unexpected(detail::LastError());
  return PipeConn::Make(std::move(handle), std::string(path), (flags & PIPE_TYPE_MESSAGE) != 0);
}

}  // namespace

IoResult<std::unique_ptr<PipeConn>> PipeConn::Make(UniqueHandle handle, std::string path, bool messageMode) {
  // The event is manual-reset and starts unsignalled. Once Close sets it, it stays set, so every
  // current and later wait in Transfer wakes on it.
  UniqueHandle closeEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!closeEvent) return std::unexpected(detail::LastError());
  return std::unique_ptr<PipeConn>(new PipeConn(std::move(handle), std::move(closeEvent), std::move(path), messageMode));
}

PipeConn::PipeConn(UniqueHandle handle, UniqueHandle closeEvent, std::string path, bool messageMode)
    : handle_(std::move(handle)),
      closeEvent_(std::move(closeEvent)),
      path_(std::move(path)),
      messageMode_(messageMode),
      ops_(std::make_shared<base::WaitGroup>()) {}

// The error is dropped; after an explicit Close this second call only reports the handle as
// closed.
PipeConn::~PipeConn() { (void)Close(); }

IoResult<void> PipeConn::Close() {
  {
    std::lock_guard lock(opsLock_);
    // A second Close fails with the closed-handle error.
    if (closed_) return std::unexpected(ClosedHandleError());
    closed_ = true;
    // Transfer and Flush read closing_ to tell an abort caused by Close from any other abort.
    closing_ = true;
  }
  SetEvent(closeEvent_.get());
  // A Flush waits inside the system, where the event cannot reach it.
  detail::CancelUntilNoneInFlight(handle_.get(), *ops_);
  // Releasing first leaves handle_ empty, so the UniqueHandle cannot close it a second time.
  if (!CloseHandle(handle_.release())) return std::unexpected(detail::LastError());
  return {};
}

// Taking opsLock_ orders this against Close: once closed_ is set, no new operation is added to
// ops_.
IoResult<PipeConn::InFlight> PipeConn::Begin() {
  std::lock_guard lock(opsLock_);
  if (closed_) return std::unexpected(ClosedHandleError());
  ops_->Add(1);
  return InFlight(ops_);
}

IoResult<std::size_t> PipeConn::Transfer(Direction direction, void* buffer, std::size_t size) {
  const auto inFlight = Begin();
  if (!inFlight) return std::unexpected(inFlight.error());

  // The deadline is copied once, so a SetReadDeadline or SetWriteDeadline from another thread
  // applies only to later calls.
  Deadline deadline;
  {
    std::lock_guard lock(deadlineMu_);
    deadline = direction == Direction::kRead ? readDeadline_ : writeDeadline_;
  }
  // An expired deadline fails the call before any I/O starts.
  if (deadline && Clock::now() >= *deadline) return std::unexpected(IoTimedOutError(path_));

  // Each call gets its own event and OVERLAPPED, so a read and a write running at once wait on
  // their own completions.
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return std::unexpected(detail::LastError());
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  const DWORD length = static_cast<DWORD>(std::min(size, kMaxTransferBytes));
  const BOOL ok = direction == Direction::kRead ? ReadFile(handle_.get(), buffer, length, nullptr, &overlapped)
                                                : WriteFile(handle_.get(), buffer, length, nullptr, &overlapped);
  // Even an immediate success goes through GetOverlappedResult below to get the byte count.
  DWORD err = ok ? ERROR_SUCCESS : GetLastError();

  enum class Stop { kNone, kDeadline, kClose, kWaitFailed };
  Stop stop = Stop::kNone;
  if (err == ERROR_IO_PENDING || err == ERROR_IO_INCOMPLETE) {
    const HANDLE waits[] = {event.get(), closeEvent_.get()};
    while (stop == Stop::kNone) {
      DWORD waitMs = INFINITE;
      if (deadline) {
        // When the deadline has passed this is 0, and the operation is cancelled without waiting
        // again.
        waitMs = detail::MillisecondsUntil(*deadline);
        if (waitMs == 0) {
          stop = Stop::kDeadline;
          break;
        }
      }
      const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, waitMs);
      // The operation's event fired, so stop stays kNone and the result is read below.
      if (woken == WAIT_OBJECT_0) break;
      if (woken == WAIT_OBJECT_0 + 1) stop = Stop::kClose;
      if (woken == WAIT_FAILED) stop = Stop::kWaitFailed;
      // WAIT_TIMEOUT: the deadline is looked at again.
    }
    // The operation must be over before its buffer and record go away.
    if (stop != Stop::kNone) CancelOwnOperation(handle_.get(), &overlapped);
    // From here on, the result that GetOverlappedResult reports decides the outcome.
    err = ERROR_SUCCESS;
  } else if (!ok) {
    // A pipe whose other end has gone: a read returns 0 as end of data, and a write gets an
    // end-of-stream error.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA) {
      if (direction == Direction::kRead) return 0;
      return std::unexpected(EndOfStreamError(err));
    }
    return std::unexpected(IoError::System(err));
  }

  DWORD bytes = 0;
  // With bWait set to TRUE this blocks until the finished or cancelled operation settles.
  if (!GetOverlappedResult(handle_.get(), &overlapped, &bytes, TRUE)) err = GetLastError();
  if (err == ERROR_OPERATION_ABORTED) {
    if (stop == Stop::kDeadline) return std::unexpected(IoTimedOutError(path_));
    // Close's own cancellation can end the operation while this thread is still waiting on its
    // event; stop is then kNone, and closing_ still blames Close. An abort with neither cause
    // falls through to a system error.
    if (stop == Stop::kClose || closing_) return std::unexpected(CancelledByCloseError());
  }
  // An operation that finished before the cancel reached it keeps its result.
  if (err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA) {
    if (direction == Direction::kRead) return 0;
    return std::unexpected(EndOfStreamError(err));
  }
  if (err != ERROR_SUCCESS) return std::unexpected(IoError::System(err));
  return bytes;
}

IoResult<std::size_t> PipeConn::Read(std::span<std::byte> buffer) {
  // An empty buffer returns 0 without I/O and leaves readEOF_ unset.
  if (buffer.empty()) return 0;
  // Once end of stream is latched, every later read returns 0 without touching the pipe.
  if (readEOF_) return 0;
  auto read = Transfer(Direction::kRead, buffer.data(), buffer.size());
  // On a message pipe an empty message ends the stream for good.
  if (messageMode_ && read && *read == 0) readEOF_ = true;
  return read;
}

IoResult<std::size_t> PipeConn::Write(std::span<const std::byte> data) {
  // After CloseWrite has succeeded, every write fails.
  if (writeClosed_) return std::unexpected(IoError(IoErrorKind::kClosed, std::string(kWriteClosedText)));
  // On a message pipe an empty message would read as end of stream.
  if (data.empty()) return 0;
  // Transfer takes one untyped pointer for both directions; WriteFile only reads from it.
  return Transfer(Direction::kWrite, const_cast<std::byte*>(data.data()), data.size());
}

// Flushes first, so the peer has read all earlier data before the empty message marks the end.
// writeClosed_ is set only after that write succeeds, so a failed CloseWrite can be tried again.
IoResult<void> PipeConn::CloseWrite() {
  if (!messageMode_) return std::unexpected(IoError(IoErrorKind::kOther, "CloseWrite needs a message-mode pipe"));
  if (writeClosed_) return std::unexpected(IoError(IoErrorKind::kClosed, std::string(kWriteClosedText)));
  if (auto flushed = Flush(); !flushed) return flushed;
  std::byte nothing{};
  if (auto written = Transfer(Direction::kWrite, &nothing, 0); !written) return std::unexpected(written.error());
  writeClosed_ = true;
  return {};
}

IoResult<void> PipeConn::Flush() {
  const auto inFlight = Begin();
  if (!inFlight) return std::unexpected(inFlight.error());
  // FlushFileBuffers blocks until the peer has read everything and cannot see closeEvent_. Close
  // ends it by cancelling, which shows up here as ERROR_OPERATION_ABORTED.
  if (!FlushFileBuffers(handle_.get())) {
    const IoError error = detail::LastError();
    if (error.Code() == ERROR_OPERATION_ABORTED && closing_) return std::unexpected(CancelledByCloseError());
    return std::unexpected(error);
  }
  return {};
}

// The new deadline takes effect when the next read starts; an empty deadline means no limit.
void PipeConn::SetReadDeadline(Deadline deadline) {
  std::lock_guard lock(deadlineMu_);
  readDeadline_ = deadline;
}

void PipeConn::SetWriteDeadline(Deadline deadline) {
  std::lock_guard lock(deadlineMu_);
  writeDeadline_ = deadline;
}

PipeListener::PipeListener(std::string path, UniqueHandle first, UniqueHandle closeEvent,
                           std::vector<std::byte> securityDescriptor, PipeConfig config)
    : path_(std::move(path)),
      first_(std::move(first)),
      closeEvent_(std::move(closeEvent)),
      securityDescriptor_(std::move(securityDescriptor)),
      config_(std::move(config)) {}

PipeListener::~PipeListener() { (void)Close(); }

// The loop drops a client that connected and closed before the connect was seen, which
// ConnectNamedPipe reports as ERROR_NO_DATA, and waits for the next client on a new instance.
IoResult<std::unique_ptr<Conn>> PipeListener::Accept() {
  for (;;) {
    auto conn = AcceptPipe();
    if (conn) return std::unique_ptr<Conn>(std::move(*conn));
    if (conn.error().Code() != ERROR_NO_DATA) return std::unexpected(conn.error());
  }
}

IoResult<std::unique_ptr<PipeConn>> PipeListener::AcceptPipe() {
  std::unique_lock lock(mu_);
  // An empty path or a closed listener both fail as an invalid argument.
  if (path_.empty() || closed_) return std::unexpected(IoError::InvalidArgument());
  // The first accept uses the instance that Listen created; each later accept creates its own
  // instance without the first-instance flag.
  UniqueHandle instance = std::move(first_);
  if (!instance) {
    auto created = CreateInstance(path_, securityDescriptor_, config_, false);
    if (!created) return std::unexpected(created.error());
    instance = std::move(*created);
  }
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return std::unexpected(detail::LastError());
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  const BOOL ok = ConnectNamedPipe(instance.get(), &overlapped);
  // ERROR_PIPE_CONNECTED means a client arrived before ConnectNamedPipe was called; it counts as
  // success below.
  DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  if (err == ERROR_IO_PENDING || err == ERROR_IO_INCOMPLETE) {
    // Close may come from another thread while we wait for the client.
    lock.unlock();
    const HANDLE waits[] = {event.get(), closeEvent_.get()};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    // The wait's error is saved before CancelOwnOperation and GetOverlappedResult can overwrite
    // the thread's last error.
    const DWORD waitError = woken == WAIT_FAILED ? GetLastError() : ERROR_SUCCESS;
    // Any outcome other than a completed connect is cancelled, so the operation is over before the
    // OVERLAPPED and event go away.
    if (woken != WAIT_OBJECT_0) CancelOwnOperation(instance.get(), &overlapped);
    DWORD bytes = 0;
    err = GetOverlappedResult(instance.get(), &overlapped, &bytes, TRUE) ? ERROR_SUCCESS : GetLastError();
    // A client that connected at the moment of Close is dropped with the instance.
    if (woken == WAIT_OBJECT_0 + 1) return std::unexpected(PipeClosedError());
    if (woken == WAIT_FAILED) return std::unexpected(IoError::System(waitError));
    // Any other abort of the connect also reads as a closed listener.
    if (err == ERROR_OPERATION_ABORTED) return std::unexpected(PipeClosedError());
  }
  if (err != ERROR_SUCCESS && err != ERROR_PIPE_CONNECTED) return std::unexpected(IoError::System(err));
  // The connection takes ownership of the instance and uses the listener's configured message
  // mode.
  return PipeConn::Make(std::move(instance), path_, config_.MessageMode);
}

IoResult<void> PipeListener::Close() {
  std::lock_guard lock(mu_);
  // Unlike PipeConn::Close, a repeated Close here succeeds quietly.
  if (closed_) return {};
  closed_ = true;
  // Only the first failure is kept. The later steps still run, so the close event is set even when
  // the disconnect failed.
  std::optional<IoError> failure;
  if (first_) {
    // A client may already sit on the first instance; it is told the pipe is
    // gone. An instance nobody connected to has nothing to disconnect, which
    // Wine reports as an error and Windows does not.
    if (!DisconnectNamedPipe(first_.get()) && GetLastError() != ERROR_PIPE_LISTENING) failure = detail::LastError();
    if (!CloseHandle(first_.release()) && !failure) failure = detail::LastError();
  }
  // This wakes an AcceptPipe blocked on its wait. Later calls are stopped by closed_ before they
  // reach the wait.
  if (!SetEvent(closeEvent_.get()) && !failure) failure = detail::LastError();
  if (failure) return std::unexpected(*failure);
  return {};
}

IoResult<std::unique_ptr<PipeListener>> Listen(std::string_view path, const PipeConfig& config) {
  std::vector<std::byte> securityDescriptor;
  // The SDDL is converted once, and the resulting bytes are reused for every instance the listener
  // creates.
  if (!config.SecurityDescriptor.empty()) {
    auto converted = SddlToSecurityDescriptor(config.SecurityDescriptor);
    if (!converted) return std::unexpected(converted.error());
    securityDescriptor = std::move(*converted);
  }
  auto first = CreateInstance(path, securityDescriptor, config, true);
  if (!first) {
    // A malformed name is reported as an invalid address that includes the path.
    if (first.error().Code() == ERROR_INVALID_NAME) return std::unexpected(InvalidAddressError(path, ERROR_INVALID_NAME));
    return std::unexpected(first.error());
  }
  UniqueHandle closeEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!closeEvent) return std::unexpected(detail::LastError());
  return std::unique_ptr<PipeListener>(new PipeListener(std::string(path), std::move(*first), std::move(closeEvent),
                                                        std::move(securityDescriptor), config));
}

IoResult<std::unique_ptr<PipeConn>> DialTimeout(std::string_view path, std::optional<Clock::duration> timeout) {
  // With no timeout, the loop runs until it connects or meets an error that is not retried.
  const Deadline deadline = timeout ? Deadline(Clock::now() + *timeout) : std::nullopt;
  constexpr auto kPause = std::chrono::duration_cast<Clock::duration>(kDialRetryPause);
  while (!deadline || Clock::now() < *deadline) {
    DWORD waitMs = NMPWAIT_WAIT_FOREVER;
    if (deadline) {
      // Whole milliseconds, and at least one: 0 would mean the server's
      // default wait, which can outlast the deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // Example: 2.7 ms left gives a 2 ms wait, and 0.4 ms truncates to 0 and is raised to 1. The
      // upper bound keeps the wait below NMPWAIT_WAIT_FOREVER.
      waitMs = static_cast<DWORD>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
    }
    auto conn = DialOnce(path, waitMs);
    if (conn) return conn;
    const DWORD code = conn.error().Code();
    // WaitNamedPipeW ran out its wait, so the deadline is treated as reached.
    if (code == ERROR_SEM_TIMEOUT) break;
    // Wine ends the wait for a busy pipe with ERROR_HANDLES_CLOSED when its
    // last instance goes (between two accepts); like a pipe that does not
    // exist yet, that is worth another try.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PIPE_BUSY && code != kErrorHandlesClosed) {
      return std::unexpected(conn.error());
    }
    auto pause = kPause;
    if (deadline) {
      // The last pause ends just before the deadline, so that the attempts
      // stop there.
      const auto left = *deadline - Clock::now();
      // Example: with 3 ms left and a longer pause, the sleep is 2 ms. With 1 ms or less left the
      // pause is not positive, so there is no sleep and the loop ends at its check.
      if (left <= pause) pause = left - std::chrono::milliseconds(1);
    }
    if (pause > Clock::duration::zero()) std::this_thread::sleep_for(pause);
  }
  // The loop ends here either when the deadline passes or when WaitNamedPipeW times out.
  return std::unexpected(TimedOutWaitingError(path));
}

}  // namespace brivel::namedpipes::eventpipe
