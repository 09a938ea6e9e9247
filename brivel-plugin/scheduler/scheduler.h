// The plugin service's scheduled tray start: when the configuration enables
// it, the tray launcher runs on the configured cron schedule, so that a tray
// that was closed or crashed comes back without waiting for the next request
// from the agent core.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "brivel-plugin/scheduler/cron.h"
#include "common/base/error.h"
#include "common/logger/logger.h"

namespace brivel::plugin {

class Scheduler {
 public:
  // Starts the tray application in the user sessions where needed and
  // returns one error per failure (none when it runs or was started).
  using StartTray = std::function<std::vector<base::Error>()>;

  // `interval` is "scheduler"."interval" of the configuration read at
  // start-up. `out` receives the "error: ..." text of a rejected schedule
  // (standard output when null). `options` is for tests: clock and zone.
  Scheduler(logger::Log logger, std::string interval, StartTray startTray, std::ostream* out = nullptr,
            Cron::Options options = {});
  ~Scheduler();  // stops
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Logs "Starting scheduler" and starts running the tray start on the
  // schedule. A schedule that cron rejects is logged as an error and
  // written to `out`, and the scheduler stays off for the life of the
  // process. Returns at once; the runs happen on threads of their own.
  void Start();

  // Ends the scheduler's threads, waiting for a tray start in progress.
  void Stop();

  // Whether Start found the schedule valid and the scheduler runs.
  [[nodiscard]] bool Running() const { return running_; }
  // The next scheduled tray start, when running.
  [[nodiscard]] std::optional<base::TimePoint> NextRun() const;

  logger::Log Logger;
  std::string Interval;

 private:
  void RunJob();

  StartTray startTray_;
  std::ostream* out_;
  std::unique_ptr<Cron> cron_;
  Cron::JobID job_ = 0;
  bool running_ = false;
};

}  // namespace brivel::plugin
