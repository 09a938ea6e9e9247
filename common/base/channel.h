// Channels, Select and WaitGroup: the concurrency primitives our workers are
// built from. A worker is a loop that waits on several queues at once, so the
// primitives follow Go's channels closely; people who know those will find no
// surprises except where noted ("differs from Go").
//
//   Channel<T> ch(0);   // capacity 0: Send returns only once a receiver has the value
//   Channel<T> ch(16);  // capacity 16: Send blocks only while 16 values are buffered
//
//   while (running) {
//     Select()
//         .Receive(stop, [&] { running = false; })
//         .Receive(events, [&](std::optional<Event> e) { if (e) Handle(*e); })
//         .Timeout(std::chrono::seconds(30), [&] { Poll(); })
//         .Wait();
//   }
//
// Ownership: a Channel is neither copyable nor movable, since threads hold
// pointers to it while they wait. Either give it one owner that outlives every
// thread using it (a member of the object that joins those threads), or share
// it as std::shared_ptr<Channel<T>> (MakeChannel) and let each thread keep a
// copy. Select accepts both forms; a null shared_ptr is a case that is never
// ready, which is how a loop switches off a channel it has seen closed.
//
// Differs from Go: sending on a closed channel, closing twice and calling
// WaitGroup::Done too often do not abort the program. Send reports false, Close
// is idempotent, and the WaitGroup counter stops at zero.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace brivel::base {

class Select;

namespace channel_detail {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// Waits longer than this are treated as "no deadline": adding them to the
// clock would overflow, and nobody waits a century on purpose.
inline constexpr double kForeverSeconds = 100.0 * 365 * 24 * 3600;

template <class Rep, class Period>
Deadline DeadlineAfter(std::chrono::duration<Rep, Period> wait) {
  // Compared in floating point so that durations such as hours::max() are
  // not converted (and overflowed) into the clock's nanoseconds.
  const double seconds = std::chrono::duration<double>(wait).count();
  if (seconds >= kForeverSeconds) return std::nullopt;
  const auto now = Clock::now();
  if (!(seconds > 0)) return now;  // also a NaN wait: give up at once
  return now + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(seconds));
}

// One blocked thread: a plain Send or Receive, or a whole Select waiting on
// several channels. The thread parks an entry pointing here in each channel's
// queue. Whoever serves an entry first (a partner thread or Close) wins the
// waiter through Fire; every later attempt, through the waiter's entries in
// other queues, sees it already fired and drops that entry as stale. Firing
// under mu_ is what makes a value go to exactly one place.
//
// Lock order: a channel's mutex, then a waiter's mu_. A waiter never takes a
// channel's mutex while holding mu_.
class Waiter {
 public:
  static constexpr int kWaiting = -1;
  static constexpr int kTimedOut = -2;

  struct Outcome {
    int index;  // the case that fired, or kTimedOut
    bool ok;    // a value was delivered (false: the channel was closed)
  };

  // Claims the waiter for case `index` and runs `deliver` (which moves the
  // value into or out of the waiter's storage) while the waiter cannot look.
  // False when the waiter was already claimed or has given up.
  template <class Deliver>
  bool Fire(int index, bool ok, Deliver&& deliver) {
    std::lock_guard lock(mu_);
    if (fired_ != kWaiting) return false;
    deliver();
    fired_ = index;
    ok_ = ok;
    // Notified under the lock: once the waiter sees fired_ it may return and
    // destroy this object, so nothing of it may be touched after unlocking.
    cv_.notify_one();
    return true;
  }

  Outcome Wait(const Deadline& deadline) {
    std::unique_lock lock(mu_);
    const auto fired = [this] { return fired_ != kWaiting; };
    if (deadline) {
      if (!cv_.wait_until(lock, *deadline, fired)) fired_ = kTimedOut;
    } else {
      cv_.wait(lock, fired);
    }
    return {fired_, ok_};
  }

 private:
  std::mutex mu_;  // guards fired_, ok_ and the storage the parked entries point to
  std::condition_variable cv_;
  int fired_ = kWaiting;
  bool ok_ = false;
};

// What Select needs from a channel without knowing its element type.
class ChannelCore {
 protected:
  ChannelCore() = default;
  ~ChannelCore() = default;

