/*
 * Tests the tray launcher, startBrivelTray, against a SessionSystem whose process list, session
 * list and process starter are lambdas over fixture fields, so each case sets those fields before
 * calling Start. SetUp puts a config in place that names the tray folder and program, and creates
 * that program file under a temporary install folder. TearDown clears the config. Start gives the
 * launcher a quoted image path of core.exe. The expected paths show that the launcher resolves the
 * tray folder as Tessivar/BrivelTray beside that image. The last test uses the real process
 * listing instead of the fixture.
 */
#include "brivel-plugin/deploy/launch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <memory>
#include <string>
#include <vector>

#include "brivel-plugin/deploy/deploy.h"
#include "brivel-plugin/deploy/test_support.h"
#include "common/base/test_support.h"
#include "common/logger/process.h"
#include "common/logger/test_support.h"

namespace brivel::plugin {
namespace {

namespace fs = std::filesystem;
using logger::testing::LogCapture;
using State = WTS_CONNECTSTATE_CLASS;

// Holds the arguments startAsUser received, so a test can check which sessions were started and
// with what program, arguments and working directory.
struct StartCall {
  std::uint32_t session;
  std::string program;
  std::string arguments;
  std::string workingDir;
};

// The launcher with a process list, a session list and a process starter
// that the test decides on.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list is read at each call, so a test can change processes_ between two Start calls.
    system_.processes = [this]() -> base::Result<std::vector<WindowsProcess>> {
      if (snapshotFails_) return base::Fail("snapshot refused");
      return processes_;
    };
    system_.sessions = [this]() -> base::Result<std::vector<WTS_SESSION_INFO>> {
      if (sessionsFail_) return base::Fail("call native WTSEnumerateSessionsW: Access denied.");
      return sessions_;
    };
    // The call is recorded before the outcome is decided, so a failing session still appears in
    // starts_. Only failingSession_ fails, and its token error is wrapped in the same outer text
    // StartProcessAsUser uses.
    system_.startAsUser = [this](std::uint32_t session, const std::string& program, const std::string& arguments,
                                 const std::string& dir) -> base::Result<void> {
      starts_.push_back({session, program, arguments, dir});
      if (session == failingSession_) {
        return base::Fail("get duplicate user token for current user session",
                          base::Error("call native WTSQueryUserToken: no user"));
      }
      return {};
    };
    // ExeFileName "tray-exe" yields the program "tray-exe.exe", as the expected path in the first
    // test shows.
    auto config = std::make_shared<Config>();
    config->BrivelTray.WindowsDstPath = "BrivelTray";
    config->BrivelTray.ExeFileName = "tray-exe";
    // sConfig is process-wide, which is why TearDown resets it to null.
    sConfig().ReplaceConfig(config);
    // This creates the plain file the launcher requires; the last fixture test replaces it with a
    // directory of the same name.
    fs::create_directories(installDir_ / "bin");
    base::testing::WriteFile(installDir_ / "bin" / "tray-exe.exe", "program");
  }
  void TearDown() override { sConfig().ReplaceConfig(nullptr); }

  [[nodiscard]] std::vector<base::Error> Start() const {
    const std::string imagePath = "\"" + logger::PathToUtf8(dir_ / "Tessivar" / "core.exe") + "\" -run";
    return startBrivelTray(system_, [imagePath] { return base::Result<std::string>(imagePath); });
  }

  base::testing::TempDir dir_;
  fs::path installDir_ = dir_ / "Tessivar" / "BrivelTray";
  SessionSystem system_;
  LogCapture log_;
  // The default list holds no tray, so by default the tray counts as not running and a start is
  // tried.
  std::vector<WindowsProcess> processes_ = {{4, 0, "System"}, {100, 4, "explorer.exe"}};
  bool snapshotFails_ = false;
  std::vector<WTS_SESSION_INFO> sessions_;
  bool sessionsFail_ = false;
  // No test session has this ID, so by default every start succeeds.
  std::uint32_t failingSession_ = 0xffffffff;
  std::vector<StartCall> starts_;
};

// Keeps the order of the calls, so comparisons also check the order of the starts.
std::vector<std::uint32_t> Sessions(const std::vector<StartCall>& calls) {
  std::vector<std::uint32_t> out;
  for (const StartCall& c : calls) out.push_back(c.session);
  return out;
}

