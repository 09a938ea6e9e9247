#include "brivel-plugin/scheduler/cron.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include "common/sys/thread_name.h"

namespace brivel::plugin {
namespace {

const base::DefaultTimeSource kSystemClock;

}  // namespace

// One job: its schedule, its next run, and the thread that runs it.
struct Cron::Entry {
  JobID id = 0;
  Schedule schedule;
  Job job;
  std::optional<base::TimePoint> next;  // guarded by Cron::mu_

  // Hand-over between the scheduler thread and the job's thread.
  std::mutex mu;  // guards due and quit
  std::condition_variable wake;
  bool due = false;
  bool quit = false;
  // Set by the scheduler when it hands a run over, cleared by the job's
  // thread when the run has finished: a run that finds it set is skipped.
  std::atomic<bool> busy{false};
  std::thread worker;

  explicit Entry(Schedule s) : schedule(std::move(s)) {}
};

Cron::Cron() : Cron(Options{}) {}

Cron::Cron(Options options) : options_(std::move(options)) {
  if (options_.time == nullptr) options_.time = &kSystemClock;
  if (options_.zone == nullptr) options_.zone = &LocalZone();
  if (options_.recheckClockEvery <= std::chrono::milliseconds::zero()) {
    options_.recheckClockEvery = kRecheckClockEvery;
  }
}

Cron::~Cron() { Stop(); }

base::TimePoint Cron::Now() const { return options_.time->Now(); }

base::Result<Cron::JobID> Cron::AddJob(std::string_view schedule, Job job) {
  auto parsed = Schedule::Parse(schedule);
  if (!parsed) return base::Fail(parsed.error());
  auto entry = std::make_unique<Entry>(std::move(*parsed));
  entry->job = std::move(job);
  entry->next = entry->schedule.Next(Now(), *options_.zone);

  std::lock_guard lock(mu_);
  entry->id = entries_.size();
  if (started_ && !stopping_) StartWorker(*entry);
  entries_.push_back(std::move(entry));
  changed_.notify_all();
  return entries_.back()->id;
}

void Cron::StartWorker(Entry& entry) {
  entry.worker = std::thread([this, &entry] {
    sys::NameThisThread("cron-job");
    for (;;) {
      {
        std::unique_lock lock(entry.mu);
        entry.wake.wait(lock, [&] { return entry.due || entry.quit; });
        if (entry.quit) return;
        entry.due = false;
      }
      // A job's exception ends that run, never the thread or the process.
      try {
        if (entry.job) entry.job();
      } catch (const std::exception& e) {
        if (options_.failed) options_.failed(entry.id, e.what());
      } catch (...) {
        if (options_.failed) options_.failed(entry.id, "unknown exception");
      }
      entry.busy.store(false);
    }
  });
}

void Cron::Start() {
  std::lock_guard lock(mu_);
  if (started_ || stopping_) return;
  started_ = true;
  for (auto& entry : entries_) StartWorker(*entry);
  loop_ = std::thread([this] { Loop(); });
}

void Cron::Loop() {
  sys::NameThisThread("cron");
  std::unique_lock lock(mu_);
  std::vector<JobID> skipped;
  while (!stopping_) {
    const base::TimePoint now = Now();
    std::optional<base::TimePoint> earliest;
    for (auto& entry : entries_) {
      if (entry->next && *entry->next <= now) {
        if (entry->busy.exchange(true)) {
          skipped.push_back(entry->id);
        } else {
          std::lock_guard hand(entry->mu);
          entry->due = true;
          entry->wake.notify_one();
        }
        entry->next = entry->schedule.Next(now, *options_.zone);
      } else if (auto fresh = entry->schedule.Next(now, *options_.zone);
                 fresh && (!entry->next || *fresh < *entry->next)) {
        // The clock was set back: keep to the schedule from the new time
        // rather than wait out the difference.
        entry->next = fresh;
      }
      if (entry->next && (!earliest || *entry->next < *earliest)) earliest = entry->next;
    }
    if (!skipped.empty()) {
      // Outside the lock: the callback may well ask when the job runs next.
      lock.unlock();
      for (JobID id : skipped) {
        if (options_.skipped) options_.skipped(id);
      }
      skipped.clear();
      lock.lock();
      if (stopping_) break;
    }

    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(options_.recheckClockEvery);
    if (earliest) {
      const auto untilNext = std::chrono::ceil<std::chrono::milliseconds>(*earliest - now);
      wait = std::clamp(untilNext, std::chrono::milliseconds(1), wait);
    }
    // Woken early by AddJob and Stop; a spurious wake-up only rechecks.
    changed_.wait_for(lock, wait);
  }
}

void Cron::Stop() {
  std::unique_lock lock(mu_);
  if (stopping_) return;
  stopping_ = true;
  changed_.notify_all();
  // Entries never move and AddJob starts no worker once stopping_ is set,
  // so the ones with a worker are all in this list.
  std::vector<Entry*> entries;
  for (auto& entry : entries_) entries.push_back(entry.get());
  lock.unlock();

  if (loop_.joinable()) loop_.join();
  for (Entry* entry : entries) {
    {
      std::lock_guard hand(entry->mu);
      entry->quit = true;
      entry->wake.notify_one();
    }
    if (entry->worker.joinable()) entry->worker.join();
  }
}

std::optional<base::TimePoint> Cron::NextRun(JobID id) const {
  std::lock_guard lock(mu_);
  if (id >= entries_.size()) return std::nullopt;
  return entries_[id]->next;
}

}  // namespace brivel::plugin
