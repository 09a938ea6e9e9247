/*
 * Answers the process queries from Linux's /proc, where each process is a numbered folder whose
 * stat file and exe link give its name, parent, start time and program path. ListProcesses walks
 * all the folders, while each single-process query builds one folder path from the ID and reads
 * one file or link. Signals probe and end processes, and both SID queries always fail.
 */
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/base/format.h"
#include "common/sys/process.h"

namespace brivel::sys {
namespace {

// Builds a message such as "kill of process 42: No such process"; callers pass errno at once,
// before another call can change it.
base::Error Errno(std::string_view what, std::uint32_t processID, int error) {
  return base::Error(base::Format("%s of process %d: %s", what, processID, std::strerror(error)));
}

std::filesystem::path ProcDir(std::uint32_t processID) { return std::filesystem::path("/proc") / std::to_string(processID); }

}  // namespace

// Fails only when /proc itself cannot be opened; the processes come in the order the directory
// iterator yields them.
base::Result<std::vector<ProcessEntry>> ListProcesses() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return base::Fail(base::Format("listing /proc: %s", ec.message()));
  std::vector<ProcessEntry> out;
  for (const auto& dir : it) {
    const std::string name = dir.path().filename().string();
    // Only all-digit names are processes; /proc also holds entries such as self.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses,
    // so the fields after it are found from the last ')'.
    std::ifstream in(dir.path() / "stat");
    // A process that ended before this read leaves the string empty, which the check below skips.
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;  // ended meanwhile
    ProcessEntry entry;
    entry.ProcessID = static_cast<std::uint32_t>(std::stoul(name));
    entry.Exe = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    // The state is read only to step past it to the parent's ID; a cut line leaves the parent at
    // 0.
    rest >> state >> entry.ParentProcessID;
    // The kernel's name is cut at 15 bytes; the program file tells the whole.
    std::error_code linkError;
    const auto exe = std::filesystem::read_symlink(dir.path() / "exe", linkError);
    // Only the file name is kept; when the link cannot be read, the kernel's shorter name stays.
    if (!linkError) entry.Exe = exe.filename().string();
    out.push_back(std::move(entry));
  }
  return out;
}

base::Result<std::string> ProcessPath(std::uint32_t processID) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink(ProcDir(processID) / "exe", ec);
  if (ec) return base::Fail(base::Format("program path of process %d: %s", processID, ec.message()));
  return exe.string();
}

base::Result<std::string> ProcessOwner(std::uint32_t processID) {
  struct stat info {};
  // The owner of the process's /proc folder is taken as the process's owner.
  if (stat(ProcDir(processID).c_str(), &info) != 0) return base::Fail(Errno("owner", processID, errno));
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // A user ID without a passwd entry still succeeds, as text such as "1001".
  if (getpwuid_r(info.st_uid, &entry, buffer, sizeof(buffer), &found) != 0 || found == nullptr) {
    return std::to_string(info.st_uid);
  }
  return std::string(found->pw_name);
}

// std::_Exit runs no atexit handlers or static destructors and flushes no C streams.
void EndThisProcess(int status) { std::_Exit(status); }

base::Result<std::uint64_t> ProcessStartTime(std::uint32_t processID) {
  // Field 22 of the stat line, in clock ticks since boot; the command name
  // before it is in parentheses and may hold blanks.
  std::ifstream in(ProcDir(processID) / "stat");
  std::string line;
  if (!std::getline(in, line)) return base::Fail(base::Format("start time of process %d: no stat line", processID));
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return base::Fail(base::Format("start time of process %d: bad stat line", processID));
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // The first token after the name is field 3, the state: for "42 (x) S 1 ..." the "1" is field 4,
  // and counting on to 22 gives the start time.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return static_cast<std::uint64_t>(std::stoull(field));
  }
  return base::Fail(base::Format("start time of process %d: short stat line", processID));
}

base::Result<std::filesystem::path> CurrentProgramPath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Fail(base::Format("program path: %s", ec.message()));
  return path;
}

base::Result<void> FindProcess(std::uint32_t processID) {
  // Signal 0 sends nothing but checks that the process exists and may be signalled.
  if (kill(static_cast<pid_t>(processID), 0) != 0) return base::Fail(Errno("find", processID, errno));
  return {};
}

base::Result<void> KillProcess(std::uint32_t processID) {
  // SIGKILL cannot be caught or ignored, so the process gets no chance to close.
  if (kill(static_cast<pid_t>(processID), SIGKILL) != 0) return base::Fail(Errno("kill", processID, errno));
  return {};
}

std::uint32_t CurrentProcessID() { return static_cast<std::uint32_t>(getpid()); }

// Accounts by SID are a Windows matter.
base::Result<std::vector<ProcessAccount>> ListProcessAccounts() {
  return base::Fail("processes by account SID are listed on Windows only");
}

base::Result<std::string> CurrentAccountSid() { return base::Fail("account SIDs are a Windows matter"); }

}  // namespace brivel::sys
