// The interrupt watcher: the first console interrupt (Ctrl+C, Ctrl+Break;
// SIGINT outside Windows) sets the stop flag once. The process does not end
// on it: the request server keeps serving, and further interrupts are
// swallowed until the watcher stops.
#pragma once

#include <memory>

#include "brivel-plugin/syncflag.h"
#include "common/base/error.h"

namespace brivel::plugin {

class InterruptWatcher {
 public:
  // Subscribes to interrupts and starts the task that waits for the first
  // one. The flag must outlive the watcher. One watcher per process: a second
  // Start while one runs fails.
  [[nodiscard]] static base::Result<std::unique_ptr<InterruptWatcher>> Start(Flag& flag);

  // Ends the subscription (interrupts get their default handling again) and
  // joins the task. Safe to call more than once.
  void Stop();
  ~InterruptWatcher();

  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  struct State;  // the platform's subscription and task

 private:
  explicit InterruptWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace brivel::plugin
