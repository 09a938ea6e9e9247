#include "brivel-plugin/deploy/deploy.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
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
#include "common/sys/file_security.h"
#include "common/sys/file_tree.h"
#include "common/sys/registry.h"

namespace brivel::plugin {

namespace fs = std::filesystem;

namespace {

using logger::PathFromUtf8;
using logger::PathToUtf8;
using sys::EntryKind;

constexpr std::string_view kStagingSuffix = ".staging";
// A version file is a few bytes; anything much larger is not one.
constexpr std::size_t kVersionFileLimitBytes = 64 * 1024;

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

bool IsKind(const fs::path& path, EntryKind kind) {
  auto found = sys::KindOf(path);
  return found && *found == kind;
}

// A refusal that keeps the service from acting on a folder it cannot trust
// is written at once: the callers of the configuration's operations do not
// log what they get back.
base::Error LogRefusal(const logger::Log& log, base::Error error) {
  log.Error(PluginTransactionID(), "InstallFolderRefused", "%v", error);
  return error;
}

// Gets the install folder ready for files. Nothing from below the agent
// core's installation root down to it may be a link; missing folders are
// created protected (so no other account ever had a hand in them); with
// `protect` an existing install folder is taken back (owner, access list,
// what lies below). Says whether the install folder itself was created.
base::Result<bool> prepareInstallFolder(const TrayLayout& layout, bool protect, const logger::Log& log) {
  if (auto checked = sys::RefuseLinksBelow(layout.InstallRoot, layout.InstallDir); !checked) {
    return base::Fail(LogRefusal(log, base::Error::Wrap("install folder", checked.error())));
  }
  // The root is the agent core's, normally there; what lies above it is not ours to check.
  std::error_code ec;
  fs::create_directories(layout.InstallRoot, ec);
  bool created = false;
  fs::path at = layout.InstallRoot;
  for (const fs::path& name : layout.InstallDir.lexically_relative(layout.InstallRoot)) {
    at /= name;
    if (!IsKind(at, EntryKind::kMissing)) continue;
    if (auto made = sys::CreateInstallFolder(at); !made) {
      return base::Fail(base::Error::Wrap("create install folder", made.error()));
    }
    created = true;
  }
  if (!created && protect) {
    if (auto protectedNow = sys::ProtectInstallFolder(layout.InstallDir); !protectedNow) {
      return base::Fail(LogRefusal(log, base::Error::Wrap("install folder", protectedNow.error())));
    }
  }
  return created;
}

// One file moved into the install folder, and what it replaced.
struct MovedFile {
  fs::path target;
  fs::path aside;  // empty: nothing was there
  bool movedIn = false;
};

// What replaceFiles has changed so far, so that it can be undone.
struct MoveJournal {
  std::vector<MovedFile> files;
  std::vector<fs::path> createdFolders;

