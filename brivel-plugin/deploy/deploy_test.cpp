/*
 * Tests the tray deployment operations against a small machine built in a temporary folder: an
 * agent core folder, a plugin folder holding the archive, and an all-users folder, with the agent
 * core's service command line pointing into it. Each fixture test edits a BrivelTray settings
 * value and publishes it with Apply, because the operations read the configuration afresh at each
 * call. The tests drive install, update, uninstall, the tray configuration file and the autostart
 * shortcut through FakeProcesses, which records the IDs it is asked to kill. They then check the
 * files left behind and the captured log lines. Link and file-mode tests run only off Windows.
 */
#include "brivel-plugin/deploy/deploy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brivel-plugin/agentcore.h"
#include "brivel-plugin/deploy/autorun.h"
#include "brivel-plugin/deploy/test_support.h"
#include "common/base/base64.h"
#include "common/base/gzip.h"
#include "common/base/utf.h"
#include "common/base/test_support.h"
#include "common/logger/process.h"
#include "common/logger/test_support.h"
#include "common/zip/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace brivel::plugin {
namespace {

namespace fs = std::filesystem;
using base::testing::ReadFile;
using base::testing::TempDir;
using base::testing::WriteFile;
using logger::PathToUtf8;
using testing::FakeProcesses;
using base::testing::ScopedEnv;
using logger::testing::LogCapture;
using zip::testing::EntrySpec;
using zip::testing::ZipBuilder;

// Stored gzip-compressed and Base64-encoded as ConfigSource in SetUp; createTrayConfig must write
// exactly this text back.
constexpr std::string_view kTrayConfig = R"({"MenuItems":[{"Name":"Help"}]})";

// The agent core's service command line, set for one test. On Windows it is
// the real registry value (in the test's own Wine prefix), put back
// afterwards; elsewhere Source() answers with it.
class ServiceImagePath {
 public:
  ServiceImagePath() {
#ifdef _WIN32
    HKEY key = nullptr;
    // Only read access is asked for; the destructor writes through RegSetKeyValueW or deletes
    // through the Reg*Delete calls, which open the key themselves.
    existed_ = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS;
    if (existed_) {
      wchar_t value[2048];
      // RegGetValueW takes the buffer size in bytes, not characters: 2048 wide characters give
      // 4096.
      DWORD bytes = sizeof(value);
      // Accepts either string type, and RRF_NOEXPAND returns an expandable value with its
      // environment references unexpanded, so writing it back restores the same text.
      constexpr DWORD kAsStored = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
      if (RegGetValueW(key, nullptr, kValue.c_str(), kAsStored, nullptr, value, &bytes) == ERROR_SUCCESS) {
        old_ = value;
      }
      RegCloseKey(key);
    }
#endif
  }
  // Three cases: the key was absent before the test and is deleted with everything below it; the
  // value existed and is rewritten as saved; the key existed without the value and only the value
  // is deleted.
  ~ServiceImagePath() {
#ifdef _WIN32
    if (!existed_) {
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey.c_str());
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey.c_str());
    } else if (old_) {
      Write(*old_);
    } else {
      RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kKey.c_str(), kValue.c_str());
    }
#endif
  }
  // Not copyable: each copy's destructor would restore the registry again.
  ServiceImagePath(const ServiceImagePath&) = delete;
  ServiceImagePath& operator=(const ServiceImagePath&) = delete;

  // None: the value is missing.
  void Set(std::optional<std::string> imagePath) {
#ifdef _WIN32
    if (imagePath) {
      Write(std::wstring(fs::path(logger::PathFromUtf8(*imagePath)).wstring()));
    } else {
      RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kKey.c_str(), kValue.c_str());
    }
#else
    imagePath_ = std::move(imagePath);
#endif
  }

  // What the operations read the command line through.
  [[nodiscard]] ImagePathSource Source() const {
#ifdef _WIN32
    return ReadAgentCoreImagePath;
#else
    return [this]() -> base::Result<std::string> {
      // Mirrors a missing registry value, so MissingServiceEntryFailsTheInstall behaves alike on
      // every system.
      if (!imagePath_) return base::Fail("reading the service entry: not found");
      return *imagePath_;
    };
#endif
  }

 private:
#ifdef _WIN32
  // Built once from the UTF-8 constants kAgentCoreServiceKey and kAgentCoreImagePathValue that the
  // production reader also uses.
  inline static const std::wstring kKey = base::Utf8ToWide(kAgentCoreServiceKey).value();
  inline static const std::wstring kValue = base::Utf8ToWide(kAgentCoreImagePathValue).value();
  // Services keep their command line as an expandable string.
  static void Write(const std::wstring& value) {
    // The size is in bytes and counts the terminating null: a 4-character path gives (4 + 1) * 2 =
    // 10. ASSERT_EQ works here because Write returns void; a failure returns from Write only, not
    // from the test.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey.c_str(), kValue.c_str(), REG_EXPAND_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  bool existed_ = false;
  std::optional<std::wstring> old_;
#else
  std::optional<std::string> imagePath_;
#endif
};

// value() requires the compression to succeed; the tests only compress known texts.
std::string GzipBase64(std::string_view text) { return base::Base64Encode(base::GzipCompress(text).value()); }

