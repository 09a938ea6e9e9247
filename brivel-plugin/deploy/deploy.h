// Installing, updating, configuring and removing the tray application, and
// its autostart entry.
//
// The tray ships as a zip archive beside the plugin program. It is unpacked
// into a folder next to the agent core's installation (found through the
// agent core's service entry in the registry); a "version" entry in the
// archive tells whether the installed copy is current. The plugin service
// hands these operations to the tray supervision as one value (handler's
// TrayDeployment), so that the supervision's tests need not touch the machine.
// What the operations ask of the machine beyond its files (the agent core's
// service entry, the processes) is passed in, so that this module's own tests
// can answer for the machine.
//
// Names such as installBrivelTray, unInstallBrivelTray, getOSConfig,
// buildDstPath, processList and osProcessManager are the ones the system
// documents; they are kept on purpose, odd as some of them read.
//
// Settings come from the "brivelTray" section of the current plugin
// configuration, read afresh at every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brivel-plugin/config.h"
#include "common/base/error.h"
#include "common/logger/logger.h"
#include "common/sys/process.h"
#include "common/zip/zip.h"

namespace brivel::plugin {

// What installBrivelTray did.
enum class InstallStatus {
  kUpToDate,
  kUpdated,
  kInstalled,
  kFailed,
};
[[nodiscard]] std::string_view InstallStatusName(InstallStatus status);

// The agent core service's command line (its "ImagePath"), from the registry.
[[nodiscard]] base::Result<std::string> ReadAgentCoreImagePath();
// Where the operations below get that command line: ReadAgentCoreImagePath
// in the service; a fixed text in tests on systems without a registry.
using ImagePathSource = std::function<base::Result<std::string>()>;

inline constexpr std::string_view kVersionFileName = "version";
inline constexpr std::string_view kBackupSuffix = ".bak";
// How long the uninstall waits for ended tray programs to let go of their files.
inline constexpr int kUninstallSettleMs = 1000;

struct InstallResult {
  InstallStatus Code = InstallStatus::kFailed;
  std::optional<base::Error> Err;  // set exactly when Code is kFailed
};

// All processes of the machine, and the program file of each.
class processList {
 public:
  virtual ~processList() = default;
  [[nodiscard]] virtual base::Result<std::vector<sys::ProcessEntry>> Processes() const = 0;
  // The full path of the process's program file.
  [[nodiscard]] virtual base::Result<std::string> Exe(const sys::ProcessEntry& process) const = 0;
};

// Finding a process by its ID and ending it.
class processManager {
 public:
  virtual ~processManager() = default;
  [[nodiscard]] virtual base::Result<void> FindProcess(std::uint32_t processID) const = 0;
  [[nodiscard]] virtual base::Result<void> Kill(std::uint32_t processID) const = 0;
};

// The system's processes (common/sys).
class psProcessList final : public processList {
 public:
  [[nodiscard]] base::Result<std::vector<sys::ProcessEntry>> Processes() const override;
  [[nodiscard]] base::Result<std::string> Exe(const sys::ProcessEntry& process) const override;
};

class osProcessManager final : public processManager {
 public:
  [[nodiscard]] base::Result<void> FindProcess(std::uint32_t processID) const override;
  [[nodiscard]] base::Result<void> Kill(std::uint32_t processID) const override;
};

// The settings the deployment joins to folders. Each must be a relative
// path of plain names (base::PlainRelativePath): a value such as "..",
// "..\\..\\Users" or "C:\\Windows" would put the tray, or make the uninstall
// remove, somewhere else entirely.
enum class TraySetting {
  kWindowsDstPath,
  kExeFileName,
  kConfigFileName,
  kZipFileName,
};
// Its key in the plugin configuration's "brivelTray" section.
[[nodiscard]] std::string_view TraySettingName(TraySetting setting);

// Where the tray lives, worked out from the current configuration.
struct TrayLayout {
  plugin::BrivelTray Settings;
  // The folder that holds the agent core's "Tessivar" folder; nothing below
  // it on the way to the install folder may be a link. Empty when unknown.
  std::filesystem::path InstallRoot;
  std::filesystem::path InstallDir;  // empty when the agent core's folder is unknown or WindowsDstPath is refused
  std::filesystem::path ExePath;     // relative to InstallDir: bin\<ExeFileName>.exe
  std::filesystem::path ConfigPath;  // relative to InstallDir: Resources\<ConfigFileName>
  std::filesystem::path ZipPath;     // ZipFileName in the plugin program's folder
  // The settings that are not plain relative paths, with the reason; the
  // paths made from them are empty.
  std::map<TraySetting, base::Error> Refused;

