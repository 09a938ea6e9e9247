/*
 * Tests loadConfiguration with a fetch callback that only records each call. Each JSON text is
 * first written to a temporary configuration file, so the tests can check which references are
 * fetched, to which target, in what order, and what is logged or fails.
 */
#include "brivel-tray/config/configuration.h"

#include <gtest/gtest.h>

#include <vector>

#include "brivel-tray/config/resources.h"
#include "common/base/test_support.h"
#include "common/logger/test_support.h"

namespace brivel::tray {
namespace {

using base::testing::TempDir;
using base::testing::WriteFile;

struct Fetch {
  std::string url;
  std::filesystem::path target;
};

class LoadConfiguration : public ::testing::Test {
 protected:
  // Records each fetch; "fail" in an address makes it fail.
  FetchFile Recorder() {
    // Captures this, so every fetch lands in the fixture's fetches_; the callback must not outlive
    // the fixture.
    return [this](std::string_view url, const std::filesystem::path& target) -> base::Result<void> {
      fetches_.push_back({std::string(url), target});
      // Any address containing "fail" fails with the same text DownloadFile gives for a 404, so
      // the warning line can be matched exactly.
      if (url.find("fail") != std::string_view::npos) return base::Fail("unexpected status code 404");
      return {};
    };
  }
  base::Result<model::Configuration> Load(std::string_view json) {
    WriteFile(dir_ / "configuration.json", json);
    return loadConfiguration(dir_ / "downloads", dir_ / "configuration.json", Recorder(), capture_.Logger());
  }

  logger::testing::LogCapture capture_;
  TempDir dir_;
  std::vector<Fetch> fetches_;
};

TEST_F(LoadConfiguration, FetchesOnlyReferencesThatStartWithHttpInOrder) {
  auto config = Load(R"({
    "iconfile": "https://cdn.example.com/a/b/icon.png?v=2",
    "MacIconFile": "HTTPS://cdn.example.com/mac.png",
    "IconFileNotification": "http",
    "RebootNotificationIconFile": "htt",
    "Unknown": true
  })");
  ASSERT_TRUE(config.has_value()) << config.error().Text();
  EXPECT_EQ(config->IconFile, "https://cdn.example.com/a/b/icon.png?v=2") << "references stay as written";
  // The lower-case key still fills IconFile. Upper-case "HTTPS" and the three-character "htt" are
  // skipped, and the bare "http" is fetched, which gives two fetches.
  ASSERT_EQ(fetches_.size(), 2u);
  EXPECT_EQ(fetches_[0].url, "https://cdn.example.com/a/b/icon.png?v=2");
  // The expected saved name is just "icon.png": no query and no folders from the address.
  EXPECT_EQ(fetches_[0].target, dir_ / "downloads" / "icon.png");
  EXPECT_EQ(fetches_[1].url, "http");  // four characters are enough
  EXPECT_EQ(fetches_[1].target, dir_ / "downloads" / "http");
}

TEST_F(LoadConfiguration, FailedAndRefusedFetchesStillLoad) {
  auto config = Load(R"({
    "IconFile": "http://host/fail/icon.png",
    "MacIconFile": "http://host/..\\..\\evil.png",
    "IconFileNotification": "http://host/dir/",
    "RebootNotificationIconFile": "http://host/warn.bmp"
  })");
  ASSERT_TRUE(config.has_value()) << config.error().Text();
  // Each of the two refused names gives a warning instead of a fetch, so only the failing address
  // and warn.bmp reach the callback.
  ASSERT_EQ(fetches_.size(), 2u) << "names that could leave the folder, or no name at all, are not fetched";
  EXPECT_EQ(fetches_[0].url, "http://host/fail/icon.png");
  EXPECT_EQ(fetches_[1].url, "http://host/warn.bmp");
  EXPECT_EQ(capture_.Count("fetching http://host/fail/icon.png failed: unexpected status code 404"), 1u);
  EXPECT_EQ(capture_.Count("is not a plain file name"), 2u);
}

TEST_F(LoadConfiguration, MissingOrBrokenFilesAreErrors) {
  auto missing = loadConfiguration(dir_.Path(), dir_ / "nope.json", Recorder(), capture_.Logger());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().Text().find("No such file"), std::string::npos) << missing.error().Text();

  // The cases are empty text, an unclosed object, an array instead of an object, and a string
  // value for QAMode; each must fail to load.
  for (const std::string_view text : {"", "{", "[1, 2]", R"({"QAMode": "yes"})"}) {
    auto broken = Load(text);
    EXPECT_FALSE(broken.has_value()) << text;
  }
  // No broken file gets as far as postProcess, so nothing was fetched.
  EXPECT_TRUE(fetches_.empty());
  // Only the first value counts: what follows it is never read.
  EXPECT_TRUE(Load(R"({"IconTooltip": "ok"} {"IconTooltip": )").has_value());
}

}  // namespace
}  // namespace brivel::tray
