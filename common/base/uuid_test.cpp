#include "common/base/uuid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace brivel::base {
namespace {

TEST(Uuid, FormatVersionAndVariant) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  // Which characters each position has shown: every random position must vary,
  // which a generator that fills only part of the bytes would not.
  std::vector<std::set<char>> shown(36);
  for (int i = 0; i < 1000; ++i) {
    const std::string id = NewUuid();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
    for (size_t k = 0; k < id.size(); ++k) shown[k].insert(id[k]);
  }
  EXPECT_EQ(seen.size(), 1000u);
  for (size_t k = 0; k < shown.size(); ++k) {
    if (k == 8 || k == 13 || k == 14 || k == 18 || k == 23) continue;  // dashes and the version
    EXPECT_GT(shown[k].size(), 1u) << "position " << k;
  }
  EXPECT_EQ(shown[19], (std::set<char>{'8', '9', 'a', 'b'}));
}

#ifdef _WIN32
constexpr size_t kLargeBytes = size_t{1} << 20;
#else
// Just over what one getrandom call hands out, so the fill takes two calls.
constexpr size_t kLargeBytes = (size_t{32} << 20) + 4096;
#endif

TEST(Uuid, RandomBytesFillsLargeBuffers) {
  std::vector<std::uint8_t> buf(kLargeBytes);
  RandomBytes(buf);
  auto zeroBlock = [&](size_t at) {
    return std::all_of(buf.begin() + at, buf.begin() + at + 64, [](std::uint8_t b) { return b == 0; });
  };
  EXPECT_FALSE(zeroBlock(0));
  EXPECT_FALSE(zeroBlock(buf.size() / 2));
  EXPECT_FALSE(zeroBlock(buf.size() - 64));
  RandomBytes({});
}

}  // namespace
}  // namespace brivel::base
