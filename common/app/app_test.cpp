/*
 * Tests app::Run end to end through a fixture that captures every output channel: the pieces given
 * to the version writer, calls to its close step, help text, usage errors and the arguments the
 * Execute callback received. Each test passes Run an argument list with the program path first,
 * then checks which channels got output and whether the program ran. The fixture's fields keep
 * their values across calls within one test, so loops clear the channel they inspect before each
 * run.
 */
#include "common/app/app.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/app/version.h"
#include "common/base/json.h"

namespace brivel::app {
namespace {

// Runs the layer with captured output and an Execute that records its call.
class RunTest : public ::testing::Test {
 protected:
  // The writer records each piece and succeeds, and the Execute stores what remains after the
  // flags in `executed` and returns `outcome`; both lambdas write into this fixture's fields.
  base::Result<void> RunWith(std::vector<std::string> args, base::Result<void> outcome = {}) {
    const Io io{[this](std::string_view bytes) {
                  versionWrites.emplace_back(bytes);
                  return base::Result<void>{};
                },
                [this] { ++versionCloses; }, &text, &errors};
    return app::Run(args, [&](const std::vector<std::string>& rest) {
      executed = rest;
      return outcome;
    }, io);
  }

  std::vector<std::string> versionWrites;
  int versionCloses = 0;
  std::ostringstream text;
  std::ostringstream errors;
  // Stays empty until Execute runs, so an unset value proves the program did not run, which is
  // different from running with no arguments.
  std::optional<std::vector<std::string>> executed;
};

TEST_F(RunTest, VersionCommandWritesOnlyTheRecordInFieldOrder) {
  ASSERT_TRUE(RunWith({"prog", "Version"}));
  EXPECT_FALSE(executed);
  EXPECT_EQ(text.str(), "");
  EXPECT_EQ(errors.str(), "");
  // Run calls closeVersion right after the single write, so one close follows one write.
  EXPECT_EQ(versionCloses, 1);
  ASSERT_EQ(versionWrites.size(), 1u);

  auto parsed = base::json::Parse(versionWrites[0]);
  ASSERT_TRUE(parsed) << versionWrites[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed->items()) {
    keys.push_back(key);
    EXPECT_TRUE(value.is_string()) << key;
  }
  // Key order must follow Version's field order, and every value is a JSON string.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "file_version", "product_version", "lastModifiedOn", "build_sha",
                                             "compiled_on", "running_since"}));
  // VersionOf always sets LastModifiedOn to the zero time, so this text does not depend on the
  // build.
  EXPECT_EQ((*parsed)["lastModifiedOn"], "0001-01-01T00:00:00Z");
  EXPECT_EQ((*parsed)["name"], GetMetadata().metadata.StringFileInfo.Filename);
  // Compact: no blank outside the texts, no line end.
  EXPECT_EQ(versionWrites[0], parsed->dump());
}

// The Version command allows extras, so trailing words and even an undefined flag after it neither
// fail nor reach Execute.
TEST_F(RunTest, VersionCommandIgnoresWhatFollowsIt) {
  ASSERT_TRUE(RunWith({"prog", "Version", "extra", "--flag"}));
  EXPECT_FALSE(executed);
  EXPECT_EQ(versionWrites.size(), 1u);
}

