/*
 * Tests backup naming and parsing, and the rotating writer. Each writer test works in a fresh
 * temporary folder with a fixed clock set to kRotationTime, so backup names are known in advance.
 * Tests move the clock forward themselves when they need to pass the one-second check intervals.
 * Because compression runs on the writer's worker thread, backups are checked only after Close or
 * destruction has joined that thread.
 */
#include "common/logger/rotating_writer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/logger/test_support.h"

namespace brivel::logger {
namespace {

using testing::ReadFile;
using testing::ReadGzip;
using testing::TempDir;
using testing::WriteFile;

// 2024-03-05T06:07:08.009 UTC
const base::TimePoint kRotationTime = base::TimePoint(std::chrono::duration_cast<base::TimePoint::duration>(
    std::chrono::sys_days(std::chrono::year(2024) / 3 / 5).time_since_epoch() + std::chrono::hours(6) +
    std::chrono::minutes(7) + std::chrono::seconds(8) + std::chrono::milliseconds(9)));

TEST(BackupName, PutsTheUtcTimeBetweenStemAndExtension) {
  const struct {
    std::filesystem::path file;
    std::filesystem::path want;
  } cases[] = {
      {"logs/app.log", "logs/app-2024-03-05T06-07-08.009.log"},
      {"plugin.exe.log", "plugin.exe-2024-03-05T06-07-08.009.log"},
      {"noext", "noext-2024-03-05T06-07-08.009"},
  };
  // The folder is kept and the name is split at its last dot, so "plugin.exe" stays the stem; a
  // name with no extension ends with the stamp.
  for (const auto& c : cases) EXPECT_EQ(BackupName(c.file, kRotationTime), c.want) << c.file;
  // Sub-millisecond digits are cut, not rounded.
  EXPECT_EQ(BackupName("a.log", kRotationTime + std::chrono::microseconds(999)).filename(),
            "a-2024-03-05T06-07-08.009.log");
}

TEST(BackupTime, ReadsOurBackupNamesOnly) {
  const std::filesystem::path file = "dir/plugin.exe.log";
  EXPECT_EQ(BackupTime(file, "plugin.exe-2024-03-05T06-07-08.009.log"), kRotationTime);
  EXPECT_EQ(BackupTime(file, "plugin.exe-2024-03-05T06-07-08.009.log.gz"), kRotationTime);
  // Rejected, in order: the live file, a non-stamp, the wrong extension, month 13, February 30, a
  // year past 2261, colons, another stem, an empty stamp and a name too short for the prefix.
  for (std::string_view other : {"plugin.exe.log", "plugin.exe-Other.log", "plugin.exe-2024-03-05T06-07-08.009.txt",
                                 "plugin.exe-2024-13-05T06-07-08.009.log", "plugin.exe-2024-02-30T06-07-08.009.log",
                                 "plugin.exe-9999-03-05T06-07-08.009.log", "plugin.exe-2024-03-05T06:07:08.009.log",
                                 "other-2024-03-05T06-07-08.009.log", "plugin.exe-.log", "x"}) {
    EXPECT_FALSE(BackupTime(file, other)) << other;
  }
}

class RotatingFileWriterTest : public ::testing::Test {
 protected:
  RotatingFileWriterTest() : clock_(kRotationTime) {}

  RotationSettings Settings(std::int64_t maxSizeBytes, int maxBackups = 5, int maxAgeDays = 30) {
    return {dir_ / "app.log", maxSizeBytes, maxBackups, maxAgeDays};
  }

