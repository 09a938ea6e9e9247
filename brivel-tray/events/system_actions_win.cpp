#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

#include <vector>

#include "brivel-tray/events/system_actions.h"
#include "common/base/file.h"
#include "common/base/format.h"
#include "common/base/utf.h"
#include "common/sys/com.h"
#include "common/sys/win_support.h"

namespace brivel::tray {
namespace {

constexpr DWORD kMaxPathUnits = 32768;

// A name without a folder is looked up on PATH only, not in the current
// folder, so that a file dropped there cannot stand in for the program.
base::Result<std::wstring> ResolveProgram(const std::wstring& program) {
  if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  const DWORD pathUnits = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring searchPath(pathUnits, L'\0');
  if (pathUnits > 0) {
    searchPath.resize(GetEnvironmentVariableW(L"PATH", searchPath.data(), pathUnits));
  }
  std::wstring found(kMaxPathUnits, L'\0');
  const DWORD length =
      SearchPathW(searchPath.c_str(), program.c_str(), L".exe", kMaxPathUnits, found.data(), nullptr);
  if (length == 0 || length >= kMaxPathUnits) {
    return base::Fail(sys::LastError(base::Format("find program %s on PATH", base::WideToUtf8Lossy(program))));
  }
  found.resize(length);
  return found;
}

// Starts `application` with the command line `commandLine`. The program is
// named apart from its command line, so a path with blanks can never be
// read as a shorter program with arguments.
base::Result<sys::UniqueHandle> Start(const std::wstring& application, const std::string& commandLine) {
  auto line = base::Utf8ToWide(commandLine);
  if (!line) return base::Fail("the command line is not valid text");
  std::vector<wchar_t> writable(line->begin(), line->end());
  writable.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    return base::Fail(sys::LastError(base::Format("start %s", base::WideToUtf8Lossy(application))));
  }
  const sys::UniqueHandle thread(info.hThread);
  return sys::UniqueHandle(info.hProcess);
}

base::Result<void> RunCommand(const std::string& program) {
  auto wide = base::Utf8ToWide(program);
  if (!wide || wide->empty()) return base::Fail("no program named");
  auto resolved = ResolveProgram(*wide);
  if (!resolved) return base::Fail(resolved.error());
  auto process = Start(*resolved, QuoteArgument(base::WideToUtf8Lossy(*resolved)));
  if (!process) return base::Fail(process.error());
  if (WaitForSingleObject(process->get(), INFINITE) != WAIT_OBJECT_0) {
    return base::Fail(sys::LastError("wait for the program"));
  }
  return {};
}

base::Result<void> OpenUrl(const std::string& url) {
  // Errors leave the address out: it may carry the chat credentials.
  if (!IsOpenableAddress(url)) return base::Fail("not an address with a scheme, or a file address");
  auto wide = base::Utf8ToWide(url);
  if (!wide) return base::Fail("the address is not valid text");
  // COM for the shell's handlers, on whichever task asks, for as long as it asks.
  const sys::ComApartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // The handler has the address once the call returns; nothing waits for
  // the browser, which may run for hours.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = wide->c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return base::Fail(sys::LastError("hand the address to its default handler"));
  return {};
}

base::Result<std::filesystem::path> ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return base::Fail(sys::LastError("the path of this program"));
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    if (path.size() >= kMaxPathUnits) return base::Fail("the path of this program is too long");
    path.resize(path.size() * 2);
  }
}

base::Result<void> StartProgram(const std::filesystem::path& program, const std::string& argument) {
  auto process = Start(program.native(), QuoteArgument(base::PathToUtf8(program)) + " " + QuoteArgument(argument));
  if (!process) return base::Fail(process.error());
  return {};
}

}  // namespace

SystemActions DefaultSystemActions() {
  return {.runCommand = RunCommand, .openUrl = OpenUrl, .executablePath = ExecutablePath,
          .startProgram = StartProgram};
}

}  // namespace brivel::tray
