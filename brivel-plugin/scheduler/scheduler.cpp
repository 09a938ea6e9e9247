/*
 * Runs the StartTray callback on a cron schedule. The constructor routes Cron's skipped and failed
 * notices to the log before creating the Cron. Start registers RunJob under the Interval text and
 * starts Cron, marking the scheduler running only on success. Stop and the destructor delegate to
 * Cron::Stop, and NextRun asks Cron about the one job.
 */
#include "brivel-plugin/scheduler/scheduler.h"

#include <iostream>
#include <ostream>
#include <utility>

namespace brivel::plugin {
namespace {

// The scheduler's runs belong to no request.
constexpr std::string_view kNoTransaction;

}  // namespace

Scheduler::Scheduler(logger::Log logger, std::string interval, StartTray startTray, std::ostream* out,
                     Cron::Options options)
    : Logger(std::move(logger)),
      Interval(std::move(interval)),
      startTray_(std::move(startTray)),
      out_(out != nullptr ? out : &std::cout) {
  // The callbacks capture this, so they log through this Scheduler's Logger.
  options.skipped = [this](Cron::JobID) {
    Logger.Warn(kNoTransaction, "previous scheduled tray start still running; this run is skipped");
  };
  options.failed = [this](Cron::JobID, std::string_view what) {
    Logger.Error(kNoTransaction, "SchedulerJobFailed", "scheduled tray start failed: %s", what);
  };
  cron_ = std::make_unique<Cron>(std::move(options));
}

Scheduler::~Scheduler() { Stop(); }

void Scheduler::Start() {
  if (running_) return;
  Logger.Info(kNoTransaction, "Starting scheduler");
  auto job = cron_->AddJob(Interval, [this] { RunJob(); });
  if (!job) {
    Logger.Error(kNoTransaction, "", "Error while running scheduler: %v", job.error());
    *out_ << "error: " << job.error().Text() << std::flush;
    return;
  }
  job_ = *job;
  cron_->Start();
  running_ = true;
}

void Scheduler::Stop() { cron_->Stop(); }

std::optional<base::TimePoint> Scheduler::NextRun() const {
  if (!running_) return std::nullopt;
  return cron_->NextRun(job_);
}

void Scheduler::RunJob() {
  // An empty StartTray makes every run a no-op.
  if (!startTray_) return;
  const std::vector<base::Error> errors = startTray_();
  if (!errors.empty()) Logger.Error(kNoTransaction, "", "Error while starting brivel tray: %v", errors);
}

}  // namespace brivel::plugin