  // Puts back what was there before, newest change first. What cannot be
  // put back is said in the result.
  base::Result<void> Undo() {
    base::Result<void> first;
    const auto keep = [&first](base::Result<void> result) {
      if (!result && first) first = std::move(result);
    };
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
      if (it->movedIn) keep(sys::RemoveEntry(it->target, EntryKind::kFile));
      if (!it->aside.empty()) keep(sys::MoveEntry(it->aside, it->target));
    }
    for (auto it = createdFolders.rbegin(); it != createdFolders.rend(); ++it) {
      (void)sys::RemoveEntry(*it, EntryKind::kFolder);
    }
    return first;
  }
};

// The folders from `installDir` down to `relative`'s folder: real ones, or
// made new (they inherit the install folder's protection). A link there was
// planted: it goes as itself.
base::Result<void> foldersFor(const fs::path& installDir, const fs::path& relative, MoveJournal& journal) {
  fs::path at = installDir;
  for (const fs::path& name : relative.parent_path()) {
    at /= name;
    auto kind = sys::KindOf(at);
    if (!kind) return base::Fail(kind.error());
    if (*kind == EntryKind::kFolder) continue;
    if (*kind == EntryKind::kLink) {
      if (auto removed = sys::RemoveEntry(at, EntryKind::kLink); !removed) return removed;
    } else if (*kind != EntryKind::kMissing) {
      return base::Fail(base::Format("a %s is in the way of the folder %s", sys::EntryKindName(*kind), PathToUtf8(at)));
    }
    std::error_code ec;
    fs::create_directory(at, ec);
    if (ec) return base::Fail(base::Format("create folder %s: %s", PathToUtf8(at), ec.message()));
    journal.createdFolders.push_back(at);
  }
  return {};
}

base::Result<void> moveIn(const fs::path& stagingDir, const fs::path& installDir, const fs::path& relative,
                          bool isProgram, MoveJournal& journal) {
  if (auto folders = foldersFor(installDir, relative, journal); !folders) return folders;
  const fs::path target = installDir / relative;
  auto kind = sys::KindOf(target);
  if (!kind) return base::Fail(kind.error());
  MovedFile step{target, {}, false};
  switch (*kind) {
    case EntryKind::kMissing:
      break;
    case EntryKind::kLink:
      if (auto removed = sys::RemoveEntry(target, EntryKind::kLink); !removed) return removed;
      break;
    case EntryKind::kFile: {
      fs::path aside = WithSuffix(target, isProgram ? std::string(kBackupSuffix)
                                                    : base::Format(".%d%s", base::NowSeconds(), kBackupSuffix));
      // The program's backup of an earlier update goes first; one still in
      // use makes the rename below fail.
      if (isProgram) {
        auto old = sys::KindOf(aside);
        if (old && (*old == EntryKind::kFile || *old == EntryKind::kLink)) (void)sys::RemoveEntry(aside, *old);
      }
      if (auto renamed = sys::MoveEntry(target, aside); !renamed) return renamed;
      step.aside = std::move(aside);
      break;
    }
    default:
      return base::Fail(
          base::Format("a %s is in the way of the file %s", sys::EntryKindName(*kind), PathToUtf8(target)));
  }
  journal.files.push_back(step);
  if (auto moved = sys::MoveEntry(stagingDir / relative, target); !moved) return moved;
  journal.files.back().movedIn = true;
  return {};
}

// Unpacks the archive into a new staging folder beside the install folder,
// checks it and moves its files in; the staging folder goes either way.
base::Result<void> deployRelease(const TrayLayout& layout) {
  const fs::path staging = StagingDirFor(layout.InstallDir);
  // Left by a run that was cut short, or put there by someone: it goes as
  // it is, and the folder is made anew, protected, by us.
  if (auto cleared = sys::RemoveTree(staging); !cleared) return base::Fail("remove the staging folder", cleared.error());
  if (auto made = sys::CreateInstallFolder(staging); !made) return base::Fail("create the staging folder", made.error());
  base::Result<void> deployed = extractArchive(layout.ZipPath, staging);
  if (deployed && !IsKind(staging / layout.ExePath, EntryKind::kFile)) {
    deployed = base::Fail(base::Format("the archive holds no %s: the tray could not start",
                                       PathToUtf8(layout.ExePath.generic_string())));
  }
  if (deployed) deployed = replaceFiles(staging, layout.InstallDir, layout.ExePath);
  (void)sys::RemoveTree(staging);
  return deployed;
}

}  // namespace

std::string_view TraySettingName(TraySetting setting) {
  switch (setting) {
    case TraySetting::kWindowsDstPath:
      return "WindowsDstPath";
    case TraySetting::kExeFileName:
      return "exeFileName";
    case TraySetting::kConfigFileName:
      return "configFileName";
    case TraySetting::kZipFileName:
      return "zipFileName";
  }
  return "unknown";
}

base::Result<void> TrayLayout::Require(std::initializer_list<TraySetting> used, std::string_view operation,
                                       const logger::Log& log) const {
  base::Result<void> out;
  for (const TraySetting setting : used) {
    const auto refused = Refused.find(setting);
    if (refused == Refused.end()) continue;
    log.Error(PluginTransactionID(), "InvalidBrivelTraySetting",
              "the setting brivelTray.%s is refused (%v): %s is not done", TraySettingName(setting), refused->second,
              std::string(operation));
    if (out) {
      out = base::Fail(base::Error::Wrap(base::Format("brivelTray.%s", TraySettingName(setting)), refused->second));
    }
  }
  return out;
}

fs::path StagingDirFor(const fs::path& installDir) {
  return installDir.parent_path() / WithSuffix(installDir.filename(), kStagingSuffix);
}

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

namespace {

// The folder that holds the agent core's folder, or empty (logged).
fs::path installRoot(const ImagePathSource& readImagePath, const logger::Log& log) {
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
  return root;
}

}  // namespace

