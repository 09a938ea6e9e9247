/*
 * Parses the setting that shortens the popup extension, and runs the single timer. SetGlobalTimer
 * and StopGlobalTimer change the armed entry under mu_ and bump generation_. One background task
 * waits on changed_ until the entry's due time or any change. When the timer fires, the entry is
 * taken out and the lock released before its callback runs.
 */
#include "brivel-tray/events/global_timer.h"

#include <algorithm>
#include <charconv>

#include "common/base/format.h"

namespace brivel::tray {

base::Result<std::chrono::milliseconds> ParseTimerExtension(std::string_view text) {
  // With the ten-minute extension this is 600. from_chars rejects spaces, a leading plus and
  // fractions, and reports overflow; the remaining checks reject a negative value, trailing text
  // and anything over 600.
  const auto longest = std::chrono::duration_cast<std::chrono::seconds>(kTimerExtension).count();
  std::int64_t seconds = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds < 0 || seconds > longest) {
    return base::Fail(base::Format("%s is not a whole number of seconds from 0 to %d", text, longest));
  }
  return std::chrono::seconds(seconds);
}

GlobalTimer::GlobalTimer(const logger::Log& log, std::chrono::milliseconds extension)
    : log_(log), extension_(extension), thread_([this](const std::stop_token& stop) { Run(stop); }) {}

GlobalTimer::~GlobalTimer() {
  // Wakes the task so that the jthread's join returns soon. An entry still armed is dropped
  // without its callback, while a callback already running is waited for.
  thread_.request_stop();
  changed_.notify_all();
}

bool GlobalTimer::Armed() const {
  std::lock_guard lock(mu_);
  return armed_.has_value();
}

// The caller holds mu_. The "Timer cancelled" line carries the cancelled entry's own transaction
// ID, and the generation bump ends the task's wait on that entry.
void GlobalTimer::CancelLocked(std::string_view transactionID, bool replacing) {
  if (!armed_) return;
  if (replacing) {
    log_.Info(transactionID, "Cancelling existing global timer Context");
    log_.Info(transactionID, "Stopping existing global timer before setting a new one");
  } else {
    log_.Info(transactionID, "Stopping global timer");
    log_.Info(transactionID, "Cancelling global timer context");
  }
  log_.Info(armed_->transactionID, "Timer cancelled");
  armed_.reset();
  ++generation_;
}

void GlobalTimer::SetGlobalTimer(std::string_view transactionID, std::chrono::milliseconds duration,
                                 Callback callback) {
  // Clamping before adding keeps the sum within kTimerLongest. For example, 5s gives 10m5s, a
  // negative duration gives just the extension, and the largest value gives 8760h.
  const auto total = std::clamp(duration, std::chrono::milliseconds(0), kTimerLongest - extension_) + extension_;
  {
    std::lock_guard lock(mu_);
    CancelLocked(transactionID, true);
    log_.Info(transactionID, "Setting timer for expiration duration: %v", total);
    armed_ = Pending{std::chrono::steady_clock::now() + total, std::move(callback), std::string(transactionID)};
    ++generation_;
  }
  changed_.notify_all();
}

void GlobalTimer::StopGlobalTimer(std::string_view transactionID) {
  {
    std::lock_guard lock(mu_);
    CancelLocked(transactionID, false);
  }
  changed_.notify_all();
}

void GlobalTimer::Run(const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (!armed_) {
      changed_.wait(lock, stop, [&] { return armed_.has_value(); });
      continue;
    }
    const std::uint64_t waitingFor = generation_;
    const auto due = armed_->due;  // a copy: armed_ may change while we wait
    // Wakes for the due time, a new or cancelled timer, or the end.
    if (changed_.wait_until(lock, stop, due, [&] { return generation_ != waitingFor; })) continue;
    if (stop.stop_requested() || !armed_) continue;
    Pending fired = std::move(*armed_);
    armed_.reset();
    // The callback runs unlocked, so it may call SetGlobalTimer or StopGlobalTimer without
    // deadlocking. A failed callback is only logged.
    lock.unlock();
    log_.Info(fired.transactionID, "Timer expired, calling callback function");
    if (fired.callback) {
      if (auto done = fired.callback(); !done) {
        log_.Error(fired.transactionID, "GlobalTimerErr", "Error in callback: %v", done.error());
      }
    }
    lock.lock();
  }
}

}  // namespace brivel::tray