// Of the seven sessions, only 1 (Active) and 2 (Disconnected) are started. Session 0 is skipped
// although it is Active, and so are Listen, Connected, Idle and Down.
TEST_F(LaunchTest, StartsInActiveAndDisconnectedUserSessionsOnly) {
  sessions_ = {{0, "Services", State::Active},     {1, "Console", State::Active},
               {2, "RDP-Tcp#1", State::Disconnected}, {3, "RDP-Tcp", State::Listen},
               {4, "x", State::Connected},          {5, "y", State::Idle},
               {6, "z", State::Down}};
  const auto errors = Start();
  EXPECT_TRUE(errors.empty());
  // ASSERT rather than EXPECT, because the checks below index starts_[0].
  ASSERT_EQ(Sessions(starts_), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(starts_[0].program, logger::PathToUtf8(installDir_ / "bin" / "tray-exe.exe"));
  EXPECT_EQ(starts_[0].arguments, "");
  EXPECT_EQ(starts_[0].workingDir, logger::PathToUtf8(installDir_));
  EXPECT_TRUE(log_.Has("Brivel tray is not running. Starting brivel tray..."));
  EXPECT_TRUE(log_.Has("Starting brivel tray for session 2..."));
  EXPECT_TRUE(log_.Has("Starting StartBrivelTray"));
  EXPECT_TRUE(log_.Has("Finished StartBrivelTray"));
}

TEST_F(LaunchTest, ARunningTrayInAnySessionMeansNoStart) {
  sessions_ = {{1, "Console", State::Active}};
  // The three spellings differ only in case. Each pass pushes one entry and pops it again, so
  // every pass starts from the base list.
  for (const char* name : {"platform-brivel-tray.exe", "PLATFORM-BRIVEL-TRAY.EXE", "Platform-Brivel-Tray.exe"}) {
    processes_.push_back({200, 100, name});
    EXPECT_TRUE(Start().empty());
    EXPECT_TRUE(starts_.empty()) << name;
    processes_.pop_back();
  }
  EXPECT_TRUE(log_.Has("Brivel tray is already running."));
  EXPECT_TRUE(log_.Has("Process found"));

  // A similar name is not the tray.
  processes_.push_back({201, 100, "platform-brivel-tray.exe.bak"});
  // The match is on the whole name, not on a prefix: the ".bak" name is not the tray, so session 1
  // gets its one start.
  EXPECT_TRUE(Start().empty());
  EXPECT_EQ(Sessions(starts_), std::vector<std::uint32_t>{1});
}

// Session 2 fails, but session 3 is still tried. The launcher collects one error per failed
// session and carries on.
TEST_F(LaunchTest, ErrorsAreCollectedPerSession) {
  sessions_ = {{1, "Console", State::Active}, {2, "RDP", State::Active}, {3, "RDP", State::Disconnected}};
  failingSession_ = 2;
  const auto errors = Start();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].Text().starts_with("get duplicate user token for current user session: "))
      << errors[0].Text();
  EXPECT_EQ(Sessions(starts_), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST_F(LaunchTest, FailedEnumerationIsOneError) {
  sessions_ = {{1, "Console", State::Active}};
  sessionsFail_ = true;
  const auto errors = Start();
  ASSERT_EQ(errors.size(), 1u);
  // An enumeration failure is wrapped once, and no session is tried.
  EXPECT_EQ(errors[0].Text(), "get current user session token: call native WTSEnumerateSessionsW: Access denied.");
  EXPECT_TRUE(starts_.empty());
}

// Without a process list the tray counts as not running, so a start is tried.
TEST_F(LaunchTest, FailedSnapshotCountsAsNotRunning) {
  sessions_ = {{1, "Console", State::Active}};
  snapshotFails_ = true;
  // A failed snapshot makes the running check return false, with a "not found" log line, instead
  // of failing.
  EXPECT_FALSE(IsBrivelTrayProcessRunning(system_.processes));
  EXPECT_TRUE(log_.Has("platform-brivel-tray.exe Process not found"));
  EXPECT_TRUE(Start().empty());
  EXPECT_EQ(Sessions(starts_), std::vector<std::uint32_t>{1});
}

// What runs in every user's session is the file the service put there, or
// nothing; and a refused setting is one error, without a start.
TEST_F(LaunchTest, OnlyAPlainProgramBehindPlainNamesIsStarted) {
  sessions_ = {{1, "Console", State::Active}};
  fs::remove(installDir_ / "bin" / "tray-exe.exe");
  // The name still exists but is a directory, so the launcher refuses it with one error and starts
  // nothing.
  fs::create_directory(installDir_ / "bin" / "tray-exe.exe");
  auto errors = Start();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].Text().find("is not a plain file"), std::string::npos) << errors[0].Text();

  // The current config is copied, so only ExeFileName differs.
  auto config = std::make_shared<Config>(*sConfig().Get());
  // A name with parent-folder steps is refused as a setting: one error, an
  // InvalidBrivelTraySetting log line, and no start.
  config->BrivelTray.ExeFileName = "..\\..\\evil";
  sConfig().ReplaceConfig(config);
  errors = Start();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].Text().starts_with("brivelTray.exeFileName: it holds the name ..")) << errors[0].Text();
  EXPECT_TRUE(log_.Has("InvalidBrivelTraySetting"));
  EXPECT_TRUE(starts_.empty());
}

// The real process list, through the real seams.
TEST(ProcessListTest, FindsThisProgramWithoutRegardToCase) {
  auto all = getAllProcesses();
  ASSERT_TRUE(all) << all.error().Text();
  // More than one process is expected, this test program among them.
  EXPECT_GT(all->size(), 1u);
#ifdef _WIN32
  // The name is compared after upper-casing the one found, so the expected name is written in
  // capitals.
  const char* self = "DEPLOY_TEST.EXE";
#else
  const char* self = "DEPLOY_TEST";
#endif
  auto found = findProcessByName(self, getAllProcesses);
  ASSERT_TRUE(found);
  // Another copy of this test program may run beside it (CTest runs tests
  // in parallel) and be found first: what counts is that this one is listed
  // and the one found has this program's name.
  EXPECT_TRUE(std::ranges::any_of(*all, [](const auto& p) { return p.ProcessID == sys::CurrentProcessID(); }));
  std::string name = found->Exe;
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_EQ(name, self);
  // An unknown name yields an empty result, not an error.
  EXPECT_FALSE(findProcessByName("no-such-program.exe", getAllProcesses));
}

}  // namespace
}  // namespace brivel::plugin