  // Guards everything in the channel: buffer, queues of parked entries, closed flag.
  mutable std::mutex mu_;

  friend class ::brivel::base::Select;
};

inline std::minstd_rand& Random() {
  // Only needs to spread Select's choices, not to be unpredictable; seeded
  // without std::random_device, which may throw where no entropy source exists.
  thread_local std::minstd_rand engine(static_cast<std::minstd_rand::result_type>(
      std::hash<std::thread::id>{}(std::this_thread::get_id()) ^
      static_cast<std::size_t>(Clock::now().time_since_epoch().count())));
  return engine;
}

}  // namespace channel_detail

template <class T>
class Channel : public channel_detail::ChannelCore {
  static_assert(std::is_move_constructible_v<T>, "channel values are moved from sender to receiver");

 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Blocks until the value is buffered or, at capacity 0, taken by a
  // receiver. False when the channel is (or becomes, while waiting) closed;
  // the argument is then left as it was, so the caller still has it.
  bool Send(T&& value) {
    std::unique_lock lock(mu_);
    switch (OfferLocked(value)) {
      case Offer::kClosed: return false;
      case Offer::kDone: return true;
      case Offer::kFull: break;
    }
    channel_detail::Waiter waiter;
    senders_.push_back({&waiter, 0, &value});
    lock.unlock();
    const bool ok = waiter.Wait(std::nullopt).ok;
    // The thread that fired us still holds mu_; wait it out, so that a
    // caller who destroys the channel once we return cannot pull the mutex
    // from under it.
    lock.lock();
    return ok;
  }
  bool Send(const T& value) {
    T copy(value);
    return Send(std::move(copy));
  }

  // Never blocks. At capacity 0 it succeeds only when a receiver is waiting.
  // On failure (full or closed) the argument is left as it was.
  bool TrySend(T&& value) {
    std::lock_guard lock(mu_);
    return OfferLocked(value) == Offer::kDone;
  }
  bool TrySend(const T& value) {
    T copy(value);
    return TrySend(std::move(copy));
  }

  // Blocks until a value arrives; empty only once the channel is closed and
  // everything buffered before the close has been received.
  std::optional<T> Receive() { return ReceiveUntil(std::nullopt); }

  // Never blocks. At capacity 0 it succeeds only when a sender is waiting.
  std::optional<T> TryReceive() {
    std::optional<T> out;
    std::lock_guard lock(mu_);
    TakeLocked(out);
    return out;
  }

  // Receive with a time limit: empty on timeout as well as on a closed and
  // drained channel (Closed() tells them apart).
  template <class Rep, class Period>
  std::optional<T> ReceiveFor(std::chrono::duration<Rep, Period> wait) {
    return ReceiveUntil(channel_detail::DeadlineAfter(wait));
  }

  // Values already buffered stay receivable; blocked senders get false and
  // blocked receivers get empty. Closing again does nothing.
  void Close() {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    for (const auto& r : receivers_) r.waiter->Fire(r.index, false, [] {});
    for (const auto& s : senders_) s.waiter->Fire(s.index, false, [] {});
    receivers_.clear();
    senders_.clear();
  }

  [[nodiscard]] bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // Values buffered now; always 0 at capacity 0, where nothing is buffered.
  [[nodiscard]] std::size_t Size() const {
    std::lock_guard lock(mu_);
    return buffer_.size();
  }
  [[nodiscard]] std::size_t Capacity() const { return capacity_; }

 private:
  friend class Select;

  struct ParkedReceiver {
    channel_detail::Waiter* waiter;
    int index;
    std::optional<T>* slot;
  };
  struct ParkedSender {
    channel_detail::Waiter* waiter;
    int index;
    T* value;
  };

  enum class Offer { kClosed, kDone, kFull };

  std::optional<T> ReceiveUntil(const channel_detail::Deadline& deadline) {
    std::optional<T> out;
    std::unique_lock lock(mu_);
    if (TakeLocked(out)) return out;
    if (deadline && channel_detail::Clock::now() >= *deadline) return out;
    channel_detail::Waiter waiter;
    receivers_.push_back({&waiter, 0, &out});
    lock.unlock();
    const bool timedOut = waiter.Wait(deadline).index == channel_detail::Waiter::kTimedOut;
    // Either way, once we hold mu_ the thread that fired us (or popped our
    // entry) is done with the channel, which the caller may destroy as soon
    // as we return.
    lock.lock();
    if (timedOut) DropLocked(&waiter);
    return out;
  }

