/*
 * Answers the process queries on Windows. The whole list comes from a Toolhelp snapshot and
 * accounts by SID from the terminal services enumeration; each single-process query opens the
 * process with the access it needs, queries it, and lets UniqueHandle close the handle on return.
 * TokenUserOf reads a token's user into a byte buffer for both ProcessOwner and CurrentAccountSid,
 * and SidText turns the SID into text. Failures carry the system's last error through LastError
 * and ProcessError.
 */
#include <windows.h>

#include <cstdlib>
// After windows.h, which they need.
#include <sddl.h>
#include <tlhelp32.h>
#include <wtsapi32.h>

#include <vector>

#include "common/base/format.h"
#include "common/base/utf.h"
#include "common/sys/process.h"
#include "common/sys/win_support.h"

namespace brivel::sys {
namespace {

// Room for the longest path Windows allows, 32767 UTF-16 units, plus the terminating zero.
constexpr DWORD kMaxPathUnits = 32768;
constexpr DWORD kMaxNameUnits = 256;

base::Error ProcessError(std::string_view what, std::uint32_t processID) {
  return LastError(base::Format("%s of process %d", what, processID));
}

// Frees the enumeration's block with WTSFreeMemory, which reports nothing, so Close always reports
// success.
struct WtsMemoryTraits {
  using Value = void*;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value p) { return p == nullptr; }
  bool Close(Value p) const {
    WTSFreeMemory(p);
    return true;
  }
};
using UniqueWtsMemory = base::Unique<WtsMemoryTraits>;

// "S-1-5-18"; empty for no SID or one the system cannot write.
std::string SidText(PSID sid) {
  if (sid == nullptr) return {};
  LPWSTR raw = nullptr;
  // The conversion allocates the text with LocalAlloc; the owner below frees it once it has been
  // copied into UTF-8.
  if (!ConvertSidToStringSidW(sid, &raw)) return {};
  const UniqueLocalMemory text(raw);
  return base::WideToUtf8Lossy(raw);
}

// The user of a token that may be queried.
base::Result<std::vector<unsigned char>> TokenUserOf(HANDLE token, std::uint32_t processID) {
  DWORD bytes = 0;
  // A first call with no buffer fails on purpose and only reports the size needed; zero means the
  // token could not be queried at all.
  GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
  if (bytes == 0) return base::Fail(ProcessError("token user", processID));
  std::vector<unsigned char> buffer(bytes);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), bytes, &bytes)) {
    return base::Fail(ProcessError("token user", processID));
  }
  return buffer;
}

}  // namespace

base::Result<std::vector<ProcessEntry>> ListProcesses() {
  // A snapshot lists the processes as they were at this call; any started later are missing, and
  // any that ended since may still appear.
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return base::Fail(LastError("process snapshot"));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  if (!Process32FirstW(snapshot.get(), &entry)) return base::Fail(LastError("first process of the snapshot"));
  std::vector<ProcessEntry> out;
  do {
    // The name may fill the whole array without a terminating zero.
    std::size_t length = 0;
    while (length < MAX_PATH && entry.szExeFile[length] != L'\0') ++length;
    out.push_back(ProcessEntry{entry.th32ProcessID, entry.th32ParentProcessID,
                               base::WideToUtf8Lossy(std::wstring_view(entry.szExeFile, length))});
    // dwSize is set again before each Process32NextW call, which reads it to learn the structure's
    // size.
    entry.dwSize = sizeof(entry);
  } while (Process32NextW(snapshot.get(), &entry));
  // The walk ends with "no more files"; anything else cut it short.
  if (GetLastError() != ERROR_NO_MORE_FILES) return base::Fail(LastError("next process of the snapshot"));
  return out;
}

base::Result<std::string> ProcessPath(std::uint32_t processID) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processID));
  if (!process) return base::Fail(ProcessError("open", processID));
  std::wstring path(kMaxPathUnits, L'\0');
  // In, the buffer's size; out, the units written without the terminating zero.
  DWORD length = kMaxPathUnits;
  if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) {
    return base::Fail(ProcessError("program path", processID));
  }
  return base::WideToUtf8Lossy(std::wstring_view(path.data(), length));
}

void EndThisProcess(int status) {
  // The exit code is status cast to UINT, so -1 becomes 0xFFFFFFFF.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  // Not reached; the call does not return for the calling process.
  std::_Exit(status);
}