// One machine: an agent core installed in "<temp>/Agent Files/Tessivar", the
// plugin program in "<temp>/plugin" with the archive beside it, and the
// all-users folders in "<temp>/ProgramData".
class DeployTest : public ::testing::Test {
 protected:
  // Order matters: the plugin folder and process arguments come first, then the service command
  // line, and Apply last so the first operation sees the full settings.
  void SetUp() override {
    fs::create_directories(pluginDir_);
    // The program's own name, so that the process logger stays the same one.
    const std::string argv0 = PathToUtf8(pluginDir_ / logger::PathFromUtf8(logger::ProcessName()));
    const char* argv[] = {argv0.c_str()};
    logger::SetProcessArgs(1, argv);
    // Quoted because the path holds spaces. installRootFromImagePath turns it into agentRoot_, and
    // with WindowsDstPath the install folder becomes installDir_.
    imagePath_.Set("\"" + PathToUtf8(agentRoot_ / "Tessivar" / "agent core.exe") + "\" -service run");
    settings_.WindowsDstPath = "BrivelTray";
    settings_.ExeFileName = "platform-brivel-tray";
    settings_.ConfigFileName = "configuration.json";
    settings_.ZipFileName = "tray.zip";
    settings_.AddToAutorun = true;
    settings_.ConfigSource = GzipBase64(kTrayConfig);
    Apply();
  }
  // Leaves no configuration behind, so a later test cannot run on this test's settings.
  void TearDown() override { sConfig().ReplaceConfig(nullptr); }

  void Apply() {
    auto config = std::make_shared<Config>();
    config->BrivelTray = settings_;
    sConfig().ReplaceConfig(config);
  }

  // The version entry is stored uncompressed. "bin/" is an explicit folder entry (040755). The
  // program carries a regular-file mode of 0100755, whose permission bits 0755
  // FullInstallOnAnEmptyMachine checks. The library's 3000 bytes use the default compression.
  static ZipBuilder Release(std::string_view version) {
    ZipBuilder zip;
    zip.Add(EntrySpec{.name = "version", .content = std::string(version), .deflate = false});
    zip.Add(EntrySpec{.name = "bin/", .content = "", .deflate = false, .unixMode = 040755});
    zip.Add(EntrySpec{.name = "bin/platform-brivel-tray.exe",
                      .content = "tray program " + std::string(version),
                      .unixMode = 0100755});
    zip.Add("bin/libgcrypt-20.dll", std::string(3000, 'g'));
    zip.Add("Resources/icon.bmp", "BM icon");
    return zip;
  }
  void WriteArchive(const ZipBuilder& zip) const { WriteFile(pluginDir_ / "tray.zip", zip.Bytes()); }

  // One FakeProcesses answers both roles, so the IDs it lists are the ones whose kills it records.
  InstallResult Install() { return installBrivelTray(processes_, processes_, imagePath_.Source()); }

  [[nodiscard]] fs::path Exe() const { return installDir_ / "bin" / "platform-brivel-tray.exe"; }
  [[nodiscard]] fs::path Backup() const { return installDir_ / "bin" / "platform-brivel-tray.exe.bak"; }
  // Found through the ProgramData variable, which programDataEnv_ points at programData_.
  [[nodiscard]] fs::path Shortcut() const {
    return programData_ / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "StartUp" / "BrivelTray.lnk";
  }
  // Returns names only, from every level of the install folder; empty when the folder does not
  // exist.
  [[nodiscard]] std::vector<std::string> BakFiles() const {
    std::vector<std::string> out;
    if (!fs::exists(installDir_)) return out;
    for (const auto& e : fs::recursive_directory_iterator(installDir_)) {
      if (e.path().filename().string().ends_with(".bak")) out.push_back(e.path().filename().string());
    }
    return out;
  }

  // Members are built in declaration order, so each path is declared after what it is built from
  // (dir_, then agentRoot_), and programDataEnv_ after programData_.
  LogCapture log_;
  TempDir dir_;
  fs::path agentRoot_ = dir_ / "Agent Files";
  fs::path installDir_ = agentRoot_ / "Tessivar" / "BrivelTray";
  fs::path pluginDir_ = dir_ / "plugin";
  fs::path programData_ = dir_ / "ProgramData";
  ScopedEnv programDataEnv_{"ProgramData", PathToUtf8(programData_).c_str()};
  ServiceImagePath imagePath_;
  BrivelTray settings_;
  FakeProcesses processes_;
};

TEST_F(DeployTest, WithoutAnArchiveNothingIsTouched) {
  // A tray running from the install path, so a kill would show if the install got that far.
  processes_.processes = {{7, PathToUtf8(Exe())}};
  const InstallResult result = Install();
  EXPECT_EQ(result.Code, InstallStatus::kFailed);
  ASSERT_TRUE(result.Err);
  EXPECT_EQ(result.Err->Text(), "installation ZIP file is missing");
  // The missing archive is found before any folder is created or any process is ended.
  EXPECT_FALSE(fs::exists(agentRoot_));
  EXPECT_TRUE(processes_.killed.empty());
  EXPECT_TRUE(log_.Has("Started InstallBrivelTray"));
  EXPECT_TRUE(log_.Has("Finished InstallBrivelTray"));
}

