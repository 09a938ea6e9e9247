// The JSON line output: one object per line with the caller, the event, the
// host, the service and the resource. It has a level of its own and, for the
// standard streams, samples what it writes so that a loop gone wild cannot
// flood a console.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/base/error.h"
#include "common/base/time.h"
#include "common/logger/event.h"
#include "common/logger/level.h"
#include "common/logger/writer.h"

namespace brivel::logger {

enum class StructuredLevel : int { kDebug = -1, kInfo = 0, kWarn = 1, kError = 2, kAboveError = 3 };

// TRACE and DEBUG → debug, INFO → info, WARN → warn, ERROR → error, FATAL
// → above error (written, never more), anything else → info.
[[nodiscard]] StructuredLevel StructuredLevelFor(const LogLevel& level);

// Within each second, per level: the first kSampleFirst entries, then every
// kSampleThereafter-th.
inline constexpr std::uint64_t kSampleFirst = 100;
inline constexpr std::uint64_t kSampleThereafter = 100;

class StructuredOutput {
 public:
  // A null sink writes nothing. `sampled` is for the standard streams.
  StructuredOutput(std::shared_ptr<Writer> sink, StructuredLevel minimum, bool sampled);

  [[nodiscard]] bool Enabled(StructuredLevel level) const {
    return sink_ != nullptr && static_cast<int>(level) >= static_cast<int>(minimum_);
  }

  // `caller` is "folder/file.cpp:42", or empty when unknown (the line is then
  // written without it and the failure reported on standard error).
  void Write(StructuredLevel level, base::TimePoint now, std::string_view caller, const Event& event,
             const Host& host, const Service& service, const Resource& resource);

  [[nodiscard]] base::Result<void> Sync();

 private:
  struct Counter {
    std::atomic<std::int64_t> resetAt{0};
    std::atomic<std::uint64_t> count{0};
  };
  bool Sample(StructuredLevel level, base::TimePoint now);

  const std::shared_ptr<Writer> sink_;
  const StructuredLevel minimum_;
  const bool sampled_;
  std::array<Counter, 5> counters_;  // one per structured level
};

}  // namespace brivel::logger
