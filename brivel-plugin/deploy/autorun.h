// The tray's autostart entry: a shell shortcut "BrivelTray.lnk" in the
// all-users Startup folder (Microsoft, Windows, Start Menu, Programs, StartUp
// below %ProgramData%), so that every user who logs on gets the tray.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "brivel-plugin/config.h"
#include "common/base/error.h"
#include "common/logger/logger.h"

namespace brivel::plugin {

inline constexpr std::string_view kAutostartEntryName = "BrivelTray";
inline constexpr std::string_view kProgramDataVariable = "ProgramData";

// autostartApp and initAutostartApp are names the system documents, kept on
// purpose.
class autostartApp {
 public:
  autostartApp(std::string name, std::filesystem::path exe, std::filesystem::path workingDir)
      : name_(std::move(name)), exe_(std::move(exe)), workingDir_(std::move(workingDir)) {}

  // Creates the Startup folder when needed and saves the shortcut: target
  // the program, no arguments, working folder the install folder.
  [[nodiscard]] base::Result<void> Enable() const;
  [[nodiscard]] base::Result<void> Disable() const;
  // Whether the shortcut file exists.
  [[nodiscard]] bool IsEnabled() const;

  [[nodiscard]] base::Result<std::filesystem::path> ShortcutPath() const;
  [[nodiscard]] const std::filesystem::path& Exe() const { return exe_; }
  [[nodiscard]] const std::filesystem::path& WorkingDir() const { return workingDir_; }

 private:
  std::string name_;
  std::filesystem::path exe_;
  std::filesystem::path workingDir_;
};

// The entry for the program `exePath` (relative) of `installDir`.
[[nodiscard]] autostartApp initAutostartApp(const std::filesystem::path& installDir,
                                            const std::filesystem::path& exePath);

// The rules the installation, the uninstall and the two public operations
// share. Adding happens only when AddToAutorun is set and there is a tray
// configuration to run with; removing only when AddToAutorun is set (with it
// off an existing entry is left alone). Failures are logged with the IDs
// "addToAutorun" and "removeFromAutorun".
void addToAutorun(const BrivelTray& settings, const autostartApp& app, const logger::Log& log);
void removeFromAutorun(const BrivelTray& settings, const autostartApp& app, const logger::Log& log);

namespace detail {
// Saves a shortcut file; the shell's shortcut object on Windows, a small text
// file elsewhere (for the native tests).
[[nodiscard]] base::Result<void> SaveShortcut(const std::filesystem::path& link, const std::filesystem::path& target,
                                              const std::filesystem::path& workingDir);
}  // namespace detail

}  // namespace brivel::plugin
