// The one timer that closes a message popup when its message expires. Only
// the most recently armed timer can fire: arming a new one cancels the old
// one without calling its callback, and stopping cancels whatever is armed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "common/base/error.h"
#include "common/logger/logger.h"

namespace brivel::tray {

// Added to every requested duration: a popup stays a while after its
// message's validity ends, so that a user who is reading it is not cut off.
inline constexpr std::chrono::milliseconds kTimerExtension = std::chrono::minutes(10);
// Longer durations are cut to this; nobody waits a year for a popup to go,
// and no clock arithmetic may overflow.
inline constexpr std::chrono::milliseconds kTimerLongest = std::chrono::hours(24 * 365);

// The setting (an environment variable) that shortens the extension, so
// that a whole-program test sees a popup expire without waiting ten
// minutes: whole seconds, from 0 up to the extension itself. It can never
// make a popup stay longer.
inline constexpr std::string_view kTimerExtensionSetting = "BRIVEL_TRAY_TIMER_EXTENSION_S";
// The extension the setting's text asks for; an error says why the text is
// not one.
[[nodiscard]] base::Result<std::chrono::milliseconds> ParseTimerExtension(std::string_view text);

class GlobalTimer {
 public:
  using Callback = std::function<base::Result<void>()>;

  explicit GlobalTimer(const logger::Log& log, std::chrono::milliseconds extension = kTimerExtension);
  // A timer still armed never fires.
  ~GlobalTimer();
  GlobalTimer(const GlobalTimer&) = delete;
  GlobalTimer& operator=(const GlobalTimer&) = delete;

  // Arms the timer for `duration` plus the extension; when it fires, the
  // callback (which may be empty) runs on the timer's own task. Returns once
  // the timer is armed.
  void SetGlobalTimer(std::string_view transactionID, std::chrono::milliseconds duration, Callback callback);
  // Cancels the armed timer, if any; with none armed it does nothing.
  void StopGlobalTimer(std::string_view transactionID);

  [[nodiscard]] bool Armed() const;

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    Callback callback;
    std::string transactionID;
  };
  void CancelLocked(std::string_view transactionID, bool replacing);
  void Run(const std::stop_token& stop);

  const logger::Log log_;
  const std::chrono::milliseconds extension_;
  mutable std::mutex mu_;  // guards armed_ and generation_
  std::condition_variable_any changed_;
  std::optional<Pending> armed_;
  // Counts every arming and cancelling, so the timer's task can tell that
  // what it waits for has changed.
  std::uint64_t generation_ = 0;
  std::jthread thread_;  // last: it uses everything above
};

}  // namespace brivel::tray
