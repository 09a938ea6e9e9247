/*
 * Checks the link-refusing file operations on real trees: a fixture plants links from a tree to
 * files and folders outside it, and each test checks the call's result and, through
 * ExpectOutsideWhole, that nothing outside changed. Further tests cover the protections given to
 * service files and install folders, which files ReadServiceFile agrees to read, and removal and
 * name-ordered listing of read-only trees. Only the last test is built on every platform.
 */
#include "common/sys/file_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base/test_support.h"
#include "common/sys/file_replace.h"
#include "common/sys/file_security.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brivel::sys {
namespace {

namespace fs = std::filesystem;
using base::testing::ReadFile;
using base::testing::TempDir;
using base::testing::WriteFile;

std::vector<std::string> Texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  // generic_string gives "/" separators, so expected paths compare alike everywhere.
  for (const fs::path& p : paths) out.push_back(p.generic_string());
  return out;
}

// What a walk meets in a folder whose owner lost control of it: links to
// places it must never touch. Wine cannot make links, so these run natively.
#ifndef _WIN32
class PlantedLinks : public ::testing::Test {
 protected:
  // Tree: version, bin/tray.exe, owner-read-only bin/sub/read-only.dll, links bin/to-folder and
  // bin/sub/to-file pointing outside, and dangling pointing at a name never created.
  void SetUp() override {
    fs::create_directories(outside_ / "folder");
    WriteFile(outside_ / "folder" / "precious.txt", "keep");
    WriteFile(outside_ / "file.txt", "keep too");
    fs::create_directories(tree_ / "bin" / "sub");
    WriteFile(tree_ / "version", "v1");
    WriteFile(tree_ / "bin" / "tray.exe", "program");
    WriteFile(tree_ / "bin" / "sub" / "read-only.dll", "dll");
    fs::permissions(tree_ / "bin" / "sub" / "read-only.dll", fs::perms::owner_read);
    fs::create_directory_symlink(outside_ / "folder", tree_ / "bin" / "to-folder");
    fs::create_symlink(outside_ / "file.txt", tree_ / "bin" / "sub" / "to-file");
    fs::create_symlink(dir_ / "nowhere", tree_ / "dangling");
  }

  // Any change here means an operation went through a link.
  void ExpectOutsideWhole() const {
    EXPECT_EQ(ReadFile(outside_ / "folder" / "precious.txt"), "keep");
    EXPECT_EQ(ReadFile(outside_ / "file.txt"), "keep too");
  }

  TempDir dir_;
  // dir_ is declared first, so it exists when these paths are built from it.
  fs::path outside_ = dir_ / "outside";
  fs::path tree_ = dir_ / "tree";
};

// Links are kLink whatever their target, dangling included; a name below a file is kMissing.
TEST_F(PlantedLinks, KindsAreThoseOfTheEntriesThemselves) {
  const struct {
    fs::path path;
    EntryKind kind;
  } cases[] = {
      {tree_ / "version", EntryKind::kFile},
      {tree_ / "bin", EntryKind::kFolder},
      {tree_ / "bin" / "to-folder", EntryKind::kLink},
      {tree_ / "bin" / "sub" / "to-file", EntryKind::kLink},
      {tree_ / "dangling", EntryKind::kLink},
      {tree_ / "missing", EntryKind::kMissing},
      {tree_ / "version" / "below-a-file", EntryKind::kMissing},
  };
  for (const auto& c : cases) {
    auto kind = KindOf(c.path);
    ASSERT_TRUE(kind) << c.path << ": " << kind.error().Text();
    EXPECT_EQ(*kind, c.kind) << c.path;
  }
}

TEST_F(PlantedLinks, AListingNeverEntersALink) {
  auto listing = ListTree(tree_);
  ASSERT_TRUE(listing) << listing.error().Text();
  // "bin/sub/read-only.dll" precedes "bin/tray.exe" because each folder is sorted before it is
  // entered and "sub" < "tray.exe".
  EXPECT_EQ(Texts(listing->files), (std::vector<std::string>{"bin/sub/read-only.dll", "bin/tray.exe", "version"}));
  EXPECT_EQ(Texts(listing->links), (std::vector<std::string>{"bin/sub/to-file", "bin/to-folder", "dangling"}));
}

