// The processes of the machine: who runs what. Windows reads a process
// snapshot and the processes' tokens; the POSIX build reads /proc, so that
// the code above it runs in native tests too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/base/format.h"

namespace brivel::sys {

struct ProcessEntry {
  std::uint32_t ProcessID = 0;
  std::uint32_t ParentProcessID = 0;
  std::string Exe;  // the program's file name without its folder

  friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

void Describe(base::Describer& d, const ProcessEntry& entry);

// Every process of the machine, in the order the system lists them.
[[nodiscard]] base::Result<std::vector<ProcessEntry>> ListProcesses();

// A process as the session API lists it: its program's file name and the
// SID of its account in text form ("S-1-5-18"), empty where the system
// gives none.
struct ProcessAccount {
  std::uint32_t ProcessID = 0;
  std::string Exe;
  std::string AccountSid;

  friend bool operator==(const ProcessAccount&, const ProcessAccount&) = default;
};

// Every process of the machine with its account. Unlike ProcessOwner this
// needs no access to the processes themselves, which a standard user does
// not have to those of other accounts. Windows only; elsewhere it fails.
[[nodiscard]] base::Result<std::vector<ProcessAccount>> ListProcessAccounts();

// The SID of the account this process runs as, in text form. Windows only.
[[nodiscard]] base::Result<std::string> CurrentAccountSid();

// The full path of the process's program file, in UTF-8. Fails for processes
// we may not look into (other accounts' processes, for an unprivileged
// caller) and for processes that have ended.
[[nodiscard]] base::Result<std::string> ProcessPath(std::uint32_t processID);

// The account the process runs as: "DOMAIN\user" on Windows, the user name
// on POSIX.
[[nodiscard]] base::Result<std::string> ProcessOwner(std::uint32_t processID);

// When the process started, in the system's own units: comparable between
// processes of one machine only (earlier is smaller).
[[nodiscard]] base::Result<std::uint64_t> ProcessStartTime(std::uint32_t processID);

// The full path of this program's file, from the system (not from the
// command line, which may hold a relative path or another letter case).
[[nodiscard]] base::Result<std::filesystem::path> CurrentProgramPath();

// Succeeds when a process with this ID exists and may be opened for
// termination.
[[nodiscard]] base::Result<void> FindProcess(std::uint32_t processID);

// Ends the process at once, without asking it to close.
[[nodiscard]] base::Result<void> KillProcess(std::uint32_t processID);

// Ends this process at once with `status`, without running static
// destructors or the libraries' detach routines under threads that are still
// at work (on Windows, those routines race with the threads the exit ends).
// Whatever must reach a file is to be flushed before.
[[noreturn]] void EndThisProcess(int status);

// This process's ID.
[[nodiscard]] std::uint32_t CurrentProcessID();

}  // namespace brivel::sys