TEST_F(DeployTest, FullInstallOnAnEmptyMachine) {
  WriteArchive(Release("v1"));
  // A tray that runs from some other folder is ended too.
  const fs::path elsewhere = dir_ / "old place" / "bin" / "platform-brivel-tray.exe";
  // Process 12's path does not end with bin and the program name, so only 11 may be ended.
  processes_.processes = {{11, PathToUtf8(elsewhere)}, {12, PathToUtf8(dir_ / "bin" / "other.exe")}};

  const InstallResult result = Install();
  ASSERT_EQ(result.Code, InstallStatus::kInstalled) << (result.Err ? result.Err->Text() : "");
  EXPECT_FALSE(result.Err);
  EXPECT_EQ(ReadFile(installDir_ / "version"), "v1");
  EXPECT_EQ(ReadFile(Exe()), "tray program v1");
  EXPECT_EQ(ReadFile(installDir_ / "bin" / "libgcrypt-20.dll"), std::string(3000, 'g'));
  EXPECT_EQ(ReadFile(installDir_ / "Resources" / "icon.bmp"), "BM icon");
  EXPECT_EQ(processes_.killed, std::vector<std::uint32_t>{11});
  EXPECT_TRUE(fs::exists(Shortcut()));
  EXPECT_TRUE(log_.Has("InstallBrivelTray - performing full installation"));
  EXPECT_TRUE(log_.Has("Killing brivel tray process 11..."));
#ifndef _WIN32
  // The version entry has no mode of its own and ends up 0644.
  EXPECT_EQ(fs::status(Exe()).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(installDir_ / "version").permissions() & fs::perms::all, static_cast<fs::perms>(0644));
#endif
}

// The shortcut is made only when autorun is asked for and there is a tray
// configuration to run with.
TEST_F(DeployTest, AutostartShortcutRules) {
  WriteArchive(Release("v1"));
  const struct {
    bool addToAutorun;
    const char* configSource;
    bool shortcut;
  } cases[] = {{true, "x", true}, {true, "", false}, {false, "x", false}, {false, "", false}};
  for (const auto& c : cases) {
    // Each round starts from nothing, so every install is a full one and any shortcut seen is from
    // this round.
    fs::remove_all(installDir_);
    fs::remove(Shortcut());
    settings_.AddToAutorun = c.addToAutorun;
    settings_.ConfigSource = c.configSource;
    Apply();
    ASSERT_EQ(Install().Code, InstallStatus::kInstalled);
    EXPECT_EQ(fs::exists(Shortcut()), c.shortcut) << c.addToAutorun << " '" << c.configSource << "'";
  }
}

TEST_F(DeployTest, SecondRunWithTheSameArchiveChangesNothing) {
  WriteArchive(Release("v1"));
  ASSERT_EQ(Install().Code, InstallStatus::kInstalled);
  // Marks that any copy would overwrite.
  WriteFile(installDir_ / "bin" / "libgcrypt-20.dll", "local");
  WriteFile(Exe(), "running program");
  processes_.processes = {{21, PathToUtf8(Exe())}};
  processes_.killed.clear();

  const InstallResult result = Install();
  EXPECT_EQ(result.Code, InstallStatus::kUpToDate);
  EXPECT_FALSE(result.Err);
  EXPECT_TRUE(processes_.killed.empty());
  EXPECT_EQ(ReadFile(installDir_ / "bin" / "libgcrypt-20.dll"), "local");
  EXPECT_EQ(ReadFile(Exe()), "running program");
}

TEST_F(DeployTest, ChangedVersionReplacesTheFilesAfterEndingTheTray) {
  WriteArchive(Release("v1"));
  ASSERT_EQ(Install().Code, InstallStatus::kInstalled);
  // A backup with a time-stamped name left by an earlier update; BakFiles below shows that
  // removeBakFiles clears it too.
  WriteFile(installDir_ / "Resources" / "icon.bmp.1700000000.bak", "left by an earlier update");
  // Both the program and its ".bak" copy are running trays, so both IDs are ended.
  processes_.processes = {{31, PathToUtf8(Exe())}, {32, PathToUtf8(Backup())}};
  processes_.killed.clear();

  WriteArchive(Release("v2"));
  const InstallResult result = Install();
  ASSERT_EQ(result.Code, InstallStatus::kUpdated) << (result.Err ? result.Err->Text() : "");
  EXPECT_EQ(processes_.killed, (std::vector<std::uint32_t>{31, 32}));
  EXPECT_EQ(ReadFile(installDir_ / "version"), "v2");
  EXPECT_EQ(ReadFile(Exe()), "tray program v2");
  EXPECT_TRUE(BakFiles().empty()) << ::testing::PrintToString(BakFiles());
  EXPECT_TRUE(log_.Has("InstallBrivelTray - replacing files"));

  // One byte of difference is enough, older or newer.
  WriteArchive(Release("v1"));
  EXPECT_EQ(Install().Code, InstallStatus::kUpdated);
  EXPECT_EQ(ReadFile(Exe()), "tray program v1");
}

TEST_F(DeployTest, ArchiveWithoutVersionAlwaysReplaces) {
  // Without a "version" entry the first run is a full install (no program yet) and every later run
  // is an update.
  WriteArchive(ZipBuilder().Add("bin/platform-brivel-tray.exe", "tray"));
  ASSERT_EQ(Install().Code, InstallStatus::kInstalled);
  EXPECT_EQ(Install().Code, InstallStatus::kUpdated);
  EXPECT_EQ(Install().Code, InstallStatus::kUpdated);
}

