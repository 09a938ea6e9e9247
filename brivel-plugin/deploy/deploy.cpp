#include "brivel-plugin/deploy/deploy.h"

#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

#include "brivel-plugin/agentcore.h"
#include "brivel-plugin/deploy/autorun.h"
#include "brivel-plugin/transaction.h"
#include "common/base/file.h"
#include "common/base/base64.h"
#include "common/base/format.h"
#include "common/base/gzip.h"
#include "common/base/time.h"
#include "common/logger/process.h"
#include "common/sys/file_replace.h"
#include "common/sys/registry.h"

namespace brivel::plugin {

namespace fs = std::filesystem;

namespace {

using logger::PathFromUtf8;
using logger::PathToUtf8;

// Writes the "Finished ..." line however the operation ends.
class FinishedLine {
 public:
  FinishedLine(const logger::Log& log, const char* text) : log_(log), text_(text) {}
  ~FinishedLine() { log_.Info(PluginTransactionID(), text_); }
  FinishedLine(const FinishedLine&) = delete;
  FinishedLine& operator=(const FinishedLine&) = delete;

 private:
  const logger::Log& log_;
  const char* text_;
};

InstallResult Failed(base::Error error) { return InstallResult{InstallStatus::kFailed, std::move(error)}; }

fs::path WithSuffix(fs::path path, std::string_view suffix) {
  path += PathFromUtf8(suffix);
  return path;
}

base::Error FileError(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return base::Error(base::Format("%s %s: %s", what, PathToUtf8(path), ec.message()));
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Windows refuses to delete a read-only file, and a folder without write
// permission keeps its entries on POSIX systems; archive entries can come
// with such modes. Left behind, an old program's backup would make the next
// update's rename fail.
void AllowRemoval(const fs::path& path) {
  std::error_code ignored;
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add | fs::perm_options::nofollow, ignored);
}

// Removes one file, read-only or not.
void RemoveFile(const fs::path& path, std::error_code& ec) {
  AllowRemoval(path);
  fs::remove(path, ec);
}

// Removes a folder with everything below it, read-only entries included.
void RemoveTree(const fs::path& root, std::error_code& ec) {
  AllowRemoval(root);
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    AllowRemoval(it->path());
  }
  fs::remove_all(root, ec);
}

}  // namespace

std::string_view InstallStatusName(InstallStatus status) {
  switch (status) {
    case InstallStatus::kUpToDate:
      return "up to date";
    case InstallStatus::kUpdated:
      return "updated";
    case InstallStatus::kInstalled:
      return "installed";
    case InstallStatus::kFailed:
      return "failed";
  }
  return "unknown";
}

base::Result<std::string> ReadAgentCoreImagePath() {
  return sys::ReadMachineString(kAgentCoreServiceKey, kAgentCoreImagePathValue);
}

std::string installRootFromImagePath(std::string_view imagePath) {
  std::string_view root = imagePath;
  // The program path is quoted and followed by its arguments.
  if (const auto end = root.find("\" "); end != std::string_view::npos) root = root.substr(0, end);
  if (const auto folder = root.find(kAgentCoreServiceName); folder != std::string_view::npos) root = root.substr(0, folder);
  while (!root.empty() && root.front() == '"') root.remove_prefix(1);
  while (!root.empty() && root.back() == '"') root.remove_suffix(1);
  return std::string(root);
}

fs::path buildDstPath(const BrivelTray& settings, const ImagePathSource& readImagePath, const logger::Log& log) {
  auto imagePath = readImagePath();
  if (!imagePath) {
    log.Error(PluginTransactionID(), "BuildBrivelTrayPathError", "error in building brivel tray path %v",
              imagePath.error());
    return {};
  }
  const fs::path root = PathFromUtf8(installRootFromImagePath(*imagePath));
  // A relative folder would be taken from our current directory: we would
  // install there, and the uninstall would delete there.
  if (!root.is_absolute()) {
    log.Error(PluginTransactionID(), "BuildBrivelTrayPathError", "error in building brivel tray path %v",
              base::Error(base::Format("the agent core's service path %s does not start with a full folder path",
                                       *imagePath)));
    return {};
  }
  return root / PathFromUtf8(kAgentCoreServiceName) / PathFromUtf8(settings.WindowsDstPath);
}

