// Times written as text, for the scheduler's tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/base/time.h"

namespace brivel::plugin::testing {

inline base::TimePoint At(const std::string& rfc3339) {
  auto t = base::ParseRfc3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t ? *t : base::TimePoint{};
}

inline std::string Utc(std::optional<base::TimePoint> t) { return t ? base::FormatRfc3339Nano(*t) : "none"; }

}  // namespace brivel::plugin::testing
