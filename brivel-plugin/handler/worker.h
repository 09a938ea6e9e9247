// The service's worker threads: each has a name, an owner that joins it, and
// one catch at its entry, so that an exception in a worker is logged and the
// worker goes on instead of ending the whole service.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "common/logger/logger.h"

namespace brivel::plugin {

// A worker whose body threw waits this long before it runs the body again,
// so that a fault that repeats at once cannot flood the log.
inline constexpr std::chrono::milliseconds kWorkerRestartPause{1000};
// The error ID of the log line that reports an exception caught at a
// worker's entry.
inline constexpr std::string_view kWorkerExceptionId = "WorkerException";

// Runs `body` until it returns normally. Each exception that escapes it is
// logged with kWorkerExceptionId, naming `worker`, and the body runs again
// after kWorkerRestartPause.
void RunGuarded(const logger::Log& log, std::string_view worker, const std::function<void()>& body);

// A named thread that runs its body through RunGuarded and is joined when
// the owner goes. The body must return once the service's stop flag is set,
// or the owner's destructor waits for ever.
class WorkerThread {
 public:
  WorkerThread(logger::Log log, std::string name, std::function<void()> body);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

 private:
  std::thread thread_;
};

}  // namespace brivel::plugin