base::Result<TrayLayout> getOSConfig(const ImagePathSource& imagePath) {
  const auto config = sConfig().Get();
  if (!config) return base::Fail("no plugin configuration is loaded");
  TrayLayout out;
  out.Settings = config->BrivelTray;
  out.InstallDir = buildDstPath(out.Settings, imagePath, logger::Get());
  out.ExePath = fs::path("bin") / PathFromUtf8(out.Settings.ExeFileName + ".exe");
  out.ConfigPath = fs::path("Resources") / PathFromUtf8(out.Settings.ConfigFileName);
  out.ZipPath = logger::ExecutableDir() / PathFromUtf8(out.Settings.ZipFileName);
  return out;
}

base::Result<bool> compareVersions(const fs::path& zipPath, const fs::path& installDir, const logger::Log& log) {
  auto archive = zip::Archive::Open(zipPath);
  if (!archive) return base::Fail("zip file open", archive.error());
  const zip::Entry* entry = archive->Find(kVersionFileName);
  if (entry == nullptr) return true;
  auto shipped = archive->Read(*entry);
  if (!shipped) return base::Fail(shipped.error());
  auto installed = base::ReadWholeFile(installDir / PathFromUtf8(kVersionFileName));
  if (!installed) {
    log.Error(PluginTransactionID(), "compareVersionsReadVersionFile", "%v", installed.error());
    return true;
  }
  return *shipped != *installed;
}

base::Result<void> copyFile(const zip::Archive& archive, const zip::Entry& entry, const fs::path& installDir) {
  auto relative = zip::SafeRelativePath(entry.Name);
  if (!relative) return base::Fail(relative.error());
  const fs::path target = (installDir / PathFromUtf8(*relative)).lexically_normal();
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return base::Fail(FileError("create folder", target.parent_path(), ec));
  // A program that is running cannot be deleted; it is renamed aside below.
  RemoveFile(target, ec);

  // The entry is read (and its checksum checked) before the target is
  // written, so a damaged entry leaves no half-written file.
  auto content = archive.Read(entry);
  if (!content) return base::Fail(content.error());

  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) {
    const fs::path aside = WithSuffix(target, base::Format(".%d.bak", base::NowSeconds()));
    fs::rename(target, aside, ec);
    if (ec) return base::Fail(FileError("rename the file in the way", target, ec));
    out.open(target, std::ios::binary | std::ios::trunc);
    if (!out) return base::Fail(base::Format("create %s: cannot be written", PathToUtf8(target)));
  }
  out.write(content->data(), static_cast<std::streamsize>(content->size()));
  out.close();
  if (!out) {
    fs::remove(target, ec);
    return base::Fail(base::Format("write %s: failed", PathToUtf8(target)));
  }
  // On Windows only the read-only flag follows; a file system without
  // permission bits is no reason to fail.
  fs::permissions(target, static_cast<fs::perms>(entry.Mode & 0777), ec);
  return {};
}

base::Result<void> extractArchive(const fs::path& zipPath, const fs::path& installDir, bool removeOnFailure) {
  auto archive = zip::Archive::Open(zipPath);
  if (!archive) return base::Fail("zip file open", archive.error());
  base::Result<void> copied;
  // Every name is checked before the first file is written, so that an
  // archive with one bad name changes nothing it would not have to.
  for (const zip::Entry& entry : archive->Entries()) {
    if (entry.IsDir) continue;
    if (auto safe = zip::SafeRelativePath(entry.Name); !safe) {
      copied = base::Fail(safe.error());
      break;
    }
  }
  if (copied) {
    for (const zip::Entry& entry : archive->Entries()) {
      if (entry.IsDir) continue;
      copied = copyFile(*archive, entry, installDir);
      if (!copied) break;
    }
  }
  if (!copied) {
    if (removeOnFailure) {
      std::error_code ignored;
      RemoveTree(installDir, ignored);
    }
    return base::Fail("full install - file copy", copied.error());
  }
  return {};
}

