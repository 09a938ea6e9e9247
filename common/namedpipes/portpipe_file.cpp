#include "common/namedpipes/portpipe_file.h"

#include <mmsystem.h>

#include <system_error>

#include "common/namedpipes/win32_support.h"
#include "common/sys/thread_name.h"

namespace brivel::namedpipes::portpipe {
namespace {

// Every thread may take completions from the port.
constexpr DWORD kPortConcurrency = 0xFFFFFFFF;
// The completion key of the packet that stops the task; pipe ends are bound with key 0.
constexpr ULONG_PTR kStopKey = 1;
constexpr UINT kTimerResolutionMs = 1;

}  // namespace

IoError FileClosedError() { return IoError(IoErrorKind::kClosed, std::string(kFileClosedText)); }
IoError ListenerClosedError() { return IoError(IoErrorKind::kClosed, std::string(kListenerClosedText)); }
IoError WriteClosedError() { return IoError(IoErrorKind::kClosed, std::string(kWriteClosedText)); }
IoError TimeoutError() { return IoError(IoErrorKind::kTimeout, std::string(kTimeoutText), 0, /*temporary=*/true); }

IoResult<CompletionPort*> CompletionPort::Get() {
  static std::mutex mu;  // guards instance and its creation
  static std::unique_ptr<CompletionPort> instance;
  // Every pipe end asks; once the port exists the answer needs no lock.
  static std::atomic<CompletionPort*> ready{nullptr};
  if (CompletionPort* port = ready.load(std::memory_order_acquire)) return port;
  std::lock_guard lock(mu);
  if (instance) return instance.get();

  // Close must be able to cancel operations that other threads started.
  const auto& kernel = detail::Kernel();
  if (!kernel.cancelIoEx || !kernel.setFileCompletionNotificationModes) {
    return std::unexpected(IoError(IoErrorKind::kOther, "completion-port pipes need CancelIoEx, which this system lacks"));
  }
  UniqueHandle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, kPortConcurrency));
  if (!port) return std::unexpected(detail::LastError());
  std::unique_ptr<CompletionPort> created(new CompletionPort(std::move(port)));
  try {
    created->task_ = std::thread([p = created.get()] { p->Run(); });
  } catch (const std::system_error& e) {
    // Nothing is created; the next dial or listen tries again.
    return std::unexpected(IoError(IoErrorKind::kOther, std::string("start the pipe completion task: ") + e.what()));
  }
  instance = std::move(created);
  ready.store(instance.get(), std::memory_order_release);
  return instance.get();
}

CompletionPort::CompletionPort(UniqueHandle port) : port_(std::move(port)) {}

CompletionPort::~CompletionPort() {
  if (!task_.joinable()) return;
  if (PostQueuedCompletionStatus(port_.get(), 0, kStopKey, nullptr)) task_.join();
  else task_.detach();  // cannot happen while we hold the port; never block the process's exit on it
}

IoResult<void> CompletionPort::Associate(HANDLE file) {
  if (!CreateIoCompletionPort(file, port_.get(), 0, 0)) return std::unexpected(detail::LastError());
  // An operation that finishes at once is answered by the call itself; a
  // completion packet for it would arrive after its record is gone.
  if (!detail::Kernel().setFileCompletionNotificationModes(
          file, FILE_SKIP_COMPLETION_PORT_ON_SUCCESS | FILE_SKIP_SET_EVENT_ON_HANDLE)) {
    return std::unexpected(detail::LastError());
  }
  return {};
}

void CompletionPort::Run() {
  sys::NameThisThread("pipe-completions");
  // Deadlines are kept to the millisecond only with the finer system timer.
  const bool raised = timeBeginPeriod(kTimerResolutionMs) == TIMERR_NOERROR;
  for (;;) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    const BOOL ok = GetQueuedCompletionStatus(port_.get(), &bytes, &key, &overlapped, INFINITE);
    if (overlapped == nullptr) {
      if (ok && key == kStopKey) break;
      // Without a record the port itself failed, which only a closed port
      // does; waiting again would spin.
      if (!ok) break;
      continue;
    }
    const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    // Only our pipe ends are bound to this port, and all their overlapped
    // operations are IoOperations.
    // The queue is held from here, as the record may be gone once the send
    // has woken its owner.
    const std::shared_ptr<base::Channel<IoRecord>> done = static_cast<IoOperation*>(overlapped)->done;
    done->TrySend(IoRecord{bytes, err});
  }
  if (raised) timeEndPeriod(kTimerResolutionMs);
}

DeadlineHandler::DeadlineHandler() : moved_(base::MakeChannel<bool>(0)) {}

void DeadlineHandler::Set(Deadline deadline) {
  std::lock_guard lock(mu_);
  deadline_ = deadline;
  moved_->Close();
  moved_ = base::MakeChannel<bool>(0);
}

bool DeadlineHandler::TimedOut() const {
  std::lock_guard lock(mu_);
  return deadline_ && Clock::now() >= *deadline_;
}

DeadlineHandler::Watch DeadlineHandler::Current() const {
  std::lock_guard lock(mu_);
  return {deadline_, moved_};
}