TEST_F(PlantedLinks, RemovingATreeRemovesLinksAsThemselves) {
  // Without write permission on sub its entries can only go once RemoveTree restores it.
  fs::permissions(tree_ / "bin" / "sub", fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_TRUE(RemoveTree(tree_));
  // symlink_status, so a leftover link would still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
  ExpectOutsideWhole();
  // A link as the tree itself goes as itself too.
  fs::create_directory_symlink(outside_ / "folder", tree_);
  ASSERT_TRUE(RemoveTree(tree_));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
  ExpectOutsideWhole();
  EXPECT_TRUE(RemoveTree(tree_)) << "nothing there is no error";
}

TEST_F(PlantedLinks, OnlyRealFoldersMayLieOnTheWayDown) {
  const struct {
    fs::path path;
    bool refused;
  } cases[] = {
      {tree_ / "bin" / "sub", false},
      {tree_ / "bin" / "new" / "deeper", false},  // missing from "new" on
      {tree_ / "bin" / "to-folder", true},
      {tree_ / "bin" / "to-folder" / "inside", true},
      {tree_ / "version" / "x", true},  // a file in the way
      {dir_ / "elsewhere", true},       // not below the root
  };
  for (const auto& c : cases) {
    auto checked = RefuseLinksBelow(tree_, c.path);
    EXPECT_EQ(!checked, c.refused) << c.path;
  }
  ExpectOutsideWhole();
}

TEST_F(PlantedLinks, MovingNeverReplacesAndTakesALinkAsItself) {
  // version exists, so the move fails and its content stays "v1".
  EXPECT_FALSE(MoveEntry(tree_ / "bin" / "tray.exe", tree_ / "version"));
  EXPECT_EQ(ReadFile(tree_ / "version"), "v1");
  ASSERT_TRUE(MoveEntry(tree_ / "bin" / "to-folder", tree_ / "moved"));
  EXPECT_TRUE(fs::is_symlink(tree_ / "moved"));
  ExpectOutsideWhole();
}

// A file the service writes is never written through a link planted at its
// name, or at its temporary name.
TEST_F(PlantedLinks, WritesReplaceLinksInsteadOfFollowingThem) {
  fs::create_symlink(outside_ / "file.txt", tree_ / "queue.json");
  // Both the final name and the temporary name point at the outside file.
  fs::create_symlink(outside_ / "file.txt", TemporaryFileFor(tree_ / "queue.json"));
  ASSERT_TRUE(ReplaceFileContent(tree_ / "queue.json", "new", {}, FileProtection::kServiceOnly));
  EXPECT_EQ(ReadFile(tree_ / "queue.json"), "new");
  EXPECT_FALSE(fs::is_symlink(tree_ / "queue.json"));

  fs::create_symlink(outside_ / "file.txt", tree_ / "app.log");
  {
    base::UniqueFile log = OpenForAppend(tree_ / "app.log", FileProtection::kServiceOnly);
    ASSERT_TRUE(log);
    std::fputs("line\n", log.get());
  }
  EXPECT_EQ(ReadFile(tree_ / "app.log"), "line\n");
  // Creating at the name of a dangling link is refused.
  EXPECT_FALSE(CreateNewFile(tree_ / "dangling", FileProtection::kInherited));
  ExpectOutsideWhole();
}

TEST(FileProtectionTest, ServiceOnlyFilesAreTheOwnersAlone) {
  TempDir dir;
  ASSERT_TRUE(ReplaceFileContent(dir / "queue.json", "q", {}, FileProtection::kServiceOnly));
  base::UniqueFile log = OpenForAppend(dir / "app.log", FileProtection::kServiceOnly);
  ASSERT_TRUE(log);
  // One from before keeps its content and loses its readers.
  WriteFile(dir / "old.log", "old");
  // A file readable by others before it is opened for the service.
  fs::permissions(dir / "old.log", static_cast<fs::perms>(0644));
  ASSERT_TRUE(OpenForAppend(dir / "old.log", FileProtection::kServiceOnly));
  ASSERT_TRUE(ReplaceFileContent(dir / "shared.json", "s"));
  for (const char* name : {"queue.json", "app.log", "old.log"}) {
    EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
  EXPECT_EQ(ReadFile(dir / "old.log"), "old");
  // A file written with the default protection stays readable by others.
  EXPECT_NE(fs::status(dir / "shared.json").permissions() & fs::perms::others_read, fs::perms::none);
}

TEST(FileProtectionTest, InstallFoldersAreTakenBackWithWhatIsBelow) {
  TempDir dir;
  const fs::path folder = dir / "install";
  ASSERT_TRUE(CreateInstallFolder(folder));
  EXPECT_FALSE(CreateInstallFolder(folder)) << "an existing folder is not created again";
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, static_cast<fs::perms>(0755));

  fs::create_directories(folder / "bin");
  WriteFile(folder / "bin" / "planted.dll", "x");
  // Folders are opened to everyone and a link to the temp folder is planted; protecting restores
  // 0755 folders and a 0644 file, and removes the link without touching its target.
  fs::permissions(folder, fs::perms::all);
  fs::permissions(folder / "bin", fs::perms::all);
  fs::permissions(folder / "bin" / "planted.dll", static_cast<fs::perms>(0666));
  fs::create_directory_symlink(dir.Path(), folder / "bin" / "up");
  ASSERT_TRUE(ProtectInstallFolder(folder));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(folder / "bin").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(folder / "bin" / "planted.dll").permissions() & fs::perms::all, static_cast<fs::perms>(0644));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "bin" / "up")));
  EXPECT_TRUE(fs::exists(dir.Path()));

  fs::create_directory_symlink(folder, dir / "link");
  // The link itself is checked, not the folder it points to.
  EXPECT_FALSE(ProtectInstallFolder(dir / "link")) << "a link is not a folder to protect";
}