TEST_F(DeployTest, UnreadableInstalledVersionCountsAsDifferent) {
  WriteArchive(Release("v1"));
  ASSERT_EQ(Install().Code, InstallStatus::kInstalled);
  // compareVersions logs the unreadable file and treats it as different; the update writes it
  // again, so the third run finds it current.
  fs::remove(installDir_ / "version");
  EXPECT_EQ(Install().Code, InstallStatus::kUpdated);
  EXPECT_TRUE(log_.Has("compareVersionsReadVersionFile"));
  EXPECT_EQ(Install().Code, InstallStatus::kUpToDate);
}

TEST_F(DeployTest, ProgramGoneWithOrWithoutItsBackup) {
  WriteArchive(Release("v1"));
  ASSERT_EQ(Install().Code, InstallStatus::kInstalled);

  // Only the backup is left, as after a failed update: the files are
  // replaced without looking at the version.
  fs::rename(Exe(), Backup());
  // Counts as an update, not an install, and the stale backup is removed afterwards.
  EXPECT_EQ(Install().Code, InstallStatus::kUpdated);
  EXPECT_EQ(ReadFile(Exe()), "tray program v1");
  EXPECT_FALSE(fs::exists(Backup()));

  fs::remove(Exe());
  WriteFile(installDir_ / "Resources" / "user-file.txt", "kept");
  // A full install into an existing folder adds the files without emptying it: the user's file
  // survives.
  EXPECT_EQ(Install().Code, InstallStatus::kInstalled);
  EXPECT_EQ(ReadFile(Exe()), "tray program v1");
  EXPECT_EQ(ReadFile(installDir_ / "Resources" / "user-file.txt"), "kept");
}

TEST_F(DeployTest, FailedCopyDuringFullInstallRemovesTheFolder) {
  ZipBuilder zip = Release("v1");
  // The recorded CRC of 42 does not match the content, so unpacking this entry fails.
  zip.Add(EntrySpec{.name = "Resources/damaged.png", .content = "png bytes", .crc = 42});
  WriteArchive(zip);
  const InstallResult result = Install();
  EXPECT_EQ(result.Code, InstallStatus::kFailed);
  ASSERT_TRUE(result.Err);
  EXPECT_TRUE(result.Err->Text().starts_with("full install - file copy: ")) << result.Err->Text();
  EXPECT_NE(result.Err->Text().find("damaged.png"), std::string::npos) << result.Err->Text();
  EXPECT_FALSE(fs::exists(installDir_));
  // Autostart registration follows only a successful install, so no shortcut appears.
  EXPECT_FALSE(fs::exists(Shortcut()));
}

// An update either completes or leaves the previous version whole and
// runnable: whether the archive breaks while it is unpacked (its third
// entry damaged) or a file cannot be moved in (the third, with a folder in
// its way), nothing of the new version stays, and the next run tries again.
TEST_F(DeployTest, FailedUpdateLeavesThePreviousVersionWhole) {
  WriteArchive(Release("v1"));
  ASSERT_EQ(Install().Code, InstallStatus::kInstalled);
  WriteFile(installDir_ / "bin" / "libgcrypt-20.dll", "v1 library");
  const auto expectV1Whole = [&](const char* why) {
    EXPECT_EQ(ReadFile(Exe()), "tray program v1") << why;
    EXPECT_EQ(ReadFile(installDir_ / "bin" / "libgcrypt-20.dll"), "v1 library") << why;
    EXPECT_EQ(ReadFile(installDir_ / "version"), "v1") << why;
    EXPECT_TRUE(BakFiles().empty()) << why << ": " << ::testing::PrintToString(BakFiles());
    // Besides the three files, no backup and no staging folder may remain after the failure.
    EXPECT_FALSE(fs::exists(StagingDirFor(installDir_))) << why;
  };

  // Entries in this order: the damaged third entry stops the unpacking before the library, and
  // since the files are staged, the install folder is never reached.
  ZipBuilder broken;
  broken.Add("version", "v2");
  broken.Add("bin/platform-brivel-tray.exe", "tray program v2");
  broken.Add(EntrySpec{.name = "Resources/damaged.png", .content = "png bytes", .crc = 42});
  broken.Add("bin/libgcrypt-20.dll", "v2 library");
  WriteArchive(broken);
  InstallResult result = Install();
  EXPECT_EQ(result.Code, InstallStatus::kFailed);
  ASSERT_TRUE(result.Err);
  // The update wraps the extraction error in its own prefix, so both prefixes appear.
  EXPECT_TRUE(result.Err->Text().starts_with("exe replace - file copy: full install - file copy: "))
      << result.Err->Text();
  expectV1Whole("damaged entry");

  WriteArchive(Release("v2"));
  fs::remove(installDir_ / "Resources" / "icon.bmp");
  // A non-empty folder where the new icon.bmp must go; the moves already done (program and
  // library) must be put back.
  fs::create_directories(installDir_ / "Resources" / "icon.bmp" / "in the way");
  result = Install();
  EXPECT_EQ(result.Code, InstallStatus::kFailed);
  ASSERT_TRUE(result.Err);
  EXPECT_NE(result.Err->Text().find("is in the way of the file"), std::string::npos) << result.Err->Text();
  expectV1Whole("folder in the way");

  // Once the obstacle is gone the same archive updates normally, so the failed runs left nothing
  // in the way.
  fs::remove_all(installDir_ / "Resources" / "icon.bmp");
  EXPECT_EQ(Install().Code, InstallStatus::kUpdated);
  EXPECT_EQ(ReadFile(Exe()), "tray program v2");
  EXPECT_EQ(ReadFile(installDir_ / "version"), "v2");
  EXPECT_TRUE(BakFiles().empty());
}

