/*
 * Runs a worker body under guard. RunGuarded calls the body in a loop and returns only once the
 * body returns normally. WorkerThread starts a thread that names itself and then runs its body
 * through RunGuarded.
 */
#include "brivel-plugin/handler/worker.h"

#include <exception>
#include <utility>

#include "brivel-plugin/transaction.h"
#include "common/sys/thread_name.h"

namespace brivel::plugin {

void RunGuarded(const logger::Log& log, std::string_view worker, const std::function<void()>& body) {
  for (;;) {
    std::string what;
    try {
      body();
      return;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "an exception of unknown type";
    }
    log.Error(PluginTransactionID(), kWorkerExceptionId, "%s stopped by an exception: %s; it runs again",
              std::string(worker), what);
    std::this_thread::sleep_for(kWorkerRestartPause);
  }
}

WorkerThread::WorkerThread(logger::Log log, std::string name, std::function<void()> body)
    : thread_([log = std::move(log), name = std::move(name), body = std::move(body)] {
        sys::NameThisThread(name);
        RunGuarded(log, name, body);
      }) {}

WorkerThread::~WorkerThread() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace brivel::plugin