  // Succeeds when none of `used` is refused; otherwise writes one ERROR line
  // ("InvalidBrivelTraySetting") for each refused setting, naming it and
  // `operation`, which is not done, and fails.
  [[nodiscard]] base::Result<void> Require(std::initializer_list<TraySetting> used, std::string_view operation,
                                           const logger::Log& log) const;
};

// An error when there is no configuration yet. An unknown agent core folder
// is logged ("BuildBrivelTrayPathError") and leaves InstallDir empty.
[[nodiscard]] base::Result<TrayLayout> getOSConfig(const ImagePathSource& imagePath);

// The install folder for `settings`, or an empty path when the agent core's
// service entry cannot be read (logged) or WindowsDstPath is refused.
[[nodiscard]] std::filesystem::path buildDstPath(const plugin::BrivelTray& settings, const ImagePathSource& imagePath,
                                                 const logger::Log& log);

// The folder that holds the agent core's "Tessivar" folder, from the
// service's command line: `"C:\Program Files\Tessivar\core.exe" -run` gives
// `C:\Program Files\`.
[[nodiscard]] std::string installRootFromImagePath(std::string_view imagePath);

// The folder in which an install or update prepares the new files: beside
// the install folder, so on its volume, and made new and protected each time.
[[nodiscard]] std::filesystem::path StagingDirFor(const std::filesystem::path& installDir);

// Installs, updates or leaves the tray as it is. An install or update
// either completes or leaves the previous installation as it was: the new
// files are unpacked and checked in a staging folder first, then moved in,
// and on any failure what they replaced is put back.
[[nodiscard]] InstallResult installBrivelTray(const processList& processes, const processManager& manager,
                                              const ImagePathSource& imagePath);

// Whether the archive's "version" entry differs from the installed version
// file. An archive without one counts as different, and so does an
// unreadable version file (logged) or anything but a plain file there.
[[nodiscard]] base::Result<bool> compareVersions(const std::filesystem::path& zipPath,
                                                 const std::filesystem::path& installDir, const logger::Log& log);

// Unpacks every file entry of the archive, in archive order, into the new,
// empty folder `stagingDir`, stopping at the first failure. Entries whose
// names would land outside the folder fail the extraction before anything
// is written.
[[nodiscard]] base::Result<void> extractArchive(const std::filesystem::path& zipPath,
                                                const std::filesystem::path& stagingDir);

// Writes one entry below the staging folder `stagingDir`.
[[nodiscard]] base::Result<void> copyFile(const zip::Archive& archive, const zip::Entry& entry,
                                          const std::filesystem::path& stagingDir);

// Moves the staged files into `installDir`: the program first, after its
// previous copy became its ".bak", and the version file last, every other
// file that is replaced renamed aside with a time-stamped ".bak" name (a
// program in use can be renamed, not overwritten). A link in the way goes as
// itself. On a failure everything moved so far is put back as it was.
[[nodiscard]] base::Result<void> replaceFiles(const std::filesystem::path& stagingDir,
                                              const std::filesystem::path& installDir,
                                              const std::filesystem::path& exePath);

// Deletes every "*.bak" file below `installDir`, read-only ones included,
// without entering links; failures are ignored (a backup still in use goes
// at a later update).
void removeBakFiles(const std::filesystem::path& installDir);

// Ends every process whose program path ends with "\<exePath>" or
// "\<exePath>.bak", wherever its folder is. Fails only when the processes
// cannot be listed.
[[nodiscard]] base::Result<void> killProcesses(const std::filesystem::path& exePath, const processList& processes,
                                               const processManager& manager, const logger::Log& log);

// Writes the tray configuration file from ConfigSource (Base64 of gzip), or
// deletes it when ConfigSource is empty. The file is replaced atomically. A
// missing install folder is created protected; a link on the way to the
// file refuses the operation (logged).
[[nodiscard]] base::Result<void> createTrayConfig(const ImagePathSource& imagePath);
[[nodiscard]] bool trayConfigExists(const ImagePathSource& imagePath);

// Ends the tray programs, removes the autostart entry and the install folder,
// read-only files included, links in it as themselves. A link on the way to
// the install folder refuses the removal (logged).
[[nodiscard]] base::Result<void> unInstallBrivelTray(const processList& processes, const processManager& manager,
                                                     const ImagePathSource& imagePath);
// The same on this machine: its processes and its registry.
[[nodiscard]] base::Result<void> UnInstallBrivelTray();

// Register or unregister the autostart entry for the current configuration
// (autorun.h has the rules); failures are logged, not returned.
void AddTrayToAutorun(const logger::Log& log, const ImagePathSource& imagePath);
void RemoveTrayFromAutorun(const logger::Log& log, const ImagePathSource& imagePath);

}  // namespace brivel::plugin
