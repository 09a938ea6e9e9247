/*
 * Works out where the tray writes its log and whether an older copy of the tray already runs for
 * the same account. The log path is a folder under local application data, or under the temporary
 * folder when that is empty, which is created on the way; the account name becomes the file name.
 * For the one-copy rule, checkProcess picks out other processes with the same owner and program
 * name that started earlier. checkBrivelIsAlreadyRunning lists the processes twice with a pause in
 * between, and only a copy seen both times counts.
 */
#include "brivel-tray/main/startup.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "common/base/file.h"
#include "common/base/format.h"

namespace brivel::tray {
namespace {

// Only ASCII letters are folded, so any other byte, including each byte of a UTF-8 sequence, must
// match exactly.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace

std::string LogFileName(std::string_view account) {
  std::string name(account);
  // For example, "a/b c\d" becomes "a_b_c_d"; every other character is kept as it is.
  std::replace_if(name.begin(), name.end(), [](char c) { return c == '\\' || c == '/' || c == ' '; }, '_');
  return std::string(kLogFilePrefix) + name + ".log";
}

base::Result<std::filesystem::path> getLogFilePath(const std::filesystem::path& localAppData,
                                                   const std::filesystem::path& temporary, std::string_view account) {
  // An empty localAppData selects the temporary folder, so a path of {} with T gives
  // T/Tessivar/log.
  const std::filesystem::path folder = (localAppData.empty() ? temporary : localAppData) / "Tessivar" / "log";
  std::error_code ec;
  // The error_code overload reports failure instead of throwing, and a folder that already exists
  // is no error. A regular file sitting on one of the path's parts makes it fail.
  std::filesystem::create_directories(folder, ec);
  if (ec) return base::Fail(base::Format("creating the log folder %s: %s", base::PathToUtf8(folder), ec.message()));
  return folder / LogFileName(account);
}

std::string ExecutableName(std::string_view programPath) {
  // Without a separator the whole path is the name, so "x.exe" stays "x.exe" and "C:\bin\x.exe"
  // gives "x.exe".
  const std::size_t slash = programPath.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? programPath : programPath.substr(slash + 1));
}

bool checkProcess(const std::vector<TrayProcess>& processes, const ThisCopy& self) {
  const auto older = [&](const TrayProcess& p) {
    // The tuples compare start time first, and equal start times fall to the process ID. For
    // example, (1000, 40) is older than (1000, 50). Because IDs differ, exactly one of two copies
    // is older than the other.
    return std::tie(p.startTime, p.processID) < std::tie(self.startTime, self.processID);
  };
  return std::any_of(processes.begin(), processes.end(), [&](const TrayProcess& p) {
    // Only the file name is compared, so a copy run from another folder still counts. The owner
    // must match exactly, and this process's own entry is excluded by its ID.
    return p.processID != self.processID && p.owner == self.account &&
           EqualIgnoringCase(ExecutableName(p.path), self.exeName) && older(p);
  });
}

bool checkBrivelIsAlreadyRunning(const ThisCopy& self, const ListTrayProcesses& list, const Pause& pause) {
  auto first = list();
  // A list that cannot be read counts as no copy, and then no pause is taken.
  if (!first || !checkProcess(*first, self)) return false;
  pause(kSecondCopyWait);
  auto second = list();
  // A copy that ended during the pause, or a second list that fails, lets this copy run.
  return second && checkProcess(*second, self);
}

}  // namespace brivel::tray
