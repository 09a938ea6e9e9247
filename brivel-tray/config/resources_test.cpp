/*
 * Tests resource lookup against real folders in a temporary directory, the joining of rooted
 * names, and icon-name extraction over a table of references.
 */
#include "brivel-tray/config/resources.h"

#include <gtest/gtest.h>

#include "common/base/test_support.h"

namespace brivel::tray {
namespace {

using base::testing::TempDir;
using base::testing::WriteFile;

TEST(Resources, UserFolderShadowsTheInstallationAndMissingNamesAreNotFound) {
  TempDir dir;
  const auto install = dir / "Brivel";
  std::filesystem::create_directories(install / "bin");
  std::filesystem::create_directories(install / "Resources");
  // The profile folder does not exist yet, so the next check shows that the user folder is created
  // with its parents.
  const Resources resources = InitTrayConfig(dir / "profile", install / "bin" / "platform-brivel-tray.exe");

  EXPECT_TRUE(std::filesystem::is_directory(dir / "profile" / ".BrivelTrayResources")) << "created with its parents";
  EXPECT_EQ(resources.InstallFolder(), install / "Resources");
  EXPECT_EQ(resources.ConfigurationPath(), install / "Resources" / "configuration.json");

  WriteFile(install / "Resources" / "icon.png", "shipped");
  EXPECT_EQ(resources.FindResourceFile("icon.png").value(), install / "Resources" / "icon.png");
  // The same name, now also in the user folder, must switch the lookup away from the shipped copy.
  WriteFile(resources.UserFolder() / "icon.png", "downloaded");
  EXPECT_EQ(resources.FindResourceFile("icon.png").value(), resources.UserFolder() / "icon.png");
  // A plain existence test: a folder of that name counts too.
  std::filesystem::create_directories(install / "Resources" / "fonts");
  EXPECT_TRUE(resources.FindResourceFile("fonts").has_value());

  auto missing = resources.FindResourceFile("warning.bmp");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "file not found");
}

TEST(Resources, NamesJoinInsideTheFolder) {
  const std::filesystem::path folder = std::filesystem::path("base") / "res";
  EXPECT_EQ(JoinName(folder, "a.png"), folder / "a.png");
  // A rooted name must not replace the folder.
  const std::string rooted = (std::filesystem::path("/") / "etc" / "x.png").string();
  // rfind with position 0 can only match at the start, so this checks that the joined text begins
  // with the folder's text; the streamed path shows the result on failure.
  EXPECT_EQ(JoinName(folder, rooted).string().rfind(folder.string(), 0), 0u) << JoinName(folder, rooted);
}

TEST(Resources, IconFileNameIsTheLastPathPieceWithoutTheQuery) {
  struct Case {
    std::string reference;
    std::string name;
  };
  const Case cases[] = {
      {"https://cdn.example.com/a/b/icon.png?v=2&x=/y", "icon.png"},
      {"logo.png", "logo.png"},
      {"", ""},
      {"http://host/dir/", ""},
      {"http", "http"},
      {"C:\\icons\\tray.ico", "C:\\icons\\tray.ico"},  // backslashes are not separators
      {"http://host/..\\..\\evil.png", "..\\..\\evil.png"},
      {"?only=query", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(getIconFileName(c.reference), c.name) << c.reference;
}

}  // namespace
}  // namespace brivel::tray