#ifndef _WIN32
// Every install, update and uninstall takes the folder back first: what
// others could change before (modes standing in for access lists here)
// they cannot change after, whatever the operation then finds to do.
TEST_F(DeployTest, TheInstallFolderIsTakenBackBeforeEveryOperation) {
  WriteArchive(Release("v1"));
  ASSERT_EQ(Install().Code, InstallStatus::kInstalled);
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(installDir_), static_cast<fs::perms>(0755));
  // Round 0 is an up-to-date run, which still takes the folder back though it copies nothing.
  for (int round = 0; round < 2; ++round) {  // up to date, then updated
    // Every permission bit is opened before each round; after Install the folder must be 0755
    // again, and bin writable by its owner only.
    fs::permissions(installDir_, fs::perms::all);
    fs::permissions(installDir_ / "bin", fs::perms::all);
    if (round == 1) WriteArchive(Release("v2"));
    const InstallResult result = Install();
    EXPECT_EQ(result.Code, round == 0 ? InstallStatus::kUpToDate : InstallStatus::kUpdated);
    EXPECT_EQ(mode(installDir_), static_cast<fs::perms>(0755)) << round;
    EXPECT_EQ(mode(installDir_ / "bin") & (fs::perms::group_write | fs::perms::others_write), fs::perms::none)
        << round;
  }
}
#endif

// An archive without the program would install a tray that cannot start.
TEST_F(DeployTest, ArchiveWithoutTheProgramIsRefused) {
  // The archive has a version and a resource but no bin/platform-brivel-tray.exe.
  WriteArchive(ZipBuilder().Add("version", "v1").Add("Resources/icon.bmp", "BM"));
  const InstallResult result = Install();
  EXPECT_EQ(result.Code, InstallStatus::kFailed);
  ASSERT_TRUE(result.Err);
  EXPECT_NE(result.Err->Text().find("the archive holds no bin/platform-brivel-tray.exe"), std::string::npos)
      << result.Err->Text();
  // The check happens before anything is moved in, so the install folder is never created.
  EXPECT_FALSE(fs::exists(installDir_));
}

// Each operation uses the settings it joins to folders only when they are
// plain names below their folder: one ERROR line names the setting and what
// was not done, nothing is touched, and the other operations go on.
TEST_F(DeployTest, RefusedSettingsRefuseTheOperationsThatUseThem) {
  WriteArchive(Release("v1"));
  ASSERT_EQ(Install().Code, InstallStatus::kInstalled);
  // A configuration file exists beforehand, so a refused config operation and an accepted one can
  // be told apart.
  ASSERT_TRUE(createTrayConfig(imagePath_.Source()));
  const BrivelTray good = settings_;
  const struct {
    std::string BrivelTray::*field;
    std::string value;
    const char* setting;
    // Each row gives the field to spoil, its bad value, its key as logged, and which of install,
    // config and uninstall must refuse. ExeFileName is used by install and uninstall,
    // ConfigFileName only by the config writer, ZipFileName only by install, and WindowsDstPath by
    // all three (empty included).
    bool install, config, uninstall;  // whether each is refused
  } cases[] = {
      {&BrivelTray::WindowsDstPath, "..", "WindowsDstPath", true, true, true},
      {&BrivelTray::WindowsDstPath, "..\\..\\Users", "WindowsDstPath", true, true, true},
      {&BrivelTray::WindowsDstPath, "", "WindowsDstPath", true, true, true},
      {&BrivelTray::ExeFileName, "../../evil", "exeFileName", true, false, true},
      {&BrivelTray::ConfigFileName, "..\\..\\..\\x.json", "configFileName", false, true, false},
      {&BrivelTray::ZipFileName, "C:\\Users\\Public\\tray.zip", "zipFileName", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting + (" = " + c.value));
    settings_ = good;
    // Pointer to member: writes the chosen field of settings_.
    settings_.*c.field = c.value;
    // A non-empty source, so createTrayConfig would write a file and a refusal shows as a failure.
    settings_.ConfigSource = GzipBase64("{}");
    Apply();
    log_.Clear();
    const InstallResult installed = Install();
    EXPECT_EQ(installed.Code != InstallStatus::kFailed, !c.install);
    EXPECT_EQ(!createTrayConfig(imagePath_.Source()), c.config);
    EXPECT_EQ(!unInstallBrivelTray(processes_, processes_, imagePath_.Source()), c.uninstall);
    const auto lines = log_.With("InvalidBrivelTraySetting");
    // One line per refused operation: the ExeFileName row expects 1 + 0 + 1 = 2.
    EXPECT_EQ(lines.size(), std::size_t{c.install} + c.config + c.uninstall);
    for (const std::string& line : lines) {
      EXPECT_NE(line.find(std::string("brivelTray.") + c.setting), std::string::npos) << line;
    }
    if (c.uninstall) {
      EXPECT_EQ(ReadFile(Exe()), "tray program v1");
      EXPECT_TRUE(fs::exists(agentRoot_ / "Tessivar"));
    }
    settings_ = good;
    Apply();
    // An uninstall that was not refused (the ConfigFileName and ZipFileName rows) removed the
    // tray; it is put back so the next row starts installed.
    if (!fs::exists(Exe())) {
      ASSERT_EQ(Install().Code, InstallStatus::kInstalled);
    }
  }
  // Nothing was written or removed beside the install folder.
  const auto names = [](const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    return out;
  };
  // No stray file such as x.json or evil appears beside the install folder or above it.
  EXPECT_EQ(names(agentRoot_), std::vector<std::string>{"Tessivar"});
  EXPECT_EQ(names(agentRoot_ / "Tessivar"), std::vector<std::string>{"BrivelTray"});
}