  TempDir dir_;
  // Stays at kRotationTime until a test advances it, so every rotation in a test stamps the same
  // millisecond.
  base::FixedTimeSource clock_;
};

TEST_F(RotatingFileWriterTest, OpensAtTheFirstWriteAndAppends) {
  WriteFile(dir_ / "app.log", "old\n");
  RotatingFileWriter writer(Settings(100), &clock_);
  // The old 4 bytes are kept and 4 more are appended: 8 is under 100, so there is no rotation.
  ASSERT_TRUE(writer.Write("new\n"));
  EXPECT_EQ(ReadFile(dir_ / "app.log"), "old\nnew\n");

  // Nothing is created before something is written.
  RotatingFileWriter idle({dir_ / "sub" / "idle.log", 100, 5, 30}, &clock_);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sub" / "idle.log"));
  // The folder is made when missing.
  ASSERT_TRUE(idle.Write("x\n"));
  EXPECT_EQ(ReadFile(dir_ / "sub" / "idle.log"), "x\n");
}

TEST_F(RotatingFileWriterTest, RotatesBeforeAWriteThatWouldPassTheLimitAndCompressesTheBackup) {
  RotatingFileWriter writer(Settings(10), &clock_);
  ASSERT_TRUE(writer.Write("1234\n"));
  // A rotation needs size plus incoming to exceed the limit, and here 5 + 5 = 10 does not exceed
  // 10.
  ASSERT_TRUE(writer.Write("5678\n"));  // exactly at the limit: no rotation yet
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"app.log"});
  // 10 + 2 = 12 > 10, so app.log is renamed to a backup stamped 06-07-08.009 and this line starts
  // the new file.
  ASSERT_TRUE(writer.Write("x\n"));
  ASSERT_TRUE(writer.Close());  // waits for the compression

  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"app-2024-03-05T06-07-08.009.log.gz", "app.log"}));
  EXPECT_EQ(ReadGzip(dir_ / "app-2024-03-05T06-07-08.009.log.gz"), "1234\n5678\n");
  EXPECT_EQ(ReadFile(dir_ / "app.log"), "x\n");

  // A file already too full for the first write is rotated when opened.
  clock_.Advance(std::chrono::seconds(1));
  // The write after Close opens the file again: 2 existing bytes plus 10 incoming is 12 > 10, so
  // OpenLocked rotates first, and the advanced clock stamps the backup 06-07-09.009.
  ASSERT_TRUE(writer.Write("123456789\n"));
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(ReadGzip(dir_ / "app-2024-03-05T06-07-09.009.log.gz"), "x\n");
  EXPECT_EQ(ReadFile(dir_ / "app.log"), "123456789\n");
}

TEST_F(RotatingFileWriterTest, RefusesASingleWriteLargerThanTheLimit) {
  RotatingFileWriter writer(Settings(10), &clock_);
  auto written = writer.Write("0123456789A");
  ASSERT_FALSE(written);
  // The size check comes before any opening, so 11 bytes over a limit of 10 create no file.
  EXPECT_EQ(written.error().Text(), "write length 11 exceeds maximum file size 10");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "app.log"));
}

TEST_F(RotatingFileWriterTest, RotationsWithinOneMillisecondKeepEveryBackup) {
  RotatingFileWriter writer(Settings(4), &clock_);
  // With a limit of 4, "bb" (2+3), "ccc" (3+4) and "d" (4+2) each cause a rotation. The frozen
  // clock finds .009 taken, raw or compressed, so RotateLocked steps on to .010 and then .011.
  for (std::string line : {"a\n", "bb\n", "ccc\n", "d\n"}) ASSERT_TRUE(writer.Write(line));
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"app-2024-03-05T06-07-08.009.log.gz",
                                                    "app-2024-03-05T06-07-08.010.log.gz",
                                                    "app-2024-03-05T06-07-08.011.log.gz", "app.log"}));
  EXPECT_EQ(ReadGzip(dir_ / "app-2024-03-05T06-07-08.010.log.gz"), "bb\n");
  EXPECT_EQ(ReadGzip(dir_ / "app-2024-03-05T06-07-08.011.log.gz"), "ccc\n");
}

TEST_F(RotatingFileWriterTest, DeletesBackupsBeyondTheCountAndPastTheAge) {
  const auto daysAgo = [&](int days) {
    return BackupName(dir_ / "app.log", kRotationTime - std::chrono::hours(24 * days));
  };
  WriteFile(daysAgo(1), "one day\n");
  WriteFile(std::filesystem::path(daysAgo(2)) += ".gz", "two days, compressed earlier");
  WriteFile(daysAgo(3), "three days\n");
  // Days 1 to 3 are within 30 days and within the count of 3. Day 40 is past the cut-off. Day 2's
  // copy is already compressed, so it is counted under its name without the .gz.
  WriteFile(daysAgo(40), "too old\n");
  // The name has the right prefix and extension, but "notes" is not a stamp, so BackupTime rejects
  // it and the file stays.
  WriteFile(dir_ / "app-notes.log", "not a backup\n");
  WriteFile(dir_ / "other.txt", "not ours\n");

  {
    RotatingFileWriter writer(Settings(100, /*maxBackups=*/3, /*maxAgeDays=*/30), &clock_);
    // 11 bytes fit under 100. Opening the file requests a clean-up, and leaving the scope joins
    // the worker that runs it.
    ASSERT_TRUE(writer.Write("0123456789\n"));  // clean-up runs when the file is opened
  }
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{
                              daysAgo(3).filename().string() + ".gz", daysAgo(2).filename().string() + ".gz",
                              daysAgo(1).filename().string() + ".gz", "app-notes.log", "app.log", "other.txt"}));
  EXPECT_EQ(ReadGzip(std::filesystem::path(daysAgo(1)) += ".gz"), "one day\n");

  {
    // 11 existing bytes plus 8 exceed 12, so the file rotates. Newest first, the new backup and
    // the day-1 backup are kept, and days 2 and 3 are deleted.
    RotatingFileWriter writer(Settings(12, /*maxBackups=*/2), &clock_);
    ASSERT_TRUE(writer.Write("rotates\n"));
  }
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{daysAgo(1).filename().string() + ".gz",
                                                    "app-2024-03-05T06-07-08.009.log.gz", "app-notes.log",
                                                    "app.log", "other.txt"}));
}