  // Delivers `value` to a waiting receiver, to the buffer, or nowhere.
  // `value` is moved from only when the result is kDone.
  Offer OfferLocked(T& value) {
    if (closed_) return Offer::kClosed;
    while (!receivers_.empty()) {
      const ParkedReceiver r = receivers_.front();
      receivers_.pop_front();
      if (r.waiter->Fire(r.index, true, [&] { r.slot->emplace(std::move(value)); })) return Offer::kDone;
    }
    if (buffer_.size() < capacity_) {
      buffer_.push_back(std::move(value));
      return Offer::kDone;
    }
    return Offer::kFull;
  }

  // Takes a value from the buffer or a waiting sender into `out`. True when
  // the receive is finished: with a value, or empty because the channel is
  // closed and drained.
  bool TakeLocked(std::optional<T>& out) {
    if (!buffer_.empty()) {
      out.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      // The freed slot goes to the longest-waiting sender, keeping FIFO order.
      while (!senders_.empty()) {
        const ParkedSender s = senders_.front();
        senders_.pop_front();
        if (s.waiter->Fire(s.index, true, [&] { buffer_.push_back(std::move(*s.value)); })) break;
      }
      return true;
    }
    // With an empty buffer, live senders wait only at capacity 0.
    while (!senders_.empty()) {
      const ParkedSender s = senders_.front();
      senders_.pop_front();
      if (s.waiter->Fire(s.index, true, [&] { out.emplace(std::move(*s.value)); })) return true;
    }
    return closed_;
  }

  void DropLocked(const channel_detail::Waiter* waiter) {
    std::erase_if(receivers_, [&](const ParkedReceiver& r) { return r.waiter == waiter; });
    std::erase_if(senders_, [&](const ParkedSender& s) { return s.waiter == waiter; });
  }

  const std::size_t capacity_;
  // All below guarded by mu_.
  std::deque<T> buffer_;
  std::deque<ParkedReceiver> receivers_;
  std::deque<ParkedSender> senders_;
  bool closed_ = false;
};

template <class T>
std::shared_ptr<Channel<T>> MakeChannel(std::size_t capacity) {
  return std::make_shared<Channel<T>>(capacity);
}

// Waits on several channels at once and runs the handler of exactly one case.
// Build it, then call Wait once:
//   - Receive(ch, handler): the handler takes std::optional<T> (empty: closed
//     and drained), or nothing at all when only the event matters.
//   - Send(ch, value, handler): the handler takes bool (false: closed), or
//     nothing; it may be left out.
//   - Default(handler): makes Wait non-blocking; runs when no case is ready.
//   - Timeout(duration, handler): gives up after that long (counted from Wait).
// Among the cases ready at the moment, one is picked uniformly at random, so
// a busy channel cannot starve the others. A closed channel's receive case is
// always ready; switch it off by passing a null shared_ptr the next time round.
// Handlers run on the waiting thread after every channel lock is released, so
// they may use the same channels freely.
class Select {
 public:
  // Wait's result besides a case's index (cases count from 0 in the order added).
  static constexpr int kDefault = -1;
  static constexpr int kTimeout = -2;
  // No case can ever fire and there is neither a default nor a finite
  // timeout. Go would block forever; we return at once so the mistake shows.
  static constexpr int kNothing = -3;

  Select() = default;
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;

  template <class T, class F>
  Select& Receive(Channel<T>& ch, F&& handler) {
    return Add(std::make_unique<ReceiveCase<T, std::decay_t<F>>>(&ch, nullptr, std::forward<F>(handler)));
  }
  template <class T, class F>
  Select& Receive(const std::shared_ptr<Channel<T>>& ch, F&& handler) {
    return Add(std::make_unique<ReceiveCase<T, std::decay_t<F>>>(ch.get(), ch, std::forward<F>(handler)));
  }

