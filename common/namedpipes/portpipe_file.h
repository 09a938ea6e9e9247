// The machinery under the completion-port transport: the process's one I/O
// completion port and the task that serves it, the per-direction deadline,
// and the file wrapper through which every read, write and connect of a
// pipe end runs.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "common/base/channel.h"
#include "common/namedpipes/io_error.h"
#include "common/namedpipes/pipe.h"
#include "common/namedpipes/portpipe.h"
#include "common/namedpipes/unique_handle.h"

namespace brivel::namedpipes::portpipe {

// What the system reported for one finished operation.
struct IoRecord {
  DWORD bytes = 0;
  DWORD err = ERROR_SUCCESS;
};

// One overlapped operation. The completion port hands back the OVERLAPPED
// pointer; being its derived type is how the completion task finds the
// queue to post the result on. The record must stay where it is until that
// result has been taken, so every operation waits for it, also after a
// cancel.
struct IoOperation : OVERLAPPED {
  IoOperation() : OVERLAPPED{}, done(base::MakeChannel<IoRecord>(1)) {}
  IoOperation(const IoOperation&) = delete;
  IoOperation& operator=(const IoOperation&) = delete;

  // Room for the one result, so that the completion task never waits for
  // the operation's owner. Shared, because the task is still inside the
  // queue's send when the owner, already woken, returns and drops the record.
  std::shared_ptr<base::Channel<IoRecord>> done;
};

// The completion port that every pipe end of the process is bound to, and
// the task ("pipe-completions") that delivers each completion to its
// operation. Created on first use; stopped and joined when the process ends.
class CompletionPort {
 public:
  [[nodiscard]] static IoResult<CompletionPort*> Get();

  ~CompletionPort();
  CompletionPort(const CompletionPort&) = delete;
  CompletionPort& operator=(const CompletionPort&) = delete;

  // Binds file to the port; operations on it that finish at once post no
  // completion and set no event.
  [[nodiscard]] IoResult<void> Associate(HANDLE file);

 private:
  explicit CompletionPort(UniqueHandle port);
  void Run();

  UniqueHandle port_;
  std::thread task_;
};

// A read or write deadline. An operation waiting on the pipe watches the
// deadline itself: it waits until the deadline or until the deadline is moved,
// whichever comes first, so a deadline set while the operation waits counts.
class DeadlineHandler {
 public:
  DeadlineHandler();

  void Set(Deadline deadline);
  // Set and already passed.
  [[nodiscard]] bool TimedOut() const;

  struct Watch {
    Deadline deadline;
    // Closed as soon as the deadline is moved.
    std::shared_ptr<base::Channel<bool>> moved;
  };
  [[nodiscard]] Watch Current() const;

 private:
  mutable std::mutex mu_;  // guards deadline_ and moved_
  Deadline deadline_;
  std::shared_ptr<base::Channel<bool>> moved_;
};

// A pipe end bound to the completion port. Reads and writes may run at the
// same time from different threads; Close may come from any thread, cancels
// what is in flight and waits for it before releasing the handle.
class Win32File {
 public:
  // On failure the handle is released and the error returned.
  [[nodiscard]] static IoResult<std::unique_ptr<Win32File>> Make(UniqueHandle handle);

  ~Win32File();
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  void Close();

  // The system's answer as it is: the caller decides what end of stream is.
  [[nodiscard]] IoResult<DWORD> Read(void* buffer, DWORD size);
  [[nodiscard]] IoResult<DWORD> Write(const void* data, DWORD size);
  [[nodiscard]] IoResult<void> Flush();

  // Waits for a client on a server instance. A value received on stop ends
  // the wait early: the connect is cancelled and stopped is set.
  [[nodiscard]] IoResult<void> Connect(base::Channel<bool>& stop, bool& stopped);

  void SetReadDeadline(Deadline deadline) { readDeadline_.Set(deadline); }
  void SetWriteDeadline(Deadline deadline) { writeDeadline_.Set(deadline); }

 private:
  // Counts one operation in flight for as long as it lives. It shares the
  // count, so that the count outlives the last operation's Done even when
  // Close, woken by it, returns and the file goes away at once.
  class InFlight {
   public:
    explicit InFlight(std::shared_ptr<base::WaitGroup> wg) : wg_(std::move(wg)) {}
    InFlight(InFlight&&) noexcept = default;
    InFlight& operator=(InFlight&&) = delete;
    ~InFlight() {
      if (wg_) wg_->Done();
    }

   private:
    std::shared_ptr<base::WaitGroup> wg_;
  };

  explicit Win32File(UniqueHandle handle)
      : handle_(std::move(handle)), wg_(std::make_shared<base::WaitGroup>()) {}

  [[nodiscard]] IoResult<InFlight> Begin();
  [[nodiscard]] IoResult<DWORD> Await(IoOperation& op, const DeadlineHandler* deadline, BOOL ok, DWORD bytes);
  void Cancel(IoOperation& op);

  UniqueHandle handle_;
  // Orders operation starts against Close. A plain mutex: MinGW's
  // std::shared_mutex leaves two semaphore handles behind per object.
  std::mutex wgLock_;
  std::shared_ptr<base::WaitGroup> wg_;  // operations in flight
  std::atomic<bool> closing_{false};
  DeadlineHandler readDeadline_;
  DeadlineHandler writeDeadline_;
};

}  // namespace brivel::namedpipes::portpipe