base::Result<void> replaceFiles(const fs::path& zipPath, const fs::path& installDir, const fs::path& exePath) {
  const fs::path exe = installDir / exePath;
  const fs::path backup = WithSuffix(exe, kBackupSuffix);
  std::error_code ec;
  RemoveFile(backup, ec);
  if (Exists(exe)) {
    fs::rename(exe, backup, ec);
    if (ec) {
      return base::Fail(base::Format("rename %s to %s: %s", PathToUtf8(exe), PathToUtf8(backup), ec.message()));
    }
  }
  if (auto extracted = extractArchive(zipPath, installDir, false); !extracted) {
    return base::Fail("exe replace - file copy", extracted.error());
  }
  return {};
}

void removeBakFiles(const fs::path& installDir) {
  std::error_code ec;
  std::vector<fs::path> backups;
  for (fs::recursive_directory_iterator it(installDir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && PathToUtf8(it->path().filename()).ends_with(kBackupSuffix)) {
      backups.push_back(it->path());
    }
  }
  for (const fs::path& backup : backups) RemoveFile(backup, ec);
}

base::Result<void> killProcesses(const fs::path& exePath, const processList& processes, const processManager& manager,
                                 const logger::Log& log) {
  // Matched at the end of the path, so the tray is ended wherever its
  // folder is, and also while it runs from its renamed backup.
  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  const std::string program = separator + PathToUtf8(exePath.lexically_normal());
  const std::string backup = program + std::string(kBackupSuffix);
  auto list = processes.Processes();
  if (!list) {
    log.Error(PluginTransactionID(), "getProcesses", "%v", list.error());
    return base::Fail(list.error());
  }
  for (const sys::ProcessEntry& process : *list) {
    auto exe = processes.Exe(process);
    if (!exe || !(exe->ends_with(program) || exe->ends_with(backup))) continue;
    if (!manager.FindProcess(process.ProcessID)) continue;
    log.Info(PluginTransactionID(), "Killing brivel tray process %d...", process.ProcessID);
    (void)manager.Kill(process.ProcessID);
  }
  return {};
}

InstallResult installBrivelTray(const processList& processes, const processManager& manager,
                                const ImagePathSource& imagePath) {
  const logger::Log log = logger::Get();
  const std::string tx = PluginTransactionID();
  log.Info(tx, "Started InstallBrivelTray");
  const FinishedLine finished(log, "Finished InstallBrivelTray");

  auto layout = getOSConfig(imagePath);
  if (!layout) return Failed(layout.error());
  if (!Exists(layout->ZipPath)) return Failed(base::Error("installation ZIP file is missing"));
  if (layout->InstallDir.empty()) {
    return Failed(base::Error("the install folder is unknown: the agent core's service entry cannot be read"));
  }
  const fs::path& dir = layout->InstallDir;
  const fs::path exe = dir / layout->ExePath;
  std::error_code ec;
  const bool folderMissing = !fs::is_directory(dir, ec);
  const bool exeMissing = !Exists(exe);
  const bool backupMissing = exeMissing && !Exists(WithSuffix(exe, kBackupSuffix));
  const autostartApp app = initAutostartApp(dir, layout->ExePath);

  if (folderMissing || (exeMissing && backupMissing)) {
    log.Info(tx, "InstallBrivelTray - performing full installation");
    if (folderMissing) {
      fs::create_directories(dir, ec);
      if (ec) return Failed(FileError("create install folder", dir, ec));
      fs::permissions(dir, static_cast<fs::perms>(0755), ec);
    }
    (void)killProcesses(layout->ExePath, processes, manager, log);
    if (auto extracted = extractArchive(layout->ZipPath, dir, true); !extracted) return Failed(extracted.error());
    addToAutorun(layout->Settings, app, log);
    return InstallResult{InstallStatus::kInstalled, std::nullopt};
  }

  bool replace = exeMissing;  // only its backup is left: a former update failed
  if (!replace) {
    auto different = compareVersions(layout->ZipPath, dir, log);
    if (!different) return Failed(base::Error::Wrap("compareVersions", different.error()));
    replace = *different;
  }
  if (replace) {
    log.Info(tx, "InstallBrivelTray - replacing files");
    (void)killProcesses(layout->ExePath, processes, manager, log);
    if (auto replaced = replaceFiles(layout->ZipPath, dir, layout->ExePath); !replaced) {
      return Failed(replaced.error());
    }
    addToAutorun(layout->Settings, app, log);
    removeBakFiles(dir);
    return InstallResult{InstallStatus::kUpdated, std::nullopt};
  }
  addToAutorun(layout->Settings, app, log);
  return InstallResult{InstallStatus::kUpToDate, std::nullopt};
}