fs::path buildDstPath(const BrivelTray& settings, const ImagePathSource& readImagePath, const logger::Log& log) {
  auto relative = base::PlainRelativePath(settings.WindowsDstPath);
  if (!relative) return {};
  const fs::path root = installRoot(readImagePath, log);
  if (root.empty()) return {};
  return root / PathFromUtf8(kAgentCoreServiceName) / *relative;
}

base::Result<TrayLayout> getOSConfig(const ImagePathSource& imagePath) {
  const auto config = sConfig().Get();
  if (!config) return base::Fail("no plugin configuration is loaded");
  TrayLayout out;
  out.Settings = config->BrivelTray;
  const auto plain = [&out](TraySetting setting, const std::string& value) -> fs::path {
    auto relative = base::PlainRelativePath(value);
    if (relative) return *relative;
    out.Refused.emplace(setting, std::move(relative.error()));
    return {};
  };
  const fs::path dst = plain(TraySetting::kWindowsDstPath, out.Settings.WindowsDstPath);
  const fs::path exe = plain(TraySetting::kExeFileName, out.Settings.ExeFileName);
  const fs::path configFile = plain(TraySetting::kConfigFileName, out.Settings.ConfigFileName);
  const fs::path zipFile = plain(TraySetting::kZipFileName, out.Settings.ZipFileName);
  if (!dst.empty()) {
    out.InstallRoot = installRoot(imagePath, logger::Get());
    if (!out.InstallRoot.empty()) out.InstallDir = out.InstallRoot / PathFromUtf8(kAgentCoreServiceName) / dst;
  }
  if (!exe.empty()) out.ExePath = fs::path("bin") / WithSuffix(exe, ".exe");
  if (!configFile.empty()) out.ConfigPath = fs::path("Resources") / configFile;
  if (!zipFile.empty()) out.ZipPath = logger::ExecutableDir() / zipFile;
  return out;
}

base::Result<bool> compareVersions(const fs::path& zipPath, const fs::path& installDir, const logger::Log& log) {
  auto archive = zip::Archive::Open(zipPath);
  if (!archive) return base::Fail("zip file open", archive.error());
  const zip::Entry* entry = archive->Find(kVersionFileName);
  if (entry == nullptr) return true;
  auto shipped = archive->Read(*entry);
  if (!shipped) return base::Fail(shipped.error());
  const fs::path versionFile = installDir / PathFromUtf8(kVersionFileName);
  base::Result<std::string> installed = base::Fail(base::Format("%s is not a plain file", PathToUtf8(versionFile)));
  if (IsKind(versionFile, EntryKind::kFile)) installed = base::ReadWholeFile(versionFile, kVersionFileLimitBytes);
  if (!installed) {
    log.Error(PluginTransactionID(), "compareVersionsReadVersionFile", "%v", installed.error());
    return true;
  }
  return *shipped != *installed;
}

base::Result<void> copyFile(const zip::Archive& archive, const zip::Entry& entry, const fs::path& stagingDir) {
  auto relative = zip::SafeRelativePath(entry.Name);
  if (!relative) return base::Fail(relative.error());
  const fs::path target = (stagingDir / PathFromUtf8(*relative)).lexically_normal();
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return base::Fail(base::Format("create folder %s: %s", PathToUtf8(target.parent_path()), ec.message()));
  // The entry is read (and its checksum checked) before the target is
  // written, so a damaged entry leaves no half-written file.
  auto content = archive.Read(entry);
  if (!content) return base::Fail(content.error());
  // A name the archive holds twice: the later entry wins, as it would when
  // unpacking by hand.
  if (auto cleared = sys::RemoveTree(target); !cleared) return cleared;
  auto file = sys::CreateNewFile(target, sys::FileProtection::kInherited);
  if (!file) return base::Fail(file.error());
  const bool written = std::fwrite(content->data(), 1, content->size(), file->get()) == content->size();
  if (!file->Close() || !written) return base::Fail(base::Format("write %s: failed", PathToUtf8(target)));
  // On Windows only the read-only flag follows; a file system without
  // permission bits is no reason to fail.
  fs::permissions(target, static_cast<fs::perms>(entry.Mode & 0777), ec);
  return {};
}

base::Result<void> extractArchive(const fs::path& zipPath, const fs::path& stagingDir) {
  auto archive = zip::Archive::Open(zipPath);
  if (!archive) return base::Fail("zip file open", archive.error());
  // Every name is checked before the first file is written.
  for (const zip::Entry& entry : archive->Entries()) {
    if (entry.IsDir) continue;
    if (auto safe = zip::SafeRelativePath(entry.Name); !safe) return base::Fail(safe.error());
  }
  for (const zip::Entry& entry : archive->Entries()) {
    if (entry.IsDir) continue;
    if (auto copied = copyFile(*archive, entry, stagingDir); !copied) return copied;
  }
  return {};
}

