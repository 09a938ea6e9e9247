/*
 * Tests the process, folder, UDP owner and registry helpers against the live system, with Windows
 * and POSIX branches where the platforms differ. The process tests find this program in the
 * process list and check its path, owner and start time. They also require calls on a missing
 * process to fail, and check that a killed child really ended. The UDP owner tests run the
 * loopback filters over a fixed table and, on Windows, find a freshly used socket under this
 * process and account. Registry reads succeed only on Windows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/net/udp.h"
#include "common/sys/folders.h"
#include "common/sys/process.h"
#include "common/sys/registry.h"
#include "common/sys/udp_owners.h"

#ifdef _WIN32
#include <windows.h>

#include "common/sys/win_support.h"
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace brivel::sys {
namespace {

// A process ID that no system hands out (Windows uses multiples of four,
// Linux stops far below this).
constexpr std::uint32_t kNoSuchProcess = 0x7ffffffc;

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  // An empty value makes _putenv_s remove the variable, so null here unsets it just as unsetenv
  // does below.
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

TEST(ProcessTest, TheListHoldsThisProcessWithItsProgram) {
  auto processes = ListProcesses();
  ASSERT_TRUE(processes) << processes.error().Text();
  const std::uint32_t self = CurrentProcessID();
  auto it = std::find_if(processes->begin(), processes->end(),
                         [self](const ProcessEntry& p) { return p.ProcessID == self; });
  ASSERT_NE(it, processes->end());
  // This is a prefix test because the program name carries ".exe" on Windows and nothing
  // elsewhere.
  EXPECT_TRUE(it->Exe.starts_with("sys_test")) << it->Exe;

  auto path = ProcessPath(self);
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_TRUE(path->ends_with(it->Exe)) << *path;
  // A longer string than the bare program name shows that a full path came back.
  EXPECT_GT(path->size(), it->Exe.size());

  auto owner = ProcessOwner(self);
  ASSERT_TRUE(owner) << owner.error().Text();
  EXPECT_FALSE(owner->empty());

  auto program = CurrentProgramPath();
  ASSERT_TRUE(program) << program.error().Text();
  EXPECT_EQ(program->filename().string(), it->Exe);

  // This process started after its parent, which still runs here.
  auto started = ProcessStartTime(self);
  ASSERT_TRUE(started) << started.error().Text();
  // The parent may have exited, and its start time may then be unreadable; the comparison is made
  // only when it can be read.
  if (auto parent = ProcessStartTime(it->ParentProcessID)) {
    EXPECT_LE(*parent, *started);
  }
}

TEST(ProcessTest, MissingProcessesAreErrors) {
  EXPECT_FALSE(FindProcess(kNoSuchProcess));
  EXPECT_FALSE(KillProcess(kNoSuchProcess));
  EXPECT_FALSE(ProcessPath(kNoSuchProcess));
  EXPECT_FALSE(ProcessStartTime(kNoSuchProcess));
  // These calls succeed for this process, so the failures above come from the missing process and
  // not from the calls themselves.
  EXPECT_TRUE(FindProcess(CurrentProcessID()));
}

TEST(ProcessTest, KillEndsAProcess) {
#ifdef _WIN32
  // A suspended copy of this program: it exists, and does nothing until ended.
  wchar_t self[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // CREATE_SUSPENDED keeps the copy's main thread from running, so the copy never starts a test
  // run of its own.
  ASSERT_TRUE(CreateProcessW(self, nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup, &info));
  // Both handles that CreateProcessW returns are owned here and closed when the test ends.
  const UniqueHandle process(info.hProcess);
  const UniqueHandle thread(info.hThread);
  ASSERT_TRUE(FindProcess(info.dwProcessId));
  auto killed = KillProcess(info.dwProcessId);
  ASSERT_TRUE(killed) << killed.error().Text();
  ASSERT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
  DWORD status = 0;
  GetExitCodeProcess(process.get(), &status);
  // The test requires KillProcess to end a Windows process with exit code 1.
  EXPECT_EQ(status, 1u);
#else
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child sleeps in pause() until a signal arrives. _exit leaves the forked copy without
  // running exit handlers or test teardown.
  if (child == 0) {
    pause();
    _exit(0);
  }
  auto killed = KillProcess(static_cast<std::uint32_t>(child));
  ASSERT_TRUE(killed) << killed.error().Text();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WIFSIGNALED tells a death by signal apart from the child's own _exit(0).
  EXPECT_TRUE(WIFSIGNALED(status));
#endif
}

TEST(FoldersTest, FolderFromEnvironment) {
  SetEnv("BRIVEL_SYS_TEST_FOLDER", "some-folder");
  auto folder = FolderFromEnvironment("BRIVEL_SYS_TEST_FOLDER");
  ASSERT_TRUE(folder) << folder.error().Text();
  EXPECT_EQ(folder->filename().string(), "some-folder");
  // Once the variable is removed, the error must name it.
  SetEnv("BRIVEL_SYS_TEST_FOLDER", nullptr);
  auto missing = FolderFromEnvironment("BRIVEL_SYS_TEST_FOLDER");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("BRIVEL_SYS_TEST_FOLDER"), std::string::npos);
}

TEST(UdpOwnersTest, WhoReceivesAndWhoMaySendOnTheLoopback) {
  constexpr std::uint32_t kLoopback = 0x7f000001, kAny = 0, kOther = 0x0a000001;
  // Worked cases: on port 49151 the loopback row (ID 9, listed twice) hides the any row, so the
  // receivers are {9}. The senders add the any row's ID 8 but never the other-address row's 7. On
  // port 6000 only any-bound rows exist, so IDs 11 and 0 both count.
  const std::vector<UdpOwner> table = {
      {kOther, 49151, 7}, {kAny, 49151, 8}, {kLoopback, 49151, 9}, {kLoopback, 49151, 9}, {kLoopback, 5000, 10},
      {kAny, 6000, 11},   {kAny, 6000, 0},  {kOther, 7000, 12},
  };
  using Ids = std::vector<std::uint32_t>;
  EXPECT_EQ(LoopbackReceivers(table, 49151), Ids{9}) << "the address's own socket before one bound to any";
  EXPECT_EQ(LoopbackSenders(table, 49151), (Ids{9, 8}));
  EXPECT_EQ(LoopbackReceivers(table, 6000), (Ids{11, 0}));
  EXPECT_EQ(LoopbackReceivers(table, 5000), Ids{10});
  EXPECT_EQ(LoopbackReceivers(table, 7000), Ids{}) << "bound to another address only";
  EXPECT_EQ(LoopbackSenders(table, 4000), Ids{});
}

#ifdef _WIN32
// This program's socket, once used, is listed with this program's ID; the
// session API names this program with the account its token names.
TEST(UdpOwnersTest, TheSystemListsThisProgramsSocketAndAccount) {
  // Port 0 lets the system pick a free port, which LocalEndpoint reads back.
  auto socket = net::UdpSocket::Bind(net::Endpoint::Loopback(0));
  ASSERT_TRUE(socket);
  const net::Endpoint self = socket->LocalEndpoint();
  // Wine hands a socket to its program only when the program uses it.
  ASSERT_TRUE(socket->SendTo("x", self));
  auto table = ListUdpOwners();
  ASSERT_TRUE(table) << table.error().Text();
  // Exactly one receiver is expected: this process.
  EXPECT_EQ(LoopbackReceivers(*table, self.port), std::vector<std::uint32_t>{CurrentProcessID()});

  auto sid = CurrentAccountSid();
  ASSERT_TRUE(sid) << sid.error().Text();
  // rfind with position 0 is a prefix test: the account SID must begin "S-1-".
  EXPECT_EQ(sid->rfind("S-1-", 0), 0u) << *sid;
  auto processes = ListProcessAccounts();
  ASSERT_TRUE(processes) << processes.error().Text();
  const auto me = std::ranges::find(*processes, CurrentProcessID(), &ProcessAccount::ProcessID);
  ASSERT_NE(me, processes->end());
  EXPECT_EQ(me->Exe, "sys_test.exe");
  EXPECT_EQ(me->AccountSid, *sid);
}

TEST(RegistryTest, ReadsMachineStrings) {
  const wchar_t* key = L"SOFTWARE\\BrivelSysTest";
  // The size of the wide literal includes its terminating null, which is stored with the REG_SZ
  // data. Writing under HKEY_LOCAL_MACHINE needs the rights to do so.
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, L"Text", REG_SZ, L"C:\\x y",
                            static_cast<DWORD>(sizeof(L"C:\\x y"))),
            ERROR_SUCCESS);
  auto text = ReadMachineString("SOFTWARE\\BrivelSysTest", "Text");
  auto missingValue = ReadMachineString("SOFTWARE\\BrivelSysTest", "Missing");
  auto missingKey = ReadMachineString("SOFTWARE\\BrivelSysTestMissing", "Text");
  // All three reads come before the key is deleted, so the key is removed even when an assertion
  // below fails.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, "C:\\x y");
  ASSERT_FALSE(missingValue);
  EXPECT_NE(missingValue.error().Text().find("Missing"), std::string::npos);
  EXPECT_FALSE(missingKey);
}
#else
TEST(RegistryTest, IsAnErrorWithoutWindows) { EXPECT_FALSE(ReadMachineString("SOFTWARE\\X", "Y")); }
TEST(UdpOwnersTest, IsAnErrorWithoutWindows) {
  EXPECT_FALSE(ListUdpOwners());
  EXPECT_FALSE(ListProcessAccounts());
}
#endif

}  // namespace
}  // namespace brivel::sys
