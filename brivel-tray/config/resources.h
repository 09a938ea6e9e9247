// Where the tray finds its resource files (icons, bitmaps, fonts, the
// configuration): first the user's own folder, which receives downloads,
// then the folder shipped with the installation.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace brivel::tray {

// Beside the user's profile, so that downloads survive reinstallation.
inline constexpr std::string_view kUserResourceFolderName = ".BrivelTrayResources";
// The sibling of the installation's "bin" folder.
inline constexpr std::string_view kInstallResourceFolderName = "Resources";
inline constexpr std::string_view kConfigurationFileName = "configuration.json";
inline constexpr std::string_view kFileNotFound = "file not found";

class Resources {
 public:
  Resources(std::filesystem::path userFolder, std::filesystem::path installFolder)
      : userFolder_(std::move(userFolder)), installFolder_(std::move(installFolder)) {}

  // The first folder that has an entry of this name (a plain existence
  // test), joined with the name; "file not found" when neither has one. A
  // download into the user folder therefore shadows a shipped file.
  [[nodiscard]] base::Result<std::filesystem::path> FindResourceFile(std::string_view name) const;

  // Downloads go here.
  [[nodiscard]] const std::filesystem::path& UserFolder() const { return userFolder_; }
  [[nodiscard]] const std::filesystem::path& InstallFolder() const { return installFolder_; }
  [[nodiscard]] std::filesystem::path ConfigurationPath() const;

 private:
  std::filesystem::path userFolder_;
  std::filesystem::path installFolder_;
};

// Fixes the two folders from the user's profile folder and the tray
// program's path (which lies in "bin" of the installation), and creates the
// user folder with its parents; a failure to create it is ignored, as the
// folder is only needed once something is downloaded.
[[nodiscard]] Resources InitTrayConfig(const std::filesystem::path& profileFolder,
                                       const std::filesystem::path& executablePath);

// The file name that an icon reference denotes: the reference cut at its
// first '?', then what follows its last '/'. Backslashes are not
// separators. "https://x/img/logo.png?v=2" gives "logo.png".
[[nodiscard]] std::string getIconFileName(std::string_view reference);

// Joins a name to a folder the way the name is written: an absolute or
// drive-relative name stays inside the folder instead of replacing it.
[[nodiscard]] std::filesystem::path JoinName(const std::filesystem::path& folder, std::string_view name);

}  // namespace brivel::tray