base::Result<void> replaceFiles(const fs::path& stagingDir, const fs::path& installDir, const fs::path& exePath) {
  auto listing = sys::ListTree(stagingDir);
  if (!listing) return base::Fail(listing.error());
  std::vector<fs::path> order = std::move(listing->files);
  // The program first and the version file last: a run cut short in between
  // leaves either the program missing beside its backup or the old version
  // file, and the next check replaces the files again either way.
  const fs::path version = PathFromUtf8(kVersionFileName);
  std::stable_partition(order.begin(), order.end(), [&](const fs::path& p) { return p == exePath; });
  std::stable_partition(order.begin(), order.end(), [&](const fs::path& p) { return p != version; });
  MoveJournal journal;
  for (const fs::path& relative : order) {
    auto moved = moveIn(stagingDir, installDir, relative, relative == exePath, journal);
    if (moved) continue;
    if (auto undone = journal.Undo(); !undone) {
      return base::Fail(base::Format("%s; putting back the previous files failed too: %s", moved.error().Text(),
                                     undone.error().Text()));
    }
    return moved;
  }
  return {};
}

void removeBakFiles(const fs::path& installDir) {
  auto listing = sys::ListTree(installDir);
  if (!listing) return;
  for (const fs::path& relative : listing->files) {
    if (PathToUtf8(relative.filename()).ends_with(kBackupSuffix)) {
      (void)sys::RemoveEntry(installDir / relative, EntryKind::kFile);
    }
  }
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
  if (auto plain = layout->Require({TraySetting::kWindowsDstPath, TraySetting::kExeFileName, TraySetting::kZipFileName},
                                   "installing or updating the tray", log);
      !plain) {
    return Failed(plain.error());
  }
  if (!IsKind(layout->ZipPath, EntryKind::kFile)) return Failed(base::Error("installation ZIP file is missing"));
  if (layout->InstallDir.empty()) {
    return Failed(base::Error("the install folder is unknown: the agent core's service entry cannot be read"));
  }
  const fs::path& dir = layout->InstallDir;
  const fs::path exe = dir / layout->ExePath;
  const bool folderMissing = IsKind(dir, EntryKind::kMissing);
  // Taken back before anything in it is looked at or trusted.
  auto prepared = prepareInstallFolder(*layout, /*protect=*/true, log);
  if (!prepared) return Failed(prepared.error());
  const bool exeMissing = !IsKind(exe, EntryKind::kFile);
  const bool backupMissing = exeMissing && !IsKind(WithSuffix(exe, kBackupSuffix), EntryKind::kFile);
  const autostartApp app = initAutostartApp(dir, layout->ExePath);

  const bool full = folderMissing || (exeMissing && backupMissing);
  if (full) {
    log.Info(tx, "InstallBrivelTray - performing full installation");
  } else {
    bool replace = exeMissing;  // only its backup is left: a former update was cut short
    if (!replace) {
      auto different = compareVersions(layout->ZipPath, dir, log);
      if (!different) return Failed(base::Error::Wrap("compareVersions", different.error()));
      replace = *different;
    }
    if (!replace) {
      addToAutorun(layout->Settings, app, log);
      return InstallResult{InstallStatus::kUpToDate, std::nullopt};
    }
    log.Info(tx, "InstallBrivelTray - replacing files");
  }
  (void)killProcesses(layout->ExePath, processes, manager, log);
  if (auto deployed = deployRelease(*layout); !deployed) {
    // A full installation into a folder made for it leaves nothing behind.
    if (*prepared) (void)sys::RemoveTree(dir);
    base::Error error = base::Error::Wrap("full install - file copy", deployed.error());
    return Failed(full ? std::move(error) : base::Error::Wrap("exe replace - file copy", std::move(error)));
  }
  addToAutorun(layout->Settings, app, log);
  removeBakFiles(dir);
  return InstallResult{full ? InstallStatus::kInstalled : InstallStatus::kUpdated, std::nullopt};
}

