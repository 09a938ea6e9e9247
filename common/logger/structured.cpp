/*
 * Turns one log call into a single JSON line (caller, event, host, service, resource) and hands it
 * to a shared sink in one Write call. Write filters by the output's own minimum level and, when
 * sampled, by a per-level count kept in a one-second window. Failures of the output itself go
 * straight to standard error with a timestamp. Sync forwards to the sink only when the sink is a
 * WriteCloser.
 */
#include "common/logger/structured.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "common/base/json.h"

namespace brivel::logger {
namespace {

// One second in nanoseconds: the length of each sampling window.
constexpr std::int64_t kSampleTickNanos = 1'000'000'000;
constexpr std::size_t kJsonLineReserveBytes = 512;

// Failures of the output itself have nowhere else to go.
void ReportInternal(base::TimePoint now, std::string_view what) {
  // Each report is one timestamped line, and the flush pushes it out before the call returns.
  std::string text = base::FormatRfc3339Nano(now);
  text += ' ';
  text += what;
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

StructuredLevel StructuredLevelFor(const LogLevel& level) {
  if (level == LogLevel::kTrace || level == LogLevel::kDebug) return StructuredLevel::kDebug;
  if (level == LogLevel::kWarn) return StructuredLevel::kWarn;
  if (level == LogLevel::kError) return StructuredLevel::kError;
  if (level == LogLevel::kFatal) return StructuredLevel::kAboveError;
  return StructuredLevel::kInfo;
}

StructuredOutput::StructuredOutput(std::shared_ptr<Writer> sink, StructuredLevel minimum, bool sampled)
    : sink_(std::move(sink)), minimum_(minimum), sampled_(sampled) {}

bool StructuredOutput::Sample(StructuredLevel level, base::TimePoint now) {
  // Levels run from -1 to 3, so adding one maps kDebug to slot 0 and kAboveError to slot 4.
  Counter& counter = counters_[static_cast<std::size_t>(static_cast<int>(level) + 1)];
  const std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::uint64_t n;
  std::int64_t resetAt = counter.resetAt.load();
  // While the window is open the entry only bumps the count. Otherwise it starts a new window: the
  // winner of the exchange moves resetAt one second past now and is entry 1.
  if (resetAt > nanos) {
    n = counter.count.fetch_add(1) + 1;
  } else {
    counter.count.store(1);
    // Whoever loses the race to start the new second was counted by the
    // winner's reset, so it counts itself on top.
    n = counter.resetAt.compare_exchange_strong(resetAt, nanos + kSampleTickNanos) ? 1
                                                                                    : counter.count.fetch_add(1) + 1;
  }
  // With both constants at 100, entries 1 to 100 are kept, 101 to 199 are dropped, and 200, 300
  // and so on are kept.
  return n <= kSampleFirst || (n - kSampleFirst) % kSampleThereafter == 0;
}

void StructuredOutput::Write(StructuredLevel level, base::TimePoint now, std::string_view caller,
                             const Event& event, const Host& host, const Service& service,
                             const Resource& resource) {
  if (!Enabled(level)) return;
  // Sampling runs only after the level check, so dropped levels never use up a window's count.
  if (sampled_ && !Sample(level, now)) return;
  base::json::Writer json;
  json.Reserve(kJsonLineReserveBytes);
  json.BeginObject();
  if (caller.empty()) {
    ReportInternal(now, "Logger.check error: failed to get caller");
  } else {
    json.Key("Caller");
    json.String(caller);
  }
  json.Key("Event");
  WriteStructured(json, event);
  json.Key("Host");
  WriteStructured(json, host);
  json.Key("Service");
  WriteStructured(json, service);
  json.Key("Resource");
  WriteStructured(json, resource);
  json.EndObject();
  if (!json.Ok()) {
    // The line is still well-formed (the bad number became null); say why
    // it is not quite what was logged.
    ReportInternal(now, "error encoding log entry: " + json.Failure()->Text());
  }
  // The line is written even when encoding failed or the caller was missing.
  std::string line = json.TakeText();
  line += '\n';
  // A failed sink write loses the line; only the reason reaches standard error.
  if (auto written = sink_->Write(line); !written) ReportInternal(now, "write error: " + written.error().Text());
}

base::Result<void> StructuredOutput::Sync() {
  // A plain Writer holds nothing back, so Sync succeeds without doing anything.
  if (auto* closer = dynamic_cast<WriteCloser*>(sink_.get())) return closer->Sync();
  return {};
}

}  // namespace brivel::logger
