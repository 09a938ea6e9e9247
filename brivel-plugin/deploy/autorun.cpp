/*
 * Locates, checks, creates and deletes the tray's autostart shortcut, and applies the settings'
 * rules for when to add or remove it. ShortcutPath is the only source of the link's location, so
 * IsEnabled, Enable and Disable all depend on reading the ProgramData environment variable. Enable
 * and Disable turn a failed lookup into an error, while IsEnabled turns it into false.
 */
#include "brivel-plugin/deploy/autorun.h"

#include <system_error>

#include "brivel-plugin/transaction.h"
#include "common/base/format.h"
#include "common/logger/process.h"
#include "common/sys/folders.h"

namespace brivel::plugin {

base::Result<std::filesystem::path> autostartApp::ShortcutPath() const {
  auto programData = sys::FolderFromEnvironment(kProgramDataVariable);
  if (!programData) return base::Fail(programData.error());
  return *programData / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "StartUp" /
         logger::PathFromUtf8(name_ + ".lnk");
}

bool autostartApp::IsEnabled() const {
  auto link = ShortcutPath();
  std::error_code ec;
  // Both a lookup failure and a filesystem error give false rather than an error, because exists
  // is given an error code.
  return link && std::filesystem::exists(*link, ec);
}

base::Result<void> autostartApp::Enable() const {
  auto link = ShortcutPath();
  if (!link) return base::Fail("autostart shortcut", link.error());
  std::error_code ec;
  // An already existing folder sets no error here, so only a real failure stops Enable.
  std::filesystem::create_directories(link->parent_path(), ec);
  if (ec) {
    return base::Fail(base::Format("create startup folder %s: %s", logger::PathToUtf8(link->parent_path()),
                                   ec.message()));
  }
  return detail::SaveShortcut(*link, exe_, workingDir_);
}

base::Result<void> autostartApp::Disable() const {
  auto link = ShortcutPath();
  if (!link) return base::Fail("autostart shortcut", link.error());
  std::error_code ec;
  // Removing an absent file is not an error here, so Disable on a missing shortcut succeeds.
  std::filesystem::remove(*link, ec);
  if (ec) return base::Fail(base::Format("remove %s: %s", logger::PathToUtf8(*link), ec.message()));
  return {};
}

autostartApp initAutostartApp(const std::filesystem::path& installDir, const std::filesystem::path& exePath) {
  return autostartApp(std::string(kAutostartEntryName), installDir / exePath, installDir);
}

void addToAutorun(const BrivelTray& settings, const autostartApp& app, const logger::Log& log) {
  // An existing shortcut is kept as it is and is not rewritten.
  if (!settings.AddToAutorun || settings.ConfigSource.empty() || app.IsEnabled()) return;
  if (auto enabled = app.Enable(); !enabled) {
    log.Error(PluginTransactionID(), "addToAutorun", "%v", enabled.error());
  }
}

void removeFromAutorun(const BrivelTray& settings, const autostartApp& app, const logger::Log& log) {
  // With AddToAutorun off, an existing shortcut stays.
  if (!settings.AddToAutorun || !app.IsEnabled()) return;
  if (auto disabled = app.Disable(); !disabled) {
    log.Error(PluginTransactionID(), "removeFromAutorun", "%v", disabled.error());
  }
}

}  // namespace brivel::plugin