TEST_F(RotatingFileWriterTest, AnUnwritableFolderFailsEachWriteAndNeverCrashes) {
  // A plain file where the folder should be: neither the folder nor the log
  // file can be made, on any system.
  WriteFile(dir_ / "blocked", "a file\n");
  // The folder cannot be made because "blocked" is a file, so opening returns nothing and Write
  // reports failure each time without throwing.
  RotatingFileWriter writer({dir_ / "blocked" / "app.log", 100, 5, 30}, &clock_);
  EXPECT_FALSE(writer.Write("first\n"));
  EXPECT_FALSE(writer.Write("second\n"));
  EXPECT_TRUE(writer.Close());
}

TEST_F(RotatingFileWriterTest, AFileDeletedUnderTheWriterIsMadeAgain) {
  RotatingFileWriter writer(Settings(100), &clock_);
  ASSERT_TRUE(writer.Write("before\n"));
  std::error_code ec;
  std::filesystem::remove(dir_ / "app.log", ec);
  // Skipped where an open file cannot be removed.
  if (ec) GTEST_SKIP() << "this system does not delete open files: " << ec.message();
  // Two seconds pass the one-second interval, so the next Write checks for the file, finds it gone
  // and opens a new one.
  clock_.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(writer.Write("after\n"));
  EXPECT_EQ(ReadFile(dir_ / "app.log"), "after\n");
}

TEST_F(RotatingFileWriterTest, WritesAfterCloseOpenTheFileAgain) {
  RotatingFileWriter writer(Settings(100), &clock_);
  ASSERT_TRUE(writer.Write("one\n"));
  ASSERT_TRUE(writer.Close());
  ASSERT_TRUE(writer.Write("two\n"));
  EXPECT_EQ(ReadFile(dir_ / "app.log"), "one\ntwo\n");
}

#ifndef _WIN32
// A service's log and its backups are its own, and links planted among them
// (Wine cannot make any, so this runs natively) are neither written through,
// read, compressed nor deleted.
TEST_F(RotatingFileWriterTest, AServiceLogKeepsItsFilesPrivateAndFollowsNoLink) {
  namespace fs = std::filesystem;
  TempDir outside;
  WriteFile(outside / "secret", "someone else's\n");
  // The writer sees that app.log is not a regular file, so it neither measures it nor writes
  // through it, and a real file takes its place.
  fs::create_symlink(outside / "secret", dir_ / "app.log");
  const auto daysAgo = [&](int days) {
    return BackupName(dir_ / "app.log", kRotationTime - std::chrono::hours(24 * days));
  };
  fs::create_symlink(outside / "secret", daysAgo(1));
  // Cleanup lists only plain files, so these links are neither counted against maxBackups 1 nor
  // deleted, even the one past the age.
  fs::create_symlink(outside / "secret", daysAgo(50));  // past the age
  RotationSettings settings = Settings(10, /*maxBackups=*/1);
  settings.protection = sys::FileProtection::kServiceOnly;
  {
    RotatingFileWriter writer(settings, &clock_);
    ASSERT_TRUE(writer.Write("1234\n"));
    ASSERT_TRUE(writer.Write("5678\n"));
    ASSERT_TRUE(writer.Write("x\n"));
  }
  EXPECT_EQ(ReadFile(outside / "secret"), "someone else's\n");
  EXPECT_TRUE(fs::is_symlink(daysAgo(1)));
  EXPECT_TRUE(fs::is_symlink(daysAgo(50)));
  const fs::path backup = fs::path(BackupName(dir_ / "app.log", kRotationTime)) += ".gz";
  EXPECT_EQ(ReadGzip(backup), "1234\n5678\n");
  for (const fs::path& file : {dir_ / "app.log", backup}) {
    EXPECT_FALSE(fs::is_symlink(file)) << file;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
}
#endif

#ifdef __linux__
TEST_F(RotatingFileWriterTest, AFullDiskFailsTheWriteAndTheNextOneTriesAgain) {
  // /dev/full opens but every write to it fails. Because the file is unbuffered, the first fwrite
  // already fails; clearerr then resets the stream, so the next Write tries again and fails too.
  RotatingFileWriter writer({"/dev/full", 100, 5, 30}, &clock_);
  EXPECT_FALSE(writer.Write("lost\n"));
  EXPECT_FALSE(writer.Write("lost too\n"));
}
#endif

}  // namespace
}  // namespace brivel::logger