#ifndef _WIN32
// Links planted in the install folder while other accounts could change it
// (Wine cannot make links, so these run natively): the update and the
// uninstall remove them as themselves and never touch what they point to.
class DeployLinkTest : public DeployTest {
 protected:
  // Decoy files outside the install folder that a followed link would reach.
  void SetUp() override {
    DeployTest::SetUp();
    fs::create_directories(outside_ / "System32");
    WriteFile(outside_ / "System32" / "kernel.dll", "system file");
    WriteFile(outside_ / "secret.txt", "someone's secret");
  }
  // Checks both the contents and the exact set of names, so any file added, removed or changed
  // outside shows.
  void ExpectOutsideWhole() const {
    EXPECT_EQ(ReadFile(outside_ / "System32" / "kernel.dll"), "system file");
    EXPECT_EQ(ReadFile(outside_ / "secret.txt"), "someone's secret");
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(outside_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"System32", "kernel.dll", "secret.txt"}));
  }
  fs::path outside_ = dir_ / "outside";
};

TEST_F(DeployLinkTest, LinksInsideTheInstallFolderGoAsThemselves) {
  WriteArchive(Release("v1"));
  ASSERT_EQ(Install().Code, InstallStatus::kInstalled);
  fs::remove_all(installDir_ / "bin");
  // The bin folder becomes a link to the decoy System32, icon.bmp a link to the secret, and the
  // staging folder's own path a link to outside_.
  fs::create_directory_symlink(outside_ / "System32", installDir_ / "bin");
  fs::remove(installDir_ / "Resources" / "icon.bmp");
  fs::create_symlink(outside_ / "secret.txt", installDir_ / "Resources" / "icon.bmp");
  fs::create_directory_symlink(outside_, installDir_ / "Resources" / "more");
  fs::create_directory_symlink(outside_, StagingDirFor(installDir_));

  WriteArchive(Release("v2"));
  const InstallResult result = Install();
  // The program is not found through the replaced bin, so the run counts as an install.
  ASSERT_EQ(result.Code, InstallStatus::kInstalled) << (result.Err ? result.Err->Text() : "");
  ExpectOutsideWhole();
  EXPECT_FALSE(fs::is_symlink(installDir_ / "bin"));
  EXPECT_EQ(ReadFile(Exe()), "tray program v2");
  EXPECT_EQ(ReadFile(installDir_ / "Resources" / "icon.bmp"), "BM icon");
  // The folder link inside Resources is gone afterwards, although the archive has no such entry.
  EXPECT_FALSE(fs::exists(fs::symlink_status(installDir_ / "Resources" / "more")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(StagingDirFor(installDir_))));

  // New links inside the real bin folder, one named like a backup, must be removed by the
  // uninstall without being followed.
  fs::create_directory_symlink(outside_, installDir_ / "bin" / "up");
  fs::create_symlink(outside_ / "secret.txt", installDir_ / "bin" / "old.bak");
  ASSERT_TRUE(unInstallBrivelTray(processes_, processes_, imagePath_.Source()));
  EXPECT_FALSE(fs::exists(installDir_));
  ExpectOutsideWhole();
}

// A link on the way to the install folder would take every write below it
// elsewhere: the operations refuse it with an ERROR. One in the install
// folder's own place is not followed either; the uninstall removes it as
// itself.
TEST_F(DeployLinkTest, LinksOnTheWayToTheInstallFolderAreRefused) {
  WriteArchive(Release("v1"));
  // First the install folder itself is a link, then the agent core's folder above it.
  for (const fs::path& link : {installDir_, agentRoot_ / "Tessivar"}) {
    SCOPED_TRACE(link);
    // remove_all deletes a link without following it, so the decoys survive the reset.
    fs::remove_all(agentRoot_);
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(outside_ / "System32", link);
    log_.Clear();
    EXPECT_EQ(Install().Code, InstallStatus::kFailed);
    EXPECT_FALSE(createTrayConfig(imagePath_.Source()));
    EXPECT_FALSE(trayConfigExists(imagePath_.Source()));
    // At least the install and the config writer each log the refusal.
    EXPECT_GE(log_.With("InstallFolderRefused").size(), 2u);
    const bool uninstalled = unInstallBrivelTray(processes_, processes_, imagePath_.Source()).has_value();
    // Only a link in the install folder's own place is removed, as itself; one above it refuses
    // the uninstall and stays.
    EXPECT_EQ(uninstalled, link == installDir_);
    EXPECT_EQ(fs::is_symlink(link), link != installDir_);
    ExpectOutsideWhole();
  }
}
#endif

