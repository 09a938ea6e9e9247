// One popup at a time: the message handler takes the slot before it shows a
// popup, and whichever ends that popup first releases it (the user's read
// mark or reboot choice, a "close" from the plugin service, the expiry
// timer). That is why this is a binary semaphore and not a mutex: the task
// that releases is rarely the one that took it, and a second release of the
// same popup must do nothing.
#pragma once

#include <condition_variable>
#include <mutex>

namespace brivel::tray {

class PopupSlot {
 public:
  // Waits until the slot is free and takes it; false once closed.
  bool Take() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !held_ || closed_; });
    if (closed_) return false;
    held_ = true;
    return true;
  }
  // Frees the slot; freeing a free slot does nothing.
  void Release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Wakes a waiting Take for good, at shutdown.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    changed_.notify_all();
  }
  [[nodiscard]] bool Held() const {
    std::lock_guard lock(mu_);
    return held_;
  }

 private:
  mutable std::mutex mu_;  // guards held_ and closed_
  std::condition_variable changed_;
  bool held_ = false;
  bool closed_ = false;
};

}  // namespace brivel::tray