  template <class T, class F>
  Select& Send(Channel<T>& ch, std::type_identity_t<T> value, F&& handler) {
    return Add(
        std::make_unique<SendCase<T, std::decay_t<F>>>(&ch, nullptr, std::move(value), std::forward<F>(handler)));
  }
  template <class T, class F>
  Select& Send(const std::shared_ptr<Channel<T>>& ch, std::type_identity_t<T> value, F&& handler) {
    return Add(
        std::make_unique<SendCase<T, std::decay_t<F>>>(ch.get(), ch, std::move(value), std::forward<F>(handler)));
  }
  template <class T>
  Select& Send(Channel<T>& ch, std::type_identity_t<T> value) {
    return Send(ch, std::move(value), [] {});
  }
  template <class T>
  Select& Send(const std::shared_ptr<Channel<T>>& ch, std::type_identity_t<T> value) {
    return Send(ch, std::move(value), [] {});
  }

  template <class F>
  Select& Default(F&& handler) {
    default_ = std::forward<F>(handler);
    return *this;
  }
  Select& Default() { return Default([] {}); }

  template <class Rep, class Period, class F>
  Select& Timeout(std::chrono::duration<Rep, Period> wait, F&& handler) {
    timeout_seconds_ = std::chrono::duration<double>(wait).count();
    on_timeout_ = std::forward<F>(handler);
    return *this;
  }
  template <class Rep, class Period>
  Select& Timeout(std::chrono::duration<Rep, Period> wait) {
    return Timeout(wait, [] {});
  }

  // Runs one handler and returns its case index, kDefault, kTimeout or kNothing.
  int Wait() {
    using channel_detail::Waiter;
    const channel_detail::Deadline deadline =
        timeout_seconds_ ? channel_detail::DeadlineAfter(std::chrono::duration<double>(*timeout_seconds_))
                         : std::nullopt;

    std::vector<int> live;
    std::vector<std::mutex*> locks;
    for (int i = 0; i < static_cast<int>(cases_.size()); ++i) {
      if (channel_detail::ChannelCore* core = cases_[i]->Core()) {
        live.push_back(i);
        locks.push_back(&core->mu_);
      }
    }
    // Every Select takes its channels' locks in address order, so two Selects
    // over the same channels cannot deadlock; plain operations take one lock.
    std::sort(locks.begin(), locks.end(), std::less<>());
    locks.erase(std::unique(locks.begin(), locks.end()), locks.end());
    std::shuffle(live.begin(), live.end(), channel_detail::Random());

    channel_detail::Waiter waiter;
    {
      AllLocked all(locks);
      // With every lock held none of our entries is parked anywhere, so
      // nobody can fire us while we look for a ready case.
      bool ok = false;
      for (const int i : live) {
        if (cases_[i]->TryLocked(ok)) {
          all.Unlock();
          cases_[i]->Finish(ok);
          return i;
        }
      }
      if (default_) {
        all.Unlock();
        default_();
        return kDefault;
      }
      if (live.empty() && !deadline) return kNothing;
      for (const int i : live) cases_[i]->ParkLocked(&waiter, i);
    }

    const Waiter::Outcome outcome = waiter.Wait(deadline);
    // Take our entries out of every queue. Locking each channel also waits
    // out any thread that popped one of them and is still looking at the waiter.
    for (const int i : live) {
      std::lock_guard lock(cases_[i]->Core()->mu_);
      cases_[i]->UnparkLocked(&waiter);
    }
    if (outcome.index == Waiter::kTimedOut) {
      if (on_timeout_) on_timeout_();
      return kTimeout;
    }
    cases_[outcome.index]->Finish(outcome.ok);
    return outcome.index;
  }

 private:
  struct Case {
    virtual ~Case() = default;
    // Null for a case that can never fire (built from a null shared_ptr).
    virtual channel_detail::ChannelCore* Core() = 0;
    // Performs the operation if it can complete now; `ok` as in Waiter::Outcome.
    virtual bool TryLocked(bool& ok) = 0;
    virtual void ParkLocked(channel_detail::Waiter* waiter, int index) = 0;
    virtual void UnparkLocked(const channel_detail::Waiter* waiter) = 0;
    virtual void Finish(bool ok) = 0;
  };