// Nothing outside the install folder is ever written, and an archive with
// such a name installs nothing at all.
TEST_F(DeployTest, EntriesLeavingTheFolderAreRefused) {
  // Three escapes: straight up, climbing out through bin/.., and into a sibling folder whose name
  // begins with the install folder's name.
  for (const char* name : {"../escape.txt", "bin/../../../escape.txt", "../BrivelTray2/x.txt"}) {
    ZipBuilder zip = Release("v1");
    zip.Add(name, "outside");
    WriteArchive(zip);
    const InstallResult result = Install();
    EXPECT_EQ(result.Code, InstallStatus::kFailed) << name;
    ASSERT_TRUE(result.Err);
    EXPECT_TRUE(result.Err->Text().starts_with("full install - file copy: ")) << result.Err->Text();
    // The whole archive is refused before any file is written, so even the install folder is
    // absent.
    EXPECT_FALSE(fs::exists(installDir_)) << name;
    EXPECT_FALSE(fs::exists(agentRoot_ / "Tessivar" / "escape.txt"));
    EXPECT_FALSE(fs::exists(agentRoot_ / "escape.txt"));
    EXPECT_FALSE(fs::exists(agentRoot_ / "Tessivar" / "BrivelTray2"));
  }
}

TEST_F(DeployTest, MissingServiceEntryFailsTheInstall) {
  WriteArchive(Release("v1"));
  // The source now fails, so the install folder cannot be worked out.
  imagePath_.Set(std::nullopt);
  const InstallResult result = Install();
  EXPECT_EQ(result.Code, InstallStatus::kFailed);
  const auto lines = log_.With("BuildBrivelTrayPathError");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("error in building brivel tray path"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("ERROR"), std::string::npos) << lines[0];
  EXPECT_FALSE(fs::exists(agentRoot_));
  // The configuration operations need the same install folder and fail the same way.
  EXPECT_FALSE(createTrayConfig(imagePath_.Source()));
  EXPECT_FALSE(trayConfigExists(imagePath_.Source()));
}

TEST(InstallRootTest, FromTheServiceCommandLine) {
  const struct {
    const char* imagePath;
    const char* root;
  } cases[] = {
      {R"("C:\Program Files\Tessivar\core.exe" -run)", R"(C:\Program Files\)"},
      {R"("C:\Program Files\Tessivar\core.exe")", R"(C:\Program Files\)"},
      {R"(C:\Agents\Tessivar\core.exe)", R"(C:\Agents\)"},
      {R"("D:\x\Tessivar\Tessivar\core.exe" "a b")", R"(D:\x\)"},
      {R"("C:\Other\core.exe" -run)", R"(C:\Other\core.exe)"},
      {R"("C:\lower\tessivar\core.exe")", R"(C:\lower\tessivar\core.exe)"},
  };
  for (const auto& c : cases) EXPECT_EQ(installRootFromImagePath(c.imagePath), c.root) << c.imagePath;
}

TEST_F(DeployTest, KillProcessesMatchesTheProgramPathEnding) {
  const std::string exe = PathToUtf8(Exe());
  const std::string upper = PathToUtf8(installDir_ / "bin" / "PLATFORM-BRIVEL-TRAY.EXE");
  processes_.processes = {
      {1, exe},
      {2, exe + ".bak"},
      {3, upper},                                             // the match is case-sensitive
      {4, std::nullopt},                                      // path unreadable: skipped
      {5, exe, false},                                        // gone before it could be found
      {6, PathToUtf8(dir_ / "xbin" / "platform-brivel-tray.exe")},  // not the folder "bin"
      {7, exe + ".old"},
  };
  const fs::path program = fs::path("bin") / "platform-brivel-tray.exe";
  ASSERT_TRUE(killProcesses(program, processes_, processes_, logger::Get()));
  // Only the program path and its ".bak" form match; 5 is listed but cannot be found, so it is not
  // ended.
  EXPECT_EQ(processes_.killed, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(log_.Has("Killing brivel tray process 2..."));

  // The fake's listing now fails; killProcesses returns that error as it is and logs under
  // "getProcesses".
  processes_.listFails = true;
  auto failed = killProcesses(program, processes_, processes_, logger::Get());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "the snapshot was refused");
  EXPECT_TRUE(log_.Has("getProcesses"));
}

TEST_F(DeployTest, TrayConfigurationIsWrittenAndRemoved) {
  const fs::path file = installDir_ / "Resources" / "configuration.json";
  ASSERT_TRUE(createTrayConfig(imagePath_.Source()));
  EXPECT_EQ(ReadFile(file), kTrayConfig);
  EXPECT_TRUE(trayConfigExists(imagePath_.Source()));
  // No install ran first, so createTrayConfig made the folders itself and Resources holds only the
  // finished file.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
  for (const char* line : {"creating brivel tray config", "decode config started", "unzip config started",
                           "updating brivel tray config file"}) {
    EXPECT_TRUE(log_.Has(line)) << line;
  }

  // Sources that do not decode leave the file as it was.
  for (const std::string& bad : {std::string("not base64!"), base::Base64Encode("plain, not gzip")}) {
    settings_.ConfigSource = bad;
    Apply();
    auto written = createTrayConfig(imagePath_.Source());
    EXPECT_FALSE(written) << bad;
    EXPECT_EQ(ReadFile(file), kTrayConfig);
  }
  const auto errors = log_.With("DecodeConfigFailed");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("failed in decode/unzip the config"), std::string::npos) << errors[0];

  settings_.ConfigSource = GzipBase64("{}");
  Apply();
  ASSERT_TRUE(createTrayConfig(imagePath_.Source()));
  EXPECT_EQ(ReadFile(file), "{}");

  // An empty source deletes the file; a second call with the file already gone still succeeds.
  settings_.ConfigSource = "";
  Apply();
  ASSERT_TRUE(createTrayConfig(imagePath_.Source()));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(trayConfigExists(imagePath_.Source()));
  EXPECT_TRUE(log_.Has("removing brivel tray config file"));
  EXPECT_TRUE(createTrayConfig(imagePath_.Source())) << "nothing to remove is no error";
}

