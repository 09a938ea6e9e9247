// The tray program's start-up rules that need no window: where it logs, and
// whether another copy already runs for this account.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace brivel::tray {

inline constexpr std::string_view kTrayServiceName = "BRIVEL_TRAY";
inline constexpr std::string_view kLogFilePrefix = "platform_brivel_tray_";
inline constexpr std::int64_t kLogMaxSizeMegabytes = 10;
inline constexpr int kLogMaxBackups = 5;
inline constexpr std::chrono::seconds kSecondCopyWait{3};
inline constexpr std::string_view kAnotherCopyText = "Another copy of brivel tray is running";

// "platform_brivel_tray_<account>.log" with every backslash, slash and blank
// of the account name made an underscore.
[[nodiscard]] std::string LogFileName(std::string_view account);

// <local application data or, without one, the temporary folder>\Tessivar\log
// joined with LogFileName; the folder is created.
[[nodiscard]] base::Result<std::filesystem::path> getLogFilePath(const std::filesystem::path& localAppData,
                                                                 const std::filesystem::path& temporary,
                                                                 std::string_view account);

// One process of the machine as the one-copy rule sees it; a process whose
// path or owner could not be read is not listed.
struct TrayProcess {
  std::uint32_t processID = 0;
  std::string path;
  std::string owner;
  std::uint64_t startTime = 0;
};

// This copy: its process, its program file's name and its account.
struct ThisCopy {
  std::uint32_t processID = 0;
  std::uint64_t startTime = 0;
  std::string exeName;
  std::string account;
};

// Whether a copy of the program that started before this one (start time,
// then process ID) runs for the same account. Paths and the program name
// are compared without regard to letter case, as Windows names files; the
// account exactly.
[[nodiscard]] bool checkProcess(const std::vector<TrayProcess>& processes, const ThisCopy& self);

// The machine's processes, and a pause; replaced in tests.
using ListTrayProcesses = std::function<base::Result<std::vector<TrayProcess>>()>;
using Pause = std::function<void(std::chrono::milliseconds)>;

// True when an older copy runs for this account and still runs after the
// wait, which gives a copy that is restarting itself time to end. Two copies
// started together therefore never both quit: the younger one does. False
// when the processes cannot be listed.
[[nodiscard]] bool checkBrivelIsAlreadyRunning(const ThisCopy& self, const ListTrayProcesses& list,
                                               const Pause& pause);

// The name after the last backslash or slash of a program path.
[[nodiscard]] std::string ExecutableName(std::string_view programPath);

}  // namespace brivel::tray
