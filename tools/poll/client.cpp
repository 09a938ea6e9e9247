#include "tools/poll/client.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/base/format.h"

namespace brivel::poll {
namespace {

using Clock = std::chrono::steady_clock;

struct WorkerTally {
  std::size_t sent = 0;
  std::size_t answered = 0;
  std::size_t timedOut = 0;
  std::size_t failed = 0;
  std::size_t badReplies = 0;
  std::string firstProblem;
  std::vector<std::chrono::nanoseconds> roundTrips;
  Clock::time_point lastDone{};
};

}  // namespace

base::Result<std::string> WithAnswers(std::string_view body, const std::vector<Answer>& answers,
                                     std::string_view user) {
  auto events = nlohmann::ordered_json::parse(body, nullptr, false);
  if (events.is_discarded() || !(events.is_array() || events.is_null())) {
    return base::Fail("the body is not a JSON array of events, so no answer can be added to it");
  }
  if (events.is_null()) events = nlohmann::ordered_json::array();
  for (const Answer& answer : answers) {
    // The members in the order a tray writes them.
    nlohmann::ordered_json event;
    event["Name"] = "MessageRC";
    event["Date"] = 0;
    event["IsNew"] = false;
    event["Replies"] = nullptr;
    event["Parameters"] = {{"MessageId", answer.messageID}, {"RC", answer.text}, {"UserName", user}};
    events.push_back(std::move(event));
  }
  return events.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::chrono::nanoseconds Percentile(std::span<const std::chrono::nanoseconds> sorted, double p) {
  if (sorted.empty()) return std::chrono::nanoseconds(0);
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

base::Result<LoadReport> RunLoad(const LoadOptions& options) {
  if (options.users.empty()) return base::Fail("load needs at least one user name");
  if (options.count == 0) return base::Fail("load needs a count of polls above 0");
  if (!(options.rate >= 0) || std::isinf(options.rate)) return base::Fail("the rate must be 0 or more polls a second");

  std::vector<std::string> requests;
  requests.reserve(options.users.size());
  for (const std::string& user : options.users) {
    auto body = options.answers.empty() ? base::Result<std::string>(options.body)
                                        : WithAnswers(options.body, options.answers, user);
    if (!body) return base::Fail(base::Format("body for user \"%s\"", user), body.error());
    auto request = exchange::EncodeRequest(options.mode, user, *body);
    if (!request) return base::Fail(base::Format("request for user \"%s\"", user), request.error());
    requests.push_back(std::move(*request));
  }

  std::size_t workers = options.workers != 0 ? options.workers : std::min(options.users.size(), kDefaultWorkers);
  workers = std::min(workers, options.count);
  std::vector<WorkerTally> tallies(workers);
  std::atomic<std::size_t> next{0};
  const Clock::time_point start = Clock::now();

  const auto work = [&](WorkerTally& tally) {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= options.count) return;
      if (options.rate > 0) {
        // Each poll has its own start time, so that a slow reply delays
        // only the worker waiting for it, not the schedule.
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                        static_cast<double>(i) / options.rate)));
      }
      const Clock::time_point sentAt = Clock::now();
      ++tally.sent;
      auto reply = exchange::Exchange(options.server, requests[i % requests.size()], options.timeout);
      const Clock::time_point doneAt = Clock::now();
      tally.lastDone = std::max(tally.lastDone, doneAt);
      std::string problem;
      if (!reply) {
        if (reply.error().IsTimeout()) {
          ++tally.timedOut;
        } else {
          ++tally.failed;
          problem = reply.error().ToError().Text();
        }
      } else if (auto json = exchange::DecodeReply(*reply); !json) {
        ++tally.badReplies;
        problem = json.error().Text();
      } else {
        ++tally.answered;
        tally.roundTrips.push_back(doneAt - sentAt);
      }
      if (!problem.empty() && tally.firstProblem.empty()) tally.firstProblem = std::move(problem);
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (WorkerTally& tally : tallies) threads.emplace_back(work, std::ref(tally));
  }

  LoadReport report;
  std::vector<std::chrono::nanoseconds> roundTrips;
  Clock::time_point end = start;
  for (WorkerTally& tally : tallies) {
    report.sent += tally.sent;
    report.answered += tally.answered;
    report.timedOut += tally.timedOut;
    report.failed += tally.failed;
    report.badReplies += tally.badReplies;
    if (report.firstProblem.empty()) report.firstProblem = tally.firstProblem;
    roundTrips.insert(roundTrips.end(), tally.roundTrips.begin(), tally.roundTrips.end());
    end = std::max(end, tally.lastDone);
  }
  report.elapsed = end - start;
  const double seconds = std::chrono::duration<double>(report.elapsed).count();
  report.pollsPerSecond = seconds > 0 ? static_cast<double>(report.answered) / seconds : 0;
  std::sort(roundTrips.begin(), roundTrips.end());
  report.median = Percentile(roundTrips, 50);
  report.p99 = Percentile(roundTrips, 99);
  report.slowest = roundTrips.empty() ? std::chrono::nanoseconds(0) : roundTrips.back();
  return report;
}

std::string FormatReport(const LoadReport& report, const LoadOptions& options) {
  using Micros = std::chrono::microseconds;
  const auto rounded = [](std::chrono::nanoseconds d) { return std::chrono::round<Micros>(d); };
  std::string text = base::Format("polls: %d sent, %d answered, %d timed out, %d failed, %d bad replies\n",
                                  report.sent, report.answered, report.timedOut, report.failed, report.badReplies);
  const std::string asked =
      options.rate > 0 ? base::Format("asked for %v a second", options.rate) : std::string("no rate limit");
  text += base::Format("time: %v, %v polls a second sustained (%s)\n", rounded(report.elapsed),
                       std::round(report.pollsPerSecond * 10) / 10, asked);
  text += base::Format("round trip: median %v, 99th percentile %v, slowest %v\n", rounded(report.median),
                       rounded(report.p99), rounded(report.slowest));
  if (!report.firstProblem.empty()) text += "first problem: " + report.firstProblem + "\n";
  return text;
}

}  // namespace brivel::poll
