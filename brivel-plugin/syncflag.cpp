/*
 * Flag keeps every registered stop queue and posts to each one under a single mutex, so Register
 * and Set never miss each other.
 */
#include "brivel-plugin/syncflag.h"

namespace brivel::plugin {

StopQueue Flag::Register() {
  auto queue = base::MakeChannel<StopSignal>(kStopQueueCapacity);
  std::lock_guard lock(mu_);
  if (set_) queue->TrySend(StopSignal{});
  queues_.push_back(queue);
  return queue;
}

void Flag::Set() {
  std::lock_guard lock(mu_);
  set_ = true;
  for (const StopQueue& queue : queues_) queue->TrySend(StopSignal{});
}

}  // namespace brivel::plugin
