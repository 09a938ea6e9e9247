/*
 * Resolves resource names against the tray's two folders. Names are appended to a folder's text
 * instead of being joined by path rules, lookups try the user folder before the installation's,
 * and the initializer derives both folders from the profile and the executable and creates the
 * user folder.
 */
#include "brivel-tray/config/resources.h"

#include <system_error>

#include "common/base/file.h"

namespace brivel::tray {

std::filesystem::path JoinName(const std::filesystem::path& folder, std::string_view name) {
  // path::operator/ would let "C:\x" or "\x" replace the folder.
  std::filesystem::path::string_type joined = folder.native();
  // An empty folder gets no separator, so the name is then returned as it stands.
  if (!joined.empty() && joined.back() != std::filesystem::path::preferred_separator) {
    joined += std::filesystem::path::preferred_separator;
  }
  joined += base::PathFromUtf8(name).native();
  return std::filesystem::path(std::move(joined));
}

base::Result<std::filesystem::path> Resources::FindResourceFile(std::string_view name) const {
  // An existence check that fails (ec set) counts as absent, so an unreadable user folder falls
  // through to the installation's.
  for (const std::filesystem::path* folder : {&userFolder_, &installFolder_}) {
    std::filesystem::path candidate = JoinName(*folder, name);
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  return base::Fail(std::string(kFileNotFound));
}

std::filesystem::path Resources::ConfigurationPath() const {
  return JoinName(installFolder_, kConfigurationFileName);
}

Resources InitTrayConfig(const std::filesystem::path& profileFolder, const std::filesystem::path& executablePath) {
  // "...\Brivel\bin\tray.exe" gives "...\Brivel" as the grandparent, so the install folder is
  // "...\Brivel\Resources".
  Resources resources(JoinName(profileFolder, kUserResourceFolderName),
                      JoinName(executablePath.parent_path().parent_path(), kInstallResourceFolderName));
  std::error_code ignored;
  std::filesystem::create_directories(resources.UserFolder(), ignored);
  return resources;
}

std::string getIconFileName(std::string_view reference) {
  reference = reference.substr(0, reference.find('?'));
  const std::size_t slash = reference.rfind('/');
  return std::string(slash == std::string_view::npos ? reference : reference.substr(slash + 1));
}

}  // namespace brivel::tray
