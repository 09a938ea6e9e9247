// The stop flag and the wait group with which the service ends its workers.
//
// Each long-running worker registers its own stop queue when it starts and
// leaves its loop when that queue yields a signal:
//
//   const StopQueue stop = flag.Register();
//   while (running) {
//     base::Select().Receive(stop, [&] { running = false; }) ... .Wait();
//   }
//
// The shutdown request and the interrupt watcher call Set; the shutdown
// request then waits on the GlobalWait that the workers count themselves on.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "common/base/channel.h"

namespace brivel::plugin {

// A stop signal carries nothing.
struct StopSignal {};
using StopQueue = std::shared_ptr<base::Channel<StopSignal>>;

class Flag {
 public:
  // Room for one signal from the shutdown request and one from the interrupt
  // watcher, so that neither of them ever waits for a worker.
  static constexpr std::size_t kStopQueueCapacity = 2;

  Flag() = default;
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

  // Creates the calling worker's stop queue and appends it to the list. A
  // worker that registers after Set finds a signal already waiting: it starts
  // late but still stops, so whoever waits for it is not left waiting forever.
  [[nodiscard]] StopQueue Register();

  // Posts one signal to every registered queue, in registration order. Never
  // blocks: a queue that is already full holds enough signals to stop its
  // worker, so a further one is dropped.
  void Set();

 private:
  std::mutex mu_;  // guards queues_ and set_; Set posts under it, so a
                   // concurrent Register lands either before or after
  std::vector<StopQueue> queues_;
  bool set_ = false;
};

// Counts the running workers; the shutdown request waits for zero.
using GlobalWait = base::WaitGroup;

}  // namespace brivel::plugin
