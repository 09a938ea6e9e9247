// A cron scheduler: jobs with a schedule each, run on threads of their own.
//
//   Cron cron;
//   auto id = cron.AddJob("*/5 * * * *", [] { StartTray(); });
//   if (!id) { ... id.error() says what is wrong with the schedule ... }
//   cron.Start();
//   ...
//   cron.Stop();  // joins every thread it started
//
// A job never overlaps itself: a run that comes due while the job's
// previous run is still going is skipped (and reported through Options),
// not queued, so a slow job cannot pile up runs. Different jobs run side by
// side. When the clock jumps past several due times at once (a machine that
// slept), a job runs once, not once per missed time; when it is set back,
// the next run follows the schedule from the new time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brivel-plugin/scheduler/schedule.h"
#include "common/base/error.h"
#include "common/base/time.h"

namespace brivel::plugin {

class Cron {
 public:
  using JobID = std::size_t;
  using Job = std::function<void()>;

  // The scheduler thread sleeps until the next run, but never longer than
  // this, so that a change of the system clock is noticed in time.
  static constexpr auto kRecheckClockEvery = std::chrono::seconds(10);

  struct Options {
    // Where "now" comes from; the system clock when null. Not owned.
    const base::TimeSource* time = nullptr;
    // The calendar of field schedules; local time when null. Not owned.
    const Zone* zone = nullptr;
    std::chrono::milliseconds recheckClockEvery = kRecheckClockEvery;
    // Called on the scheduler thread when a run is skipped because the
    // job's previous run has not finished.
    std::function<void(JobID)> skipped;
    // Called on the job's thread when the job throws.
    std::function<void(JobID, std::string_view what)> failed;
  };

  Cron();
  explicit Cron(Options options);
  ~Cron();  // stops
  Cron(const Cron&) = delete;
  Cron& operator=(const Cron&) = delete;

  // Adds a job, before or after Start. A schedule that does not parse is
  // returned as the error and adds nothing.
  [[nodiscard]] base::Result<JobID> AddJob(std::string_view schedule, Job job);

  // Starts the scheduler thread and one thread per job. Once only: a
  // stopped Cron does not start again.
  void Start();

  // Stops the scheduler thread at once and waits for runs in progress to
  // finish; no run starts after Stop returns. Safe to call more than once.
  void Stop();

  // When the job runs next; none for an unknown ID or a schedule with no
  // further run.
  [[nodiscard]] std::optional<base::TimePoint> NextRun(JobID id) const;

 private:
  struct Entry;

  void Loop();
  void StartWorker(Entry& entry);
  [[nodiscard]] base::TimePoint Now() const;

  Options options_;
  mutable std::mutex mu_;  // guards entries_ (the list and each entry's `next`), started_, stopping_
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Entry>> entries_;
  bool started_ = false;
  bool stopping_ = false;
  std::thread loop_;
};

}  // namespace brivel::plugin