base::Result<void> createTrayConfig(const ImagePathSource& imagePath) {
  const logger::Log log = logger::Get();
  const std::string tx = PluginTransactionID();
  log.Info(tx, "creating brivel tray config");
  auto layout = getOSConfig(imagePath);
  if (!layout) return base::Fail(layout.error());
  if (layout->InstallDir.empty()) return base::Fail("tray configuration: the install folder is unknown");
  const fs::path file = layout->InstallDir / layout->ConfigPath;
  std::error_code ec;

  if (!layout->Settings.ConfigSource.empty()) {
    fs::create_directories(file.parent_path(), ec);  // a failure shows in the write below
    log.Info(tx, "decode config started");
    base::Result<std::string> content = base::Base64Decode(layout->Settings.ConfigSource);
    if (content) {
      log.Info(tx, "unzip config started");
      content = base::GzipDecompress(*content);
    }
    if (!content) {
      log.Error(tx, "DecodeConfigFailed", "failed in decode/unzip the config %+v", content.error());
      return base::Fail(content.error());
    }
    log.Info(tx, "updating brivel tray config file");
    // Readers see the old content or the new, never a part, even after a crash.
    return sys::ReplaceFileContent(file, *content);
  }

  if (!Exists(file)) return {};
  log.Info(tx, "removing brivel tray config file");
  RemoveFile(file, ec);
  if (ec) return base::Fail(FileError("remove", file, ec));
  return {};
}

bool trayConfigExists(const ImagePathSource& imagePath) {
  auto layout = getOSConfig(imagePath);
  return layout && !layout->InstallDir.empty() && Exists(layout->InstallDir / layout->ConfigPath);
}

base::Result<void> unInstallBrivelTray(const processList& processes, const processManager& manager,
                                       const ImagePathSource& imagePath) {
  const logger::Log log = logger::Get();
  log.Info(PluginTransactionID(), "Started UnInstallBrivelTray");
  const FinishedLine finished(log, "Finished UnInstallBrivelTray");
  auto layout = getOSConfig(imagePath);
  if (!layout) return base::Fail(layout.error());
  if (auto killed = killProcesses(layout->ExePath, processes, manager, log); !killed) return killed;
  removeFromAutorun(layout->Settings, initAutostartApp(layout->InstallDir, layout->ExePath), log);
  std::this_thread::sleep_for(std::chrono::milliseconds(kUninstallSettleMs));
  if (!layout->InstallDir.empty()) {
    std::error_code ignored;
    RemoveTree(layout->InstallDir, ignored);
  }
  return {};
}

base::Result<void> UnInstallBrivelTray() {
  return unInstallBrivelTray(psProcessList(), osProcessManager(), ReadAgentCoreImagePath);
}

void AddTrayToAutorun(const logger::Log& log, const ImagePathSource& imagePath) {
  auto layout = getOSConfig(imagePath);
  if (!layout || layout->InstallDir.empty()) {
    log.Error(PluginTransactionID(), "addToAutorun", "%v",
              layout ? base::Error("the install folder is unknown") : layout.error());
    return;
  }
  addToAutorun(layout->Settings, initAutostartApp(layout->InstallDir, layout->ExePath), log);
}

void RemoveTrayFromAutorun(const logger::Log& log, const ImagePathSource& imagePath) {
  auto layout = getOSConfig(imagePath);
  if (!layout) {
    log.Error(PluginTransactionID(), "removeFromAutorun", "%v", layout.error());
    return;
  }
  removeFromAutorun(layout->Settings, initAutostartApp(layout->InstallDir, layout->ExePath), log);
}

base::Result<std::vector<sys::ProcessEntry>> psProcessList::Processes() const { return sys::ListProcesses(); }

base::Result<std::string> psProcessList::Exe(const sys::ProcessEntry& process) const {
  return sys::ProcessPath(process.ProcessID);
}

base::Result<void> osProcessManager::FindProcess(std::uint32_t processID) const {
  return sys::FindProcess(processID);
}

base::Result<void> osProcessManager::Kill(std::uint32_t processID) const { return sys::KillProcess(processID); }

}  // namespace brivel::plugin
