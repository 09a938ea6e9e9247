// The Windows calls behind the deployment seams, made for real (under Wine
// in our builds).
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "brivel-plugin/deploy/autorun.h"
#include "brivel-plugin/deploy/deploy.h"
#include "brivel-plugin/deploy/launch.h"
#include "common/base/test_support.h"
#include "common/logger/process.h"

namespace brivel::plugin {
namespace {

namespace fs = std::filesystem;
using base::testing::ScopedEnv;
using base::testing::TempDir;

// Exercises the Windows calls behind the deployment seams for real. An autostart shortcut is
// enabled, read back through the shell's COM link object to check its target, arguments and
// working folder, then disabled. The process list is searched for the test's own process, and
// sessions are enumerated. cmd.exe is started as session 1's user, and a token source that fails
// is checked to yield a wrapped error. ReadShortcut returns empty fields whenever a COM step
// fails.
struct ShortcutFacts {
  std::wstring target;
  std::wstring arguments;
  std::wstring workingDir;
};

// Reads a shortcut back through the shell's own object.
ShortcutFacts ReadShortcut(const fs::path& link) {
  ShortcutFacts facts;
  // COM is set up per call. CoUninitialize runs only when this succeeded: S_FALSE (already
  // initialised) still needs the balancing call, while a failure such as a different apartment
  // must not be undone.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* shellLink = nullptr;
  IPersistFile* file = nullptr;
  // The chain stops at the first failing step, leaving every field empty, so the test's
  // comparisons fail instead of the process crashing.
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&shellLink))) &&
      SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(link.c_str(), STGM_READ))) {
    wchar_t text[MAX_PATH] = {};
    if (SUCCEEDED(shellLink->GetPath(text, MAX_PATH, nullptr, 0))) facts.target = text;
    // One buffer serves all three reads, so it is cleared before each one and text from the
    // previous field cannot pass for the next.
    text[0] = L'\0';
    if (SUCCEEDED(shellLink->GetArguments(text, MAX_PATH))) facts.arguments = text;
    text[0] = L'\0';
    if (SUCCEEDED(shellLink->GetWorkingDirectory(text, MAX_PATH))) facts.workingDir = text;
  }
  // Either pointer may still be null when an earlier step failed; they are released in reverse
  // order of acquisition.
  if (file) file->Release();
  if (shellLink) shellLink->Release();
  if (SUCCEEDED(init)) CoUninitialize();
  return facts;
}

TEST(AutostartWinTest, TheShellShortcutPointsAtTheProgram) {
  TempDir dir;
  // With ProgramData pointing into the temporary folder, the machine-wide Startup folder, and so
  // the link checked below, lands inside it.
  const ScopedEnv programData("ProgramData", logger::PathToUtf8(dir.Path()).c_str());
  const fs::path installDir = dir / "Tessivar" / "BrivelTray";
  // The program path is relative to the install folder; the shortcut is expected to join them into
  // a full target.
  const autostartApp app = initAutostartApp(installDir, fs::path("bin") / "platform-brivel-tray.exe");
  EXPECT_FALSE(app.IsEnabled());
  auto enabled = app.Enable();
  ASSERT_TRUE(enabled) << enabled.error().Text();
  EXPECT_TRUE(app.IsEnabled());

  const fs::path link = dir / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "StartUp" / "BrivelTray.lnk";
  ASSERT_TRUE(fs::exists(link));
  const ShortcutFacts facts = ReadShortcut(link);
  EXPECT_EQ(fs::path(facts.target), installDir / "bin" / "platform-brivel-tray.exe");
  EXPECT_EQ(facts.arguments, L"");
  EXPECT_EQ(fs::path(facts.workingDir), installDir);

  ASSERT_TRUE(app.Disable());
  EXPECT_FALSE(app.IsEnabled());
  EXPECT_FALSE(fs::exists(link));
}

TEST(ProcessAccessWinTest, ProgramPathsOfRealProcesses) {
  const psProcessList list;
  auto processes = list.Processes();
  ASSERT_TRUE(processes) << processes.error().Text();
  // This is the test binary's own ID; it is the one process certain to be in the list.
  const std::uint32_t self = sys::CurrentProcessID();
  bool seen = false;
  for (const sys::ProcessEntry& p : *processes) {
    if (p.ProcessID != self) continue;
    seen = true;
    auto exe = list.Exe(p);
    ASSERT_TRUE(exe) << exe.error().Text();
    // Unlike WindowsProcess::Exe, the path here carries folders, hence the backslash before the
    // file name.
    EXPECT_TRUE(exe->ends_with("\\deploy_test.exe")) << *exe;
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(osProcessManager().FindProcess(self));
}

// Wine answers with no sessions at all; Windows with at least session 0.
TEST(LaunchWinTest, SessionsCanBeEnumerated) {
  auto sessions = WTSEnumerateSessions();
  ASSERT_TRUE(sessions) << sessions.error().Text();
  // On Wine the loop runs zero times, so only the enumeration's success is checked there.
  for (const WTS_SESSION_INFO& s : *sessions) EXPECT_FALSE(s.WinStationName.empty()) << s.SessionID;
}

// Starts a program that ends at once, the way the tray is started.
TEST(LaunchWinTest, StartsAProgramAsTheSessionUser) {
  TempDir dir;
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::string program = logger::PathToUtf8(fs::path(system) / "cmd.exe");
  // The token is checked first so that a session without a user is reported as such, not as a
  // failed start.
  auto token = DuplicateUserTokenFromSessionID(1);
  ASSERT_TRUE(token) << token.error().Text();
  // The process exits at once with code 0, so nothing is left running after the test.
  auto started = StartProcessAsUser(1, program, "cmd.exe /c exit 0", logger::PathToUtf8(dir.Path()));
  EXPECT_TRUE(started) << started.error().Text();
}

TEST(LaunchWinTest, ASessionWithoutAUserTokenIsAnError) {
  // The fake fails before any token exists, so the error path needs neither a session nor a real
  // program.
  const auto noUser = [](std::uint32_t) -> base::Result<sys::UniqueHandle> {
    return base::Fail("call native WTSQueryUserToken: no user is logged on");
  };
  auto started = StartProcessAsUser(3, "C:\\nothing.exe", "", "", noUser);
  ASSERT_FALSE(started);
  // The token error is kept whole behind the launcher's prefix.
  EXPECT_EQ(started.error().Text(),
            "get duplicate user token for current user session: call native WTSQueryUserToken: no user is logged on");
}

}  // namespace
}  // namespace brivel::plugin
