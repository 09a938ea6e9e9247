/*
 * Holds argument 0 and the name, folder and host name worked out from it in one process-wide
 * record, behind a single mutex. SetProcessArgs stores argument 0 and marks the derived parts
 * stale. ProcessName and ExecutableDir derive them under the lock when asked, and fall back to the
 * system's executable path when no argument 0 was set. The host name is asked of the system at
 * each call until the system returns a non-empty one.
 */
#include "common/logger/process.h"

#include <mutex>
#include <optional>

#include "common/base/utf.h"
#include "common/logger/platform.h"

namespace brivel::logger {
namespace {

struct ProcessInfo {
  std::mutex mu;  // guards every field below
  std::optional<std::string> argument0;
  std::string name;
  std::filesystem::path dir;
  bool derived = false;
  std::string host;
};

ProcessInfo& Info() {
  // A function-local static is built at its first use, so calls made before main still find the
  // record.
  static ProcessInfo info;
  return info;
}

// Works out name and folder from argument 0, or from the system when the
// program never gave it; called with the lock held.
void DeriveLocked(ProcessInfo& info) {
  // A pass that gave an empty name is run again, so a path the system could not give at first can
  // still be found later.
  if (info.derived && !info.name.empty()) return;
  const std::string program = info.argument0 ? *info.argument0 : platform::ExecutablePath();
  const std::filesystem::path path = PathFromUtf8(program);
  info.name = PathToUtf8(path.filename());
  info.dir = path.parent_path();
  info.derived = true;
}

void SetArgument0(std::string argument0) {
  ProcessInfo& info = Info();
  std::lock_guard lock(info.mu);
  info.argument0 = std::move(argument0);
  info.derived = false;
}

}  // namespace

void SetProcessArgs(int argc, const char* const argv[]) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return;
  SetArgument0(argv[0]);
}

void SetProcessArgs(int argc, const wchar_t* const argv[]) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return;
  SetArgument0(base::WideToUtf8Lossy(argv[0]));
}

std::string ProcessName() {
  ProcessInfo& info = Info();
  std::lock_guard lock(info.mu);
  DeriveLocked(info);
  return info.name;
}

std::filesystem::path ExecutableDir() {
  ProcessInfo& info = Info();
  std::lock_guard lock(info.mu);
  DeriveLocked(info);
  return info.dir;
}

std::string Hostname(std::string_view filler) {
  ProcessInfo& info = Info();
  std::lock_guard lock(info.mu);
  if (info.host.empty()) {
    if (auto name = platform::HostName()) info.host = std::move(*name);
  }
  if (info.host.empty()) return std::string(filler);
  return info.host;
}

}  // namespace brivel::logger
