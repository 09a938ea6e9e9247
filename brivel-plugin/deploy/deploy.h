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

// Where the tray lives, worked out from the current configuration.
struct TrayLayout {
  plugin::BrivelTray Settings;
  std::filesystem::path InstallDir;  // empty when the agent core's folder is unknown
  std::filesystem::path ExePath;     // relative to InstallDir: bin\<ExeFileName>.exe
  std::filesystem::path ConfigPath;  // relative to InstallDir: Resources\<ConfigFileName>
  std::filesystem::path ZipPath;     // ZipFileName in the plugin program's folder
};

// An error when there is no configuration yet. An unknown agent core folder
// is logged ("BuildBrivelTrayPathError") and leaves InstallDir empty.
[[nodiscard]] base::Result<TrayLayout> getOSConfig(const ImagePathSource& imagePath);

// The install folder for `settings`, or an empty path (logged) when the
// agent core's service entry cannot be read.
[[nodiscard]] std::filesystem::path buildDstPath(const plugin::BrivelTray& settings, const ImagePathSource& imagePath,
                                                 const logger::Log& log);

// The folder that holds the agent core's "Tessivar" folder, from the
// service's command line: `"C:\Program Files\Tessivar\core.exe" -run` gives
// `C:\Program Files\`.
[[nodiscard]] std::string installRootFromImagePath(std::string_view imagePath);

// Installs, updates or leaves the tray as it is.
[[nodiscard]] InstallResult installBrivelTray(const processList& processes, const processManager& manager,
                                              const ImagePathSource& imagePath);

// Whether the archive's "version" entry differs from the installed version
// file. An archive without one counts as different, and so does an
// unreadable version file (logged).
[[nodiscard]] base::Result<bool> compareVersions(const std::filesystem::path& zipPath,
                                                 const std::filesystem::path& installDir, const logger::Log& log);

// Renames the program to its ".bak" name and unpacks the archive over the
// install folder, keeping what was copied when a copy fails.
[[nodiscard]] base::Result<void> replaceFiles(const std::filesystem::path& zipPath,
                                              const std::filesystem::path& installDir,
                                              const std::filesystem::path& exePath);

// Unpacks every file entry of the archive into `installDir`, in archive
// order, stopping at the first failure; with `removeOnFailure` the whole
// folder goes on a failure. Entries whose names would land outside the
// folder fail the extraction before anything of theirs is written.
[[nodiscard]] base::Result<void> extractArchive(const std::filesystem::path& zipPath,
                                                const std::filesystem::path& installDir, bool removeOnFailure);

// Writes one entry below `installDir`. A target that cannot be replaced
// (a program in use) is renamed aside with a time-stamped ".bak" name first.
[[nodiscard]] base::Result<void> copyFile(const zip::Archive& archive, const zip::Entry& entry,
                                          const std::filesystem::path& installDir);

// Deletes every "*.bak" file below `installDir`, read-only ones included;
// failures are ignored (a backup still in use goes at a later update).
void removeBakFiles(const std::filesystem::path& installDir);

// Ends every process whose program path ends with "\<exePath>" or
// "\<exePath>.bak", wherever its folder is. Fails only when the processes
// cannot be listed.
[[nodiscard]] base::Result<void> killProcesses(const std::filesystem::path& exePath, const processList& processes,
                                               const processManager& manager, const logger::Log& log);

// Writes the tray configuration file from ConfigSource (Base64 of gzip), or
// deletes it when ConfigSource is empty. The file is replaced atomically.
[[nodiscard]] base::Result<void> createTrayConfig(const ImagePathSource& imagePath);
[[nodiscard]] bool trayConfigExists(const ImagePathSource& imagePath);

// Ends the tray programs, removes the autostart entry and the install folder,
// read-only files included.
[[nodiscard]] base::Result<void> unInstallBrivelTray(const processList& processes, const processManager& manager,
                                                     const ImagePathSource& imagePath);
// The same on this machine: its processes and its registry.
[[nodiscard]] base::Result<void> UnInstallBrivelTray();

// Register or unregister the autostart entry for the current configuration
// (autorun.h has the rules); failures are logged, not returned.
void AddTrayToAutorun(const logger::Log& log, const ImagePathSource& imagePath);
void RemoveTrayFromAutorun(const logger::Log& log, const ImagePathSource& imagePath);

}  // namespace brivel::plugin