IoResult<std::unique_ptr<Win32File>> Win32File::Make(UniqueHandle handle) {
  auto port = CompletionPort::Get();
  if (!port) return std::unexpected(port.error());
  if (auto bound = (*port)->Associate(handle.get()); !bound) return std::unexpected(bound.error());
  return std::unique_ptr<Win32File>(new Win32File(std::move(handle)));
}

Win32File::~Win32File() { Close(); }

void Win32File::Close() {
  {
    std::lock_guard lock(wgLock_);
    if (closing_.exchange(true)) return;
  }
  // An operation that starts its system call after this cancel sees closing_
  // and cancels itself (Await); a flush cannot, so the cancel is repeated.
  detail::CancelUntilNoneInFlight(handle_.get(), *wg_);
  handle_.reset();
}

IoResult<Win32File::InFlight> Win32File::Begin() {
  std::lock_guard lock(wgLock_);
  if (closing_) return std::unexpected(FileClosedError());
  wg_->Add(1);
  return InFlight(wg_);
}

void Win32File::Cancel(IoOperation& op) { detail::Kernel().cancelIoEx(handle_.get(), &op); }

IoResult<DWORD> Win32File::Await(IoOperation& op, const DeadlineHandler* deadline, BOOL ok, DWORD bytes) {
  const DWORD started = ok ? ERROR_SUCCESS : GetLastError();
  if (started != ERROR_IO_PENDING) {
    if (started != ERROR_SUCCESS) return std::unexpected(IoError::System(started));
    return bytes;
  }
  if (closing_) Cancel(op);

  std::optional<IoRecord> record;
  bool timedOut = false;
  if (deadline == nullptr) {
    record = op.done->Receive();
  } else {
    while (!record) {
      const DeadlineHandler::Watch watch = deadline->Current();
      if (watch.deadline && Clock::now() >= *watch.deadline) {
        timedOut = true;
        break;
      }
      base::Select select;
      select.Receive(op.done, [&](std::optional<IoRecord> r) { record = r; });
      // Moved: look at the new deadline on the next round.
      select.Receive(watch.moved, [] {});
      if (watch.deadline) select.Timeout(*watch.deadline - Clock::now());
      select.Wait();
    }
  }
  if (timedOut) {
    Cancel(op);
    record = op.done->Receive();
    // The operation may have finished before the cancel reached it; its
    // result then stands, so that no data read or written is lost.
    if (record->err == ERROR_OPERATION_ABORTED) return std::unexpected(TimeoutError());
  }
  if (record->err == ERROR_OPERATION_ABORTED && closing_) return std::unexpected(FileClosedError());
  if (record->err != ERROR_SUCCESS) return std::unexpected(IoError::System(record->err));
  return record->bytes;
}

IoResult<DWORD> Win32File::Read(void* buffer, DWORD size) {
  auto inFlight = Begin();
  if (!inFlight) return std::unexpected(inFlight.error());
  if (readDeadline_.TimedOut()) return std::unexpected(TimeoutError());
  IoOperation op;
  DWORD bytes = 0;
  const BOOL ok = ReadFile(handle_.get(), buffer, size, &bytes, &op);
  return Await(op, &readDeadline_, ok, bytes);
}

IoResult<DWORD> Win32File::Write(const void* data, DWORD size) {
  auto inFlight = Begin();
  if (!inFlight) return std::unexpected(inFlight.error());
  if (writeDeadline_.TimedOut()) return std::unexpected(TimeoutError());
  IoOperation op;
  DWORD bytes = 0;
  const BOOL ok = WriteFile(handle_.get(), data, size, &bytes, &op);
  return Await(op, &writeDeadline_, ok, bytes);
}

IoResult<void> Win32File::Flush() {
  auto inFlight = Begin();
  if (!inFlight) return std::unexpected(inFlight.error());
  // Close cancels a flush that waits for the peer to read, like any other
  // operation.
  if (!FlushFileBuffers(handle_.get())) {
    const IoError error = detail::LastError();
    if (error.Code() == ERROR_OPERATION_ABORTED && closing_) return std::unexpected(FileClosedError());
    return std::unexpected(error);
  }
  return {};
}

IoResult<void> Win32File::Connect(base::Channel<bool>& stop, bool& stopped) {
  stopped = false;
  auto inFlight = Begin();
  if (!inFlight) return std::unexpected(inFlight.error());
  IoOperation op;
  const BOOL ok = ConnectNamedPipe(handle_.get(), &op);
  const DWORD started = ok ? ERROR_SUCCESS : GetLastError();
  // A client that arrived between creating the instance and this call.
  if (started == ERROR_SUCCESS || started == ERROR_PIPE_CONNECTED) return {};
  if (started != ERROR_IO_PENDING) return std::unexpected(IoError::System(started));

  std::optional<IoRecord> record;
  base::Select()
      .Receive(op.done, [&](std::optional<IoRecord> r) { record = r; })
      .Receive(stop, [&] { stopped = true; })
      .Wait();
  if (stopped) {
    Cancel(op);
    record = op.done->Receive();
  }
  if (record->err == ERROR_SUCCESS || record->err == ERROR_PIPE_CONNECTED) return {};
  return std::unexpected(IoError::System(record->err));
}

}  // namespace brivel::namedpipes::portpipe