TEST_F(RunTest, DefaultActionGetsTheArgumentsAfterTheFlags) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> rest;
  };
  // A list with no argument 0 also works, because Run reverses the list only when it is non-empty;
  // the lowercase "version" matches no command, so it goes to the program.
  const std::vector<Case> cases = {
      {{"prog"}, {}},
      {{}, {}},
      {{"prog", "cfg.json", "a.log", R"(\\.\pipe\a)", R"(\\.\pipe\b)", R"(\\.\pipe\c)"},
       {"cfg.json", "a.log", R"(\\.\pipe\a)", R"(\\.\pipe\b)", R"(\\.\pipe\c)"}},
      // Empty texts keep their places: positions carry meaning.
      {{"prog", "", "", "x"}, {"", "", "x"}},
      // Once the first argument is not a flag, nothing after it is a flag or a command.
      {{"prog", "cfg.json", "--bogus", "Version", "help"}, {"cfg.json", "--bogus", "Version", "help"}},
      {{"prog", "--", "--bogus"}, {"--bogus"}},
      // A path is not a Windows-style option, on any platform.
      {{"prog", "/data/cfg.json", "/log"}, {"/data/cfg.json", "/log"}},
      {{"prog", "version"}, {"version"}},
  };
  for (const Case& c : cases) {
    // Reset on each round; otherwise the value left by the previous case would pass the check
    // below.
    executed.reset();
    const auto result = RunWith(c.args);
    ASSERT_TRUE(result) << c.args.size() << ": " << result.error().Text();
    ASSERT_TRUE(executed);
    EXPECT_EQ(*executed, c.rest);
    EXPECT_TRUE(versionWrites.empty());
  }
}

TEST_F(RunTest, ExecuteErrorsAndExceptionsComeBackAsErrors) {
  const auto failed = RunWith({"prog", "cfg"}, base::Fail("dial failed"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "dial failed");

  // Run is called directly because the fixture's Execute cannot throw; the exception comes back
  // wrapped, so only its message is searched for.
  const auto thrown = app::Run(std::vector<std::string>{"prog"},
                          [](const std::vector<std::string>&) -> base::Result<void> { throw std::runtime_error("boom"); },
                          Io{[](std::string_view) { return base::Result<void>{}; }, [] {}, &text, &errors});
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().Text().find("boom"), std::string::npos);
}

TEST_F(RunTest, HelpAndVersionFlagPrintAndDoNotRunTheProgram) {
  const std::string name = GetMetadata().metadata.StringFileInfo.Filename;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"prog", "--help"}, {"prog", "-h"}, {"prog", "help"}, {"prog", "h"}, {"prog", "help", "nonsense"}}) {
    text.str("");
    const auto result = RunWith(args);
    ASSERT_TRUE(result) << args.back() << ": " << result.error().Text();
    EXPECT_NE(text.str().find("Version"), std::string::npos) << args.back() << ": " << text.str();
    EXPECT_NE(text.str().find(name), std::string::npos) << text.str();
  }

  text.str("");
  // A known topic prints that command's own help, including its usage text.
  ASSERT_TRUE(RunWith({"prog", "help", "Version"}));
  EXPECT_NE(text.str().find("Binary Version Information"), std::string::npos) << text.str();

  // The version flag prints one line, "<name> version <product version>" and a newline, to the
  // text stream and never to the version writer.
  for (const std::string flag : {"--version", "-v"}) {
    text.str("");
    ASSERT_TRUE(RunWith({"prog", flag}));
    EXPECT_EQ(text.str(), name + " version " + GetMetadata().metadata.StringFileInfo.ProductVersion + "\n");
  }
  // Checked once after all the runs, since nothing resets `executed` in this test.
  EXPECT_FALSE(executed);
  EXPECT_TRUE(versionWrites.empty());
  EXPECT_EQ(errors.str(), "");
}

TEST_F(RunTest, UndefinedFlagIsAUsageError) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"prog", "--bogus"}, {"prog", "-x"}, {"prog", "--bogus", "cfg.json"}, {"prog", "--bogus=1"}}) {
    errors.str("");
    const auto result = RunWith(args);
    ASSERT_FALSE(result) << args[1];
    EXPECT_NE(result.error().Text().find(args[1]), std::string::npos) << result.error().Text();
    // The undefined flag must appear both in the returned error and in the text printed to the
    // error stream.
    EXPECT_NE(errors.str().find(args[1]), std::string::npos) << errors.str();
  }
  EXPECT_FALSE(executed);
  EXPECT_TRUE(versionWrites.empty());
}

}  // namespace
}  // namespace brivel::app