base::Result<std::uint64_t> ProcessStartTime(std::uint32_t processID) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processID));
  if (!process) return base::Fail(ProcessError("open", processID));
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
    return base::Fail(ProcessError("start time", processID));
  }
  // FILETIME splits a 64-bit count of 100-nanosecond intervals into two halves: high 1 and low 2
  // give 0x100000002.
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

base::Result<std::filesystem::path> CurrentProgramPath() {
  std::wstring path(kMaxPathUnits, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), kMaxPathUnits);
  // When the path does not fit, the call returns the full buffer size, so a length of
  // kMaxPathUnits or more means the path was cut.
  if (length == 0 || length >= kMaxPathUnits) return base::Fail(LastError("GetModuleFileName"));
  path.resize(length);
  return std::filesystem::path(path);
}

base::Result<std::string> ProcessOwner(std::uint32_t processID) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processID));
  if (!process) return base::Fail(ProcessError("open", processID));
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &rawToken)) return base::Fail(ProcessError("token", processID));
  const UniqueHandle token(rawToken);
  auto buffer = TokenUserOf(token.get(), processID);
  if (!buffer) return base::Fail(buffer.error());
  // The SID lies inside this same buffer, so buffer must outlive every use of user->User.Sid.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer->data());
  wchar_t name[kMaxNameUnits];
  wchar_t domain[kMaxNameUnits];
  DWORD nameLength = kMaxNameUnits;
  DWORD domainLength = kMaxNameUnits;
  SID_NAME_USE use;
  // On success both lengths come back as the units written, without the terminating zero.
  if (!LookupAccountSidW(nullptr, user->User.Sid, name, &nameLength, domain, &domainLength, &use)) {
    return base::Fail(ProcessError("account name", processID));
  }
  std::string out = base::WideToUtf8Lossy(std::wstring_view(domain, domainLength));
  if (!out.empty()) out += '\\';
  out += base::WideToUtf8Lossy(std::wstring_view(name, nameLength));
  return out;
}

base::Result<void> FindProcess(std::uint32_t processID) {
  // The handle is closed again at once; only whether the open succeeded matters, with the access
  // KillProcess will need.
  UniqueHandle process(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processID));
  if (!process) return base::Fail(ProcessError("open", processID));
  return {};
}

base::Result<void> KillProcess(std::uint32_t processID) {
  UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, processID));
  if (!process) return base::Fail(ProcessError("open", processID));
  // The process ends with exit code 1 and is not asked to close first.
  if (!TerminateProcess(process.get(), 1)) return base::Fail(ProcessError("terminate", processID));
  return {};
}

std::uint32_t CurrentProcessID() { return GetCurrentProcessId(); }

base::Result<std::vector<ProcessAccount>> ListProcessAccounts() {
  WTS_PROCESS_INFOW* raw = nullptr;
  DWORD count = 0;
  // Level 0 with version 1 is the plain WTS_PROCESS_INFOW form; one block holds the array, the
  // names and the SIDs.
  if (!WTSEnumerateProcessesW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &raw, &count)) {
    return base::Fail(LastError("listing the processes with their accounts"));
  }
  // The names and SIDs point into this block, so each is copied into a string before the owner
  // frees it on return.
  const UniqueWtsMemory owned(raw);
  std::vector<ProcessAccount> out;
  out.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    const WTS_PROCESS_INFOW& process = raw[i];
    out.push_back(ProcessAccount{process.ProcessId,
                                 process.pProcessName ? base::WideToUtf8Lossy(process.pProcessName) : std::string(),
                                 SidText(process.pUserSid)});
  }
  return out;
}

base::Result<std::string> CurrentAccountSid() {
  HANDLE rawToken = nullptr;
  const std::uint32_t self = GetCurrentProcessId();
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return base::Fail(ProcessError("token", self));
  const UniqueHandle token(rawToken);
  auto buffer = TokenUserOf(token.get(), self);
  if (!buffer) return base::Fail(buffer.error());
  std::string sid = SidText(reinterpret_cast<const TOKEN_USER*>(buffer->data())->User.Sid);
  // SidText turns a failed conversion into an empty string; here that becomes an error.
  if (sid.empty()) return base::Fail(ProcessError("SID text", self));
  return sid;
}

}  // namespace brivel::sys
