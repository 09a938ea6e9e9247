// The load generator of brivel-poll: many tray exchanges at a steady rate,
// each made the way a tray makes it (common/exchange).
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/exchange/exchange.h"
#include "common/net/udp.h"

namespace brivel::poll {

// An answer to a message, sent as a tray sends its user's: a "MessageRC"
// event in the name of the user polled for.
struct Answer {
  std::string messageID;
  std::string text;
};

// `body` (a JSON array of events, or null) with one "MessageRC" event per
// answer added at its end, each naming `user`. Fails for a body that is
// not such an array.
[[nodiscard]] base::Result<std::string> WithAnswers(std::string_view body, const std::vector<Answer>& answers,
                                                    std::string_view user);

struct LoadOptions {
  net::Endpoint server = net::Endpoint::Loopback(exchange::kPort);
  exchange::Mode mode = exchange::Mode::kList;
  std::vector<std::string> users;          // polls go to them in turn
  std::string body{exchange::kNoEvents};   // the body of every poll
  std::vector<Answer> answers;             // added to each poll's body, in its user's name
  std::size_t count = 0;                   // polls in all
  double rate = 0;                         // polls a second; 0: as fast as the workers go
  std::size_t workers = 0;                 // polls in flight at most; 0: one per user, up to kDefaultWorkers
  std::chrono::milliseconds timeout = exchange::kReplyTimeout;
};

inline constexpr std::size_t kDefaultWorkers = 16;

struct LoadReport {
  std::size_t sent = 0;
  std::size_t answered = 0;    // a reply that decompressed
  std::size_t timedOut = 0;
  std::size_t failed = 0;      // send or receive errors other than a time-out
  std::size_t badReplies = 0;  // a reply that did not decompress
  std::string firstProblem;    // the text of the first failure or bad reply
  std::chrono::nanoseconds elapsed{0};
  double pollsPerSecond = 0;   // answered polls over the elapsed time
  // Round trips of the answered polls.
  std::chrono::nanoseconds median{0};
  std::chrono::nanoseconds p99{0};
  std::chrono::nanoseconds slowest{0};
};

// Runs the load. Fails only for options that cannot make a poll (no user,
// no count, a request that cannot be encoded); failures of single polls are
// counted in the report.
[[nodiscard]] base::Result<LoadReport> RunLoad(const LoadOptions& options);

// The report as the tool prints it, three lines.
[[nodiscard]] std::string FormatReport(const LoadReport& report, const LoadOptions& options);

// The nearest-rank percentile (0 < p <= 100) of sorted samples; 0 for none.
[[nodiscard]] std::chrono::nanoseconds Percentile(std::span<const std::chrono::nanoseconds> sorted, double p);

}  // namespace brivel::poll