  template <class T, class F>
  struct ReceiveCase final : Case {
    static_assert(std::is_invocable_v<F&, std::optional<T>> || std::is_invocable_v<F&>,
                  "a receive handler takes std::optional<T> or nothing");
    ReceiveCase(Channel<T>* ch, std::shared_ptr<Channel<T>> keep, F handler)
        : ch(ch), keep(std::move(keep)), handler(std::move(handler)) {}
    channel_detail::ChannelCore* Core() override { return ch; }
    bool TryLocked(bool& ok) override {
      out.reset();
      if (!ch->TakeLocked(out)) return false;
      ok = out.has_value();
      return true;
    }
    void ParkLocked(channel_detail::Waiter* waiter, int index) override {
      out.reset();
      ch->receivers_.push_back({waiter, index, &out});
    }
    void UnparkLocked(const channel_detail::Waiter* waiter) override { ch->DropLocked(waiter); }
    void Finish(bool) override {
      if constexpr (std::is_invocable_v<F&, std::optional<T>>) {
        handler(std::move(out));
      } else {
        handler();
      }
    }
    Channel<T>* ch;
    std::shared_ptr<Channel<T>> keep;
    F handler;
    std::optional<T> out;  // written by a sender under the waiter's lock
  };

  template <class T, class F>
  struct SendCase final : Case {
    static_assert(std::is_invocable_v<F&, bool> || std::is_invocable_v<F&>,
                  "a send handler takes bool or nothing");
    SendCase(Channel<T>* ch, std::shared_ptr<Channel<T>> keep, T value, F handler)
        : ch(ch), keep(std::move(keep)), value(std::move(value)), handler(std::move(handler)) {}
    channel_detail::ChannelCore* Core() override { return ch; }
    bool TryLocked(bool& ok) override {
      const auto offer = ch->OfferLocked(value);
      if (offer == Channel<T>::Offer::kFull) return false;
      ok = offer == Channel<T>::Offer::kDone;
      return true;
    }
    void ParkLocked(channel_detail::Waiter* waiter, int index) override {
      ch->senders_.push_back({waiter, index, &value});
    }
    void UnparkLocked(const channel_detail::Waiter* waiter) override { ch->DropLocked(waiter); }
    void Finish(bool ok) override {
      if constexpr (std::is_invocable_v<F&, bool>) {
        handler(ok);
      } else {
        handler();
      }
    }
    Channel<T>* ch;
    std::shared_ptr<Channel<T>> keep;
    T value;  // moved out by a receiver under the waiter's lock
    F handler;
  };

  // Holds a set of channel locks, taken in the given order.
  class AllLocked {
   public:
    explicit AllLocked(const std::vector<std::mutex*>& locks) : locks_(locks) {
      for (std::mutex* m : locks_) m->lock();
    }
    ~AllLocked() { Unlock(); }
    AllLocked(const AllLocked&) = delete;
    AllLocked& operator=(const AllLocked&) = delete;
    void Unlock() {
      if (!held_) return;
      held_ = false;
      for (auto it = locks_.rbegin(); it != locks_.rend(); ++it) (*it)->unlock();
    }

   private:
    const std::vector<std::mutex*>& locks_;
    bool held_ = true;
  };

  Select& Add(std::unique_ptr<Case> c) {
    cases_.push_back(std::move(c));
    return *this;
  }

  std::vector<std::unique_ptr<Case>> cases_;
  std::move_only_function<void()> default_;
  std::optional<double> timeout_seconds_;
  std::move_only_function<void()> on_timeout_;
};

// Waits for a number of tasks to finish, as Go's sync.WaitGroup.
class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  // Adds n (which may be negative) to the counter. The counter never goes
  // below zero: an extra Done is a bug in the caller, but not worth a crash.
  void Add(long n) {
    std::lock_guard lock(mu_);
    count_ = std::max(0L, count_ + n);
    // Notified under the lock: a waiter that sees zero may destroy the group.
    if (count_ == 0) cv_.notify_all();
  }
  void Done() { Add(-1); }

  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return count_ == 0; });
  }

  // True when the counter reached zero within `wait`.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> wait) {
    const channel_detail::Deadline deadline = channel_detail::DeadlineAfter(wait);
    std::unique_lock lock(mu_);
    const auto zero = [this] { return count_ == 0; };
    if (!deadline) {
      cv_.wait(lock, zero);
      return true;
    }
    return cv_.wait_until(lock, *deadline, zero);
  }

 private:
  std::mutex mu_;  // guards count_
  std::condition_variable cv_;
  long count_ = 0;
};

}  // namespace brivel::base
