// One popup at a time: the message handler takes the slot for a message
// before it shows that message's popup, and whichever ends the popup first
// frees it (the user's read mark or reboot choice, a dismissal, a "close"
// from the plugin service, the expiry timer). The task that frees is
// rarely the one that took, so this is not a mutex.
//
// Two of those may end the same popup at the same moment. "Is this popup
// still the one shown?" and "end it" are therefore one step under the
// slot's one lock: exactly one of them ends it, and the other can never
// end the popup that comes next.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace brivel::tray {

class PopupSlot {
 public:
  // Runs while a popup is being ended, under the slot's lock: it hides the
  // popup (and may stop its expiry), and must not wait for anything that
  // could itself be waiting for the slot.
  using Ender = std::function<void()>;

  // Waits until the slot is free and takes it for the popup of message
  // `id`; false once closed.
  bool Take(std::string id) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !held_ || closed_; });
    if (closed_) return false;
    held_ = true;
    shown_ = std::move(id);
    return true;
  }

  // Ends the popup of message `id` if it is the one the slot is held for:
  // runs `end`, then frees the slot. False, and nothing done, when another
  // popup (or none) holds the slot.
  bool End(std::string_view id, const Ender& end) {
    {
      std::lock_guard lock(mu_);
      if (!held_ || shown_ != id) return false;
      if (end) end();
      held_ = false;
      shown_.clear();
    }
    changed_.notify_all();
    return true;
  }

  // Ends whatever popup shows, and runs `end` even when none does ("close"
  // hides both popups whatever the slot says).
  void EndAny(const Ender& end) {
    {
      std::lock_guard lock(mu_);
      if (end) end();
      held_ = false;
      shown_.clear();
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
  // Whether the slot is still held for message `id`.
  [[nodiscard]] bool HeldFor(std::string_view id) const {
    std::lock_guard lock(mu_);
    return held_ && shown_ == id;
  }

 private:
  mutable std::mutex mu_;  // guards held_, shown_ and closed_
  std::condition_variable changed_;
  bool held_ = false;
  std::string shown_;  // the message whose popup holds the slot
  bool closed_ = false;
};

}  // namespace brivel::tray