TEST_F(DeployTest, UninstallEndsTheTrayAndRemovesEverything) {
  WriteArchive(Release("v1"));
  ASSERT_EQ(Install().Code, InstallStatus::kInstalled);
  ASSERT_TRUE(fs::exists(Shortcut()));
  processes_.processes = {{41, PathToUtf8(Exe())}};
  processes_.killed.clear();

  ASSERT_TRUE(unInstallBrivelTray(processes_, processes_, imagePath_.Source()));
  EXPECT_EQ(processes_.killed, std::vector<std::uint32_t>{41});
  EXPECT_FALSE(fs::exists(Shortcut()));
  EXPECT_FALSE(fs::exists(installDir_));
  // Only the install folder goes; the agent core's folder above it stays.
  EXPECT_TRUE(fs::exists(agentRoot_ / "Tessivar"));
  EXPECT_TRUE(log_.Has("Started UnInstallBrivelTray"));
  EXPECT_TRUE(log_.Has("Finished UnInstallBrivelTray"));
}

TEST_F(DeployTest, UninstallStopsWhenProcessesCannotBeListed) {
  WriteArchive(Release("v1"));
  ASSERT_EQ(Install().Code, InstallStatus::kInstalled);
  processes_.listFails = true;
  EXPECT_FALSE(unInstallBrivelTray(processes_, processes_, imagePath_.Source()));
  // The processes are listed before anything is removed, so a failed listing leaves the program
  // and the shortcut in place.
  EXPECT_TRUE(fs::exists(Exe()));
  EXPECT_TRUE(fs::exists(Shortcut()));
}

// Files that the archive marks read-only, and a folder without write
// permission, still go: the backups after an update and everything on
// uninstall. A read-only backup left behind made the next update's rename
// fail.
TEST_F(DeployTest, ReadOnlyFilesAreRemovedByUpdatesAndTheUninstall) {
  // The program is read-only and executable (0100555), the icon read-only (0100444).
  const auto release = [](std::string version) {
    ZipBuilder zip;
    zip.Add(EntrySpec{.name = "version", .content = version, .deflate = false});
    zip.Add(EntrySpec{.name = "bin/platform-brivel-tray.exe", .content = "tray program " + version,
                      .unixMode = 0100555});
    zip.Add(EntrySpec{.name = "Resources/icon.bmp", .content = "BM icon", .unixMode = 0100444});
    return zip;
  };
  WriteArchive(release("v1"));
  ASSERT_EQ(Install().Code, InstallStatus::kInstalled);
  // Two updates in a row: the second would fail if the first had left a read-only backup that
  // blocks its rename.
  for (const char* version : {"v2", "v3"}) {
    WriteArchive(release(version));
    const InstallResult result = Install();
    ASSERT_EQ(result.Code, InstallStatus::kUpdated) << version << ": " << (result.Err ? result.Err->Text() : "");
    EXPECT_EQ(ReadFile(Exe()), std::string("tray program ") + version);
    EXPECT_TRUE(BakFiles().empty()) << version << ": " << ::testing::PrintToString(BakFiles());
  }

  // Resources loses every write bit, and the uninstall must still remove it.
  fs::permissions(installDir_ / "Resources", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ASSERT_TRUE(unInstallBrivelTray(processes_, processes_, imagePath_.Source()));
  EXPECT_FALSE(fs::exists(installDir_));
}

// With autorun off the service leaves an existing entry alone.
TEST_F(DeployTest, AutorunOperationsFollowTheSetting) {
  AddTrayToAutorun(logger::Get(), imagePath_.Source());
  ASSERT_TRUE(fs::exists(Shortcut()));
  settings_.AddToAutorun = false;
  Apply();
  // With autorun off, RemoveTrayFromAutorun leaves an existing shortcut; with it on, the shortcut
  // is removed.
  RemoveTrayFromAutorun(logger::Get(), imagePath_.Source());
  EXPECT_TRUE(fs::exists(Shortcut()));
  settings_.AddToAutorun = true;
  Apply();
  RemoveTrayFromAutorun(logger::Get(), imagePath_.Source());
  EXPECT_FALSE(fs::exists(Shortcut()));

  // Without the all-users folder the failure is logged, not thrown.
  ScopedEnv noProgramData("ProgramData", nullptr);
  AddTrayToAutorun(logger::Get(), imagePath_.Source());
  EXPECT_TRUE(log_.Has("addToAutorun"));
}

}  // namespace
}  // namespace brivel::plugin
