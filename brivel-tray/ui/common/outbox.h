// Values for a task's queue, handed over by the window thread without
// waiting: while the queue is full they wait here, in order, and go with
// the next Flush. The window thread thus never waits for a task that may
// itself be waiting for the windows, and nothing the user did is lost or
// reordered while the task is busy (a slow system report, a program that
// "Run" waits for).
//
// Used by one thread (the window thread) only.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>

#include "common/base/channel.h"

namespace brivel::tray::ui {

template <class T>
class Outbox {
 public:
  // `limit` values may wait; more than that are refused, so that a task
  // that never reads again cannot make the window thread hoard.
  Outbox(std::shared_ptr<base::Channel<T>> channel, std::size_t limit) : channel_(std::move(channel)), limit_(limit) {}

  // False when the value was refused: no queue, or `limit` values waiting.
  bool Send(T value) {
    if (!channel_) return false;
    Flush();
    if (waiting_.empty() && channel_->TrySend(std::move(value))) return true;
    if (waiting_.size() >= limit_) return false;
    waiting_.push_back(std::move(value));
    return true;
  }

  // Hands over what waits, oldest first, as far as the queue takes it.
  void Flush() {
    while (!waiting_.empty() && channel_->TrySend(std::move(waiting_.front()))) waiting_.pop_front();
  }

  [[nodiscard]] std::size_t Waiting() const { return waiting_.size(); }

 private:
  std::shared_ptr<base::Channel<T>> channel_;
  std::size_t limit_;
  std::deque<T> waiting_;
};

}  // namespace brivel::tray::ui