TEST(ServiceFileTest, OnlyAPlainFileOfOursIsRead) {
  TempDir dir;
  using Outcome = ServiceFileRead::Outcome;
  WriteFile(dir / "ours.json", "{}");
  fs::create_symlink(dir / "ours.json", dir / "link.json");
  // The link, pipe and folder are all refused, though the link leads to a readable file of ours.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.json");
  const struct {
    const char* name;
    Outcome outcome;
  } cases[] = {
      {"ours.json", Outcome::kRead},
      {"missing.json", Outcome::kMissing},
      {"link.json", Outcome::kUntrusted},
      {"pipe.json", Outcome::kUntrusted},
      {"folder.json", Outcome::kUntrusted},
  };
  for (const auto& c : cases) {
    const ServiceFileRead read = ReadServiceFile(dir / c.name);
    EXPECT_EQ(read.outcome, c.outcome) << c.name << ": " << read.error.Text();
  }
  EXPECT_EQ(ReadServiceFile(dir / "ours.json").text, "{}");

  // Another account's file: only root can make one here.
  if (::geteuid() == 0) {
    WriteFile(dir / "planted.json", "{}");
    // Giving the file a different owner needs root, hence the check.
    ASSERT_EQ(::chown((dir / "planted.json").c_str(), 4242, 4242), 0);
    EXPECT_EQ(ReadServiceFile(dir / "planted.json").outcome, Outcome::kUntrusted);
  }
}
#endif

TEST(FileTreeTest, RemovesReadOnlyTreesAndListsInNameOrder) {
  TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root / "b" / "c");
  WriteFile(root / "b" / "c" / "z.txt", "z");
  WriteFile(root / "b" / "a.txt", "a");
  WriteFile(root / "a.txt", "a");
  // A read-only file must still be removed with the tree.
  fs::permissions(root / "b" / "a.txt", fs::perms::owner_read);
  auto listing = ListTree(root);
  ASSERT_TRUE(listing) << listing.error().Text();
  EXPECT_EQ(Texts(listing->files), (std::vector<std::string>{"a.txt", "b/a.txt", "b/c/z.txt"}));
  EXPECT_TRUE(listing->links.empty());
  ASSERT_TRUE(RemoveTree(root));
  // Nothing left in the temp folder means root itself is gone.
  EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
}  // namespace brivel::sys
