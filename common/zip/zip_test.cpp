/*
 * Tests the zip reader against archives built in memory by ZipBuilder and, when the build supplies
 * one, a file made by CMake's packer. The tests cover reading stored and deflated entries with
 * their modes, refusing each way an entry can lie about its sizes or checksum, refusing a damaged
 * end record or directory when the archive is opened, naming the file in open errors, and the path
 * rules of SafeRelativePath. Read finds damage inside an entry, not FromBytes, so those cases
 * first expect the archive to open.
 */
#include "common/zip/zip.h"

#include <gtest/gtest.h>

#include <string>

#include "common/base/test_support.h"
#include "common/zip/test_support.h"

namespace brivel::zip {
namespace {

using testing::EntrySpec;
using testing::ZipBuilder;

TEST(ZipTest, ReadsStoredAndDeflatedEntriesWithTheirModes) {
  const std::string big(100000, 'x');
  // The 100000-byte entry is deflated, so inflation into a large buffer is checked. The mode
  // 0100755 carries file-type bits above the permissions, and the reader keeps only 0755. The
  // entry given no mode reads back as kDefaultFileMode.
  const std::string bytes = ZipBuilder()
                                .Add(EntrySpec{.name = "version", .content = "1.2.3", .deflate = false})
                                .Add(EntrySpec{.name = "bin/tray.exe", .content = big, .unixMode = 0100755})
                                .Add(EntrySpec{.name = "Resources/", .content = "", .deflate = false})
                                .Add(EntrySpec{.name = "empty", .content = ""})
                                .Bytes();
  auto archive = Archive::FromBytes(bytes);
  ASSERT_TRUE(archive) << archive.error().Text();
  const auto& entries = archive->Entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].Name, "version");
  EXPECT_EQ(entries[0].Mode, kDefaultFileMode);
  EXPECT_EQ(entries[1].Mode, 0755u);
  EXPECT_FALSE(entries[1].IsDir);
  EXPECT_TRUE(entries[2].IsDir);

  EXPECT_EQ(archive->Read(entries[0]).value_or("<error>"), "1.2.3");
  EXPECT_EQ(archive->Read(entries[1]).value_or("<error>"), big);
  EXPECT_EQ(archive->Read(entries[3]).value_or("<error>"), "");
  ASSERT_NE(archive->Find("version"), nullptr);
  // Find compares names exactly, so a different case finds nothing.
  EXPECT_EQ(archive->Find("Version"), nullptr);
}

// Every kind of damage is an error naming the entry, never a crash or an
// allocation of whatever size a header claims.
TEST(ZipTest, LyingOrDamagedEntriesAreErrors) {
  struct Case {
    const char* what;
    EntrySpec entry;
    const char* error;
  };
  const std::string content(5000, 'a');
  // Each case lies in one way. 0xfffffff0 is above kMaxEntryBytes (128 MiB). 100 MiB from a few
  // deflated bytes is more than 1032 times the compressed size. A claim of 10 bytes must stop the
  // inflation of 5000. A stored entry's two sizes must match. A 1 GiB compressed size reaches past
  // the directory.
  const Case cases[] = {
      {"wrong crc", {.name = "f", .content = content, .crc = 1234}, "checksum mismatch"},
      {"stored crc", {.name = "f", .content = content, .deflate = false, .crc = 1}, "checksum mismatch"},
      {"claims 4 GB", {.name = "f", .content = content, .uncompressedSize = 0xfffffff0}, "allowed for one entry"},
      {"claims too much for its data",
       {.name = "f", .content = "abc", .uncompressedSize = 100u << 20},
       "more than the compressed data can hold"},
      {"claims less", {.name = "f", .content = content, .uncompressedSize = 10}, "entry f"},
      {"stored sizes differ",
       {.name = "f", .content = content, .deflate = false, .uncompressedSize = 4999},
       "sizes differ"},
      {"data past the end", {.name = "f", .content = content, .compressedSize = 1u << 30}, "runs past"},
  };
  for (const Case& c : cases) {
    // The directory itself is valid in every case, so opening succeeds and the fault shows only
    // when the entry is read.
    auto archive = Archive::FromBytes(ZipBuilder().Add(c.entry).Bytes());
    ASSERT_TRUE(archive) << c.what << ": " << archive.error().Text();
    auto read = archive->Read(archive->Entries().at(0));
    ASSERT_FALSE(read) << c.what;
    EXPECT_NE(read.error().Text().find(c.error), std::string::npos) << c.what << ": " << read.error().Text();
  }
}