base::Result<void> createTrayConfig(const ImagePathSource& imagePath) {
  const logger::Log log = logger::Get();
  const std::string tx = PluginTransactionID();
  log.Info(tx, "creating brivel tray config");
  auto layout = getOSConfig(imagePath);
  if (!layout) return base::Fail(layout.error());
  if (auto plain = layout->Require({TraySetting::kWindowsDstPath, TraySetting::kConfigFileName},
                                   "writing the tray configuration", log);
      !plain) {
    return plain;
  }
  if (layout->InstallDir.empty()) return base::Fail("tray configuration: the install folder is unknown");
  const fs::path file = layout->InstallDir / layout->ConfigPath;

  if (!layout->Settings.ConfigSource.empty()) {
    if (auto prepared = prepareInstallFolder(*layout, /*protect=*/false, log); !prepared) {
      return base::Fail(prepared.error());
    }
    if (auto checked = sys::RefuseLinksBelow(layout->InstallDir, file.parent_path()); !checked) {
      return base::Fail(LogRefusal(log, base::Error::Wrap("tray configuration", checked.error())));
    }
    std::error_code ec;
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

  if (auto checked = sys::RefuseLinksBelow(layout->InstallRoot, file.parent_path()); !checked) {
    return base::Fail(LogRefusal(log, base::Error::Wrap("tray configuration", checked.error())));
  }
  auto kind = sys::KindOf(file);
  if (!kind) return base::Fail(kind.error());
  if (*kind == EntryKind::kMissing) return {};
  log.Info(tx, "removing brivel tray config file");
  return sys::RemoveEntry(file, *kind == EntryKind::kLink ? EntryKind::kLink : EntryKind::kFile);
}

bool trayConfigExists(const ImagePathSource& imagePath) {
  auto layout = getOSConfig(imagePath);
  if (!layout || layout->InstallDir.empty() || layout->ConfigPath.empty()) return false;
  const fs::path file = layout->InstallDir / layout->ConfigPath;
  return sys::RefuseLinksBelow(layout->InstallRoot, file.parent_path()) && IsKind(file, EntryKind::kFile);
}

base::Result<void> unInstallBrivelTray(const processList& processes, const processManager& manager,
                                       const ImagePathSource& imagePath) {
  const logger::Log log = logger::Get();
  log.Info(PluginTransactionID(), "Started UnInstallBrivelTray");
  const FinishedLine finished(log, "Finished UnInstallBrivelTray");
  auto layout = getOSConfig(imagePath);
  if (!layout) return base::Fail(layout.error());
  if (auto plain = layout->Require({TraySetting::kWindowsDstPath, TraySetting::kExeFileName}, "uninstalling the tray",
                                   log);
      !plain) {
    return plain;
  }
  if (auto killed = killProcesses(layout->ExePath, processes, manager, log); !killed) return killed;
  removeFromAutorun(layout->Settings, initAutostartApp(layout->InstallDir, layout->ExePath), log);
  std::this_thread::sleep_for(std::chrono::milliseconds(kUninstallSettleMs));
  if (layout->InstallDir.empty()) return {};
  const fs::path& dir = layout->InstallDir;
  if (auto checked = sys::RefuseLinksBelow(layout->InstallRoot, dir.parent_path()); !checked) {
    return base::Fail(LogRefusal(log, base::Error::Wrap("uninstall", checked.error())));
  }
  // Taken back first, so that nobody can plant anything while it goes; it
  // goes even when that fails, links in it as themselves.
  if (IsKind(dir, EntryKind::kFolder)) (void)sys::ProtectInstallFolder(dir);
  if (auto removed = sys::RemoveTree(dir); !removed) {
    log.Error(PluginTransactionID(), "RemoveInstallFolderFailed", "%v", removed.error());
  }
  return {};
}

base::Result<void> UnInstallBrivelTray() {
  return unInstallBrivelTray(psProcessList(), osProcessManager(), ReadAgentCoreImagePath);
}

void AddTrayToAutorun(const logger::Log& log, const ImagePathSource& imagePath) {
  auto layout = getOSConfig(imagePath);
  if (!layout) {
    log.Error(PluginTransactionID(), "addToAutorun", "%v", layout.error());
    return;
  }
  if (!layout->Require({TraySetting::kWindowsDstPath, TraySetting::kExeFileName}, "adding the tray to autorun", log)) {
    return;
  }
  if (layout->InstallDir.empty()) {
    log.Error(PluginTransactionID(), "addToAutorun", "%v", base::Error("the install folder is unknown"));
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
  if (!layout->Require({TraySetting::kWindowsDstPath, TraySetting::kExeFileName}, "removing the tray from autorun",
                       log)) {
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
