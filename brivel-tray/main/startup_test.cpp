/*
 * Tests the log-path rules against a temporary folder and the one-copy rule against made-up
 * process lists. A recording pause stands in for real waiting, so no real processes or delays are
 * involved.
 */
#include "brivel-tray/main/startup.h"

#include <gtest/gtest.h>

#include "common/base/test_support.h"

namespace brivel::tray {
namespace {

TEST(LogPathTest, AccountNamesBecomeFileNames) {
  EXPECT_EQ(LogFileName("ACME\\John Smith"), "platform_brivel_tray_ACME_John_Smith.log");
  EXPECT_EQ(LogFileName("a/b c\\d"), "platform_brivel_tray_a_b_c_d.log");
  // An empty account still gives the prefix followed by ".log".
  EXPECT_EQ(LogFileName(""), "platform_brivel_tray_.log");

  base::testing::TempDir dir;
  auto path = getLogFilePath(dir / "local", dir / "temp", "ACME\\jane");
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_EQ(*path, dir / "local" / "Tessivar" / "log" / "platform_brivel_tray_ACME_jane.log");
  EXPECT_TRUE(std::filesystem::is_directory(path->parent_path()));
  // An empty local application data path falls back to the temporary folder.
  auto fallback = getLogFilePath({}, dir / "temp", "x");
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->parent_path(), dir / "temp" / "Tessivar" / "log");
  // A file where the folder should be.
  base::testing::WriteFile(dir / "blocked", "");
  // The file "blocked" is where the Tessivar folder would have to go, so creating the folder fails
  // and an error comes back.
  EXPECT_FALSE(getLogFilePath(dir / "blocked", dir / "temp", "x").has_value());
}

TEST(OneCopyTest, OnlyAnOlderCopyOfTheSameAccountCounts) {
  // Every case below is compared against this copy, which has start time 1000 and ID 50.
  const ThisCopy self{.processID = 50, .startTime = 1000, .exeName = "platform-brivel-tray.exe", .account = "ACME\\jane"};
  const std::string path = "C:\\Program Files\\Brivel\\bin\\platform-brivel-tray.exe";
  struct Case {
    const char* name;
    TrayProcess other;
    bool running;
  } cases[] = {
      {"older, same account", {40, path, "ACME\\jane", 900}, true},
      {"older, path in other letter case", {40, "c:\\PROGRAM FILES\\BRIVEL\\BIN\\PLATFORM-BRIVEL-TRAY.EXE", "ACME\\jane", 900}, true},
      {"younger copy", {60, path, "ACME\\jane", 1100}, false},
      {"same start, lower id", {40, path, "ACME\\jane", 1000}, true},
      {"same start, higher id", {60, path, "ACME\\jane", 1000}, false},
      {"other account", {40, path, "ACME\\john", 900}, false},
      {"other program", {40, "C:\\Brivel\\bin\\platform-brivel-tray.exe.bak", "ACME\\jane", 900}, false},
      {"only a suffix of the name", {40, "C:\\bin\\my-platform-brivel-tray.exe", "ACME\\jane", 900}, false},
      {"this process", {50, path, "ACME\\jane", 1000}, false},
  };
  // Each case hands checkProcess a list of one process. The "same start" rows test the ID
  // tie-breaker, and the suffix row shows that the whole file name must match.
  for (const auto& c : cases) {
    EXPECT_EQ(checkProcess({c.other}, self), c.running) << c.name;
  }
}

TEST(OneCopyTest, WaitsThenAsksAgainAndTheYoungerOfTwoQuits) {
  const std::string path = "C:\\Brivel\\bin\\platform-brivel-tray.exe";
  const ThisCopy older{.processID = 10, .startTime = 500, .exeName = "platform-brivel-tray.exe", .account = "u"};
  const ThisCopy younger{.processID = 11, .startTime = 501, .exeName = "platform-brivel-tray.exe", .account = "u"};
  // Both copies appear in every list, so each copy sees the other.
  const std::vector<TrayProcess> both = {{10, path, "u", 500}, {11, path, "u", 501}};
  int lists = 0;
  std::vector<std::chrono::milliseconds> pauses;
  const auto pause = [&](std::chrono::milliseconds ms) { pauses.push_back(ms); };
  const ListTrayProcesses listBoth = [&]() -> base::Result<std::vector<TrayProcess>> {
    ++lists;
    return both;
  };
  // Started together: the younger quits, the older keeps running.
  EXPECT_TRUE(checkBrivelIsAlreadyRunning(younger, listBoth, pause));
  // The older copy finds no older process in its first list, so it returns at once without
  // pausing.
  EXPECT_FALSE(checkBrivelIsAlreadyRunning(older, listBoth, pause));
  // Only the younger copy's check reached the pause, which ran once with kSecondCopyWait.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{kSecondCopyWait});
  // The younger copy listed twice and the older copy once, which makes 3.
  EXPECT_EQ(lists, 3);

  // A copy restarting itself ends during the wait.
  int calls = 0;
  const ListTrayProcesses ending = [&]() -> base::Result<std::vector<TrayProcess>> {
    // After the first call only the younger copy itself remains, so the second list shows no older
    // copy.
    if (++calls == 1) return both;
    return std::vector<TrayProcess>{{11, path, "u", 501}};
  };
  EXPECT_FALSE(checkBrivelIsAlreadyRunning(younger, ending, pause));
  // Listing fails on the first call, so the result is false and no pause is taken.
  const ListTrayProcesses failing = []() -> base::Result<std::vector<TrayProcess>> { return base::Fail("no list"); };
  EXPECT_FALSE(checkBrivelIsAlreadyRunning(younger, failing, pause));
}

}  // namespace
}  // namespace brivel::tray