TEST(ZipTest, DamagedArchivesAreRefusedWhole) {
  const std::string good = ZipBuilder().Add("a", "hello").Add("b", "world").Bytes();
  std::string noEnd = good;
  // These offsets count back from the end and land in the 22-byte end record only when it has no
  // comment. size - 22 is its signature, and size - 4 is the third byte of the directory offset,
  // so 0x7f there puts the directory megabytes past the end. size - 14 and size - 12 are the low
  // bytes of the two entry counts.
  noEnd[noEnd.size() - 22] = 'X';
  std::string directoryOutside = good;
  directoryOutside[directoryOutside.size() - 4] = '\x7f';  // offset of the directory
  std::string tooManyEntries = good;
  tooManyEntries[tooManyEntries.size() - 12] = '\x09';  // 9 entries on this disk ...
  tooManyEntries[tooManyEntries.size() - 14] = '\x09';  // ... and in total
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "this is not a zip archive at all, it is long enough though"},
      {"no end record", noEnd},
      {"truncated", good.substr(0, good.size() - 30)},
      {"directory outside", directoryOutside},
      {"entry count too high", tooManyEntries},
  };
  // Removing the last 30 bytes cuts away the whole end record, so every case must fail in
  // FromBytes itself, before any Read.
  for (const auto& c : cases) {
    EXPECT_FALSE(Archive::FromBytes(c.bytes)) << c.what;
  }
}

TEST(ZipTest, OpenReadsAFileAndNamesItInErrors) {
  base::testing::TempDir dir;
  base::testing::WriteFile(dir / "t.zip", ZipBuilder().Add("version", "v1").Bytes());
  auto archive = Archive::Open(dir / "t.zip");
  ASSERT_TRUE(archive) << archive.error().Text();
  EXPECT_EQ(archive->Read(*archive->Find("version")).value_or(""), "v1");

  // The error for a file that does not exist must contain its name.
  auto missing = Archive::Open(dir / "missing.zip");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("missing.zip"), std::string::npos);
}

TEST(ZipTest, SafeRelativePath) {
  const struct {
    const char* name;
    const char* want;  // null: refused
  } cases[] = {
      {"bin/tray.exe", "bin/tray.exe"},
      {"bin\\tray.exe", "bin/tray.exe"},
      {"./a//b/./c", "a/b/c"},
      {"a/../b", "b"},
      {"version", "version"},
      {".hidden", ".hidden"},
      {"console.txt", "console.txt"},
      {"COM10", "COM10"},
      {"../evil", nullptr},
      {"a/../../evil", nullptr},
      {"..\\evil", nullptr},
      {"/etc/passwd", nullptr},
      {"\\Windows\\x", nullptr},
      {"\\\\server\\share\\x", nullptr},
      {"C:evil", nullptr},
      {"C:\\evil", nullptr},
      {"file.txt:stream", nullptr},
      {"NUL", nullptr},
      {"bin/con.txt", nullptr},
      {"lpt1", nullptr},
      {"Aux .log", nullptr},
      {"dir./x", nullptr},
      {"x ", nullptr},
      {"a/..", nullptr},
      {"", nullptr},
      {"a*b", nullptr},
      {"new\nline", nullptr},
  };
  // The expected results pin the edge cases. Backslashes become '/'. "console.txt" and "COM10" are
  // not device names, but "Aux .log" is one despite the blank. "a/.." resolves to nothing and is
  // refused like the empty name.
  for (const auto& c : cases) {
    auto got = SafeRelativePath(c.name);
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << c.name << " gave " << got.value_or("");
    } else {
      EXPECT_EQ(got.value_or("<refused>"), c.want) << c.name;
    }
  }
}

#ifdef BRIVEL_PACKER_FIXTURE
// The archive that CMake's packer makes: folders as entries, Unix modes,
// sizes given after the data.
TEST(ZipTest, ReadsWhatThePackerMakes) {
  // This test is compiled only when the build defines BRIVEL_PACKER_FIXTURE as the path of the
  // packed fixture.
  auto archive = Archive::Open(BRIVEL_PACKER_FIXTURE);
  ASSERT_TRUE(archive) << archive.error().Text();
  const Entry* version = archive->Find("version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(archive->Read(*version).value_or(""), "build 42\n");
  const Entry* tray = archive->Find("bin/tray.txt");
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->Mode, 0740u);
  auto content = archive->Read(*tray);
  ASSERT_TRUE(content) << content.error().Text();
  EXPECT_EQ(content->size(), 400u * 18);
  bool sawFolder = false;
  // Any folder entry under bin counts, so the test does not depend on the exact folder name the
  // packer writes.
  for (const Entry& e : archive->Entries()) sawFolder = sawFolder || (e.IsDir && e.Name.starts_with("bin"));
  EXPECT_TRUE(sawFolder);
}
#endif

}  // namespace
}  // namespace brivel::zip
