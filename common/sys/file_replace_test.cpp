/*
 * Tests ReplaceFileContent on successive replacements with shorter and empty content, on an
 * interruption before the rename, and on a missing parent folder. Each test runs in its own
 * temporary folder and checks that no temporary file is left beside the target.
 */
#include "common/sys/file_replace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/base/test_support.h"

namespace brivel::sys {
namespace {

using base::testing::ReadFile;
using base::testing::TempDir;
using base::testing::WriteFile;

TEST(ReplaceFileContent, WritesNewAndReplacesOldContent) {
  TempDir dir;
  const auto path = dir / "state.json";
  // The longer first content shows that the second replacement leaves no tail of the old bytes.
  ASSERT_TRUE(ReplaceFileContent(path, "first, and longer than the second").has_value());
  EXPECT_EQ(ReadFile(path), "first, and longer than the second");
  ASSERT_TRUE(ReplaceFileContent(path, "second").has_value());
  EXPECT_EQ(ReadFile(path), "second");
  ASSERT_TRUE(ReplaceFileContent(path, "").has_value());
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"state.json"});
}

TEST(ReplaceFileContent, InterruptedBeforeTheRenameLeavesTheOldFileWhole) {
  TempDir dir;
  const auto path = dir / "state.json";
  WriteFile(path, "old complete content");
  bool called = false;
  auto interrupted = ReplaceFileContent(path, "new", [&] {
    called = true;
    // The new content is already complete on the disk at this point.
    EXPECT_EQ(ReadFile(TemporaryFileFor(path)), "new");
    return false;
  });
  EXPECT_TRUE(called);
  // When the hook returns false, the result is an error whose text names the interruption, and the
  // old file is untouched.
  ASSERT_FALSE(interrupted.has_value());
  EXPECT_NE(interrupted.error().Text().find("interrupted"), std::string::npos);
  EXPECT_EQ(ReadFile(path), "old complete content");

  // What the crash left behind is simply overwritten by the next replacement.
  ASSERT_TRUE(ReplaceFileContent(path, "newer").has_value());
  EXPECT_EQ(ReadFile(path), "newer");
  // Only the target remains, so the temporary file left by the interruption was cleared and
  // reused.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"state.json"});
}

TEST(ReplaceFileContent, FailsWithoutTouchingAnythingWhenTheFolderIsMissing) {
  TempDir dir;
  auto failed = ReplaceFileContent(dir / "missing" / "state.json", "x");
  ASSERT_FALSE(failed.has_value());
  // The failure comes from creating the temporary file, so the message carries its name and not
  // the target's.
  EXPECT_NE(failed.error().Text().find("state.json.tmp"), std::string::npos) << failed.error().Text();
  EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
}  // namespace brivel::sys
