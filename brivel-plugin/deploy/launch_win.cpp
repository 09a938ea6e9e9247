/*
 * Windows side of the launcher's seams: lists terminal sessions and starts a program in a user's
 * session with that user's token and environment. The session and environment functions are
 * resolved once at run time from the system folder into SessionApi. Each caller checks its pointer
 * and reports a null one as an error. WTSEnumerateSessions copies the system's array into owned
 * WTS_SESSION_INFO values and frees it. StartProcessAsUser takes a primary token from a
 * UserTokenSource (DuplicateUserTokenFromSessionID by default), builds the user's environment
 * block and starts the program on the interactive desktop.
 */
#include <windows.h>

#include "brivel-plugin/deploy/launch.h"
#include "common/base/format.h"
#include "common/base/utf.h"
#include "common/sys/win_support.h"

namespace brivel::plugin {
namespace {

// The layout of the system's WTS_SESSION_INFOW.
struct RawSessionInfo {
  // The system's array is read through this struct, so the field order and sizes must match
  // WTS_SESSION_INFOW.
  DWORD SessionId;
  LPWSTR pWinStationName;
  // Kept as a plain integer and cast to WTS_CONNECTSTATE_CLASS when copied out.
  std::int32_t State;
};

// The local machine, for the session functions (WTS_CURRENT_SERVER_HANDLE).
const HANDLE kCurrentServer = nullptr;

using EnumerateSessionsFn = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, RawSessionInfo**, DWORD*);
using FreeMemoryFn = void(WINAPI*)(PVOID);
using QueryUserTokenFn = BOOL(WINAPI*)(ULONG, PHANDLE);
using CreateEnvironmentBlockFn = BOOL(WINAPI*)(LPVOID*, HANDLE, BOOL);
using DestroyEnvironmentBlockFn = BOOL(WINAPI*)(LPVOID);

// The session and environment functions, loaded once from the system folder
// only (never from the program's folder or the current one). A function that
// is missing stays null and its caller reports it.
struct SessionApi {
  EnumerateSessionsFn EnumerateSessions = nullptr;
  FreeMemoryFn FreeMemory = nullptr;
  QueryUserTokenFn QueryUserToken = nullptr;
  CreateEnvironmentBlockFn CreateEnvironmentBlock = nullptr;
  DestroyEnvironmentBlockFn DestroyEnvironmentBlock = nullptr;
};

// Returns null when the library failed to load or GetProcAddress finds no such name.
template <class Fn>
Fn Load(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  // Through the generic function type, which the compiler accepts for casts
  // between unrelated function types.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const SessionApi& Api() {
  // A function-local static, initialised once even under concurrent first calls. No FreeLibrary
  // appears here, so the loaded pointers stay usable for the life of the process.
  static const SessionApi api = [] {
    SessionApi a;
    const HMODULE wts = LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const HMODULE userenv = LoadLibraryExW(L"userenv.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    a.EnumerateSessions = Load<EnumerateSessionsFn>(wts, "WTSEnumerateSessionsW");
    a.FreeMemory = Load<FreeMemoryFn>(wts, "WTSFreeMemory");
    a.QueryUserToken = Load<QueryUserTokenFn>(wts, "WTSQueryUserToken");
    a.CreateEnvironmentBlock = Load<CreateEnvironmentBlockFn>(userenv, "CreateEnvironmentBlock");
    a.DestroyEnvironmentBlock = Load<DestroyEnvironmentBlockFn>(userenv, "DestroyEnvironmentBlock");
    return a;
  }();
  return api;
}

// Must run straight after the failing call, before another call can overwrite the thread's last
// error.
std::string LastErrorText() { return sys::SystemErrorText(GetLastError()); }
std::string MissingFunction(const char* name) { return base::Format("the system has no function %s", name); }

// Owns an environment block made by CreateEnvironmentBlock.
class EnvironmentBlock {
 public:
  EnvironmentBlock() = default;
  ~EnvironmentBlock() {
    // Destroys the block only if one was made and the destroy function was found.
    if (block_ != nullptr && Api().DestroyEnvironmentBlock != nullptr) Api().DestroyEnvironmentBlock(block_);
  }
  EnvironmentBlock(const EnvironmentBlock&) = delete;
  EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
  // Lets CreateEnvironmentBlock write its pointer straight into the member this object owns.
  LPVOID* Out() { return &block_; }
  [[nodiscard]] LPVOID get() const { return block_; }

 private:
  LPVOID block_ = nullptr;
};

}  // namespace

base::Result<std::vector<WTS_SESSION_INFO>> WTSEnumerateSessions() {
  const SessionApi& api = Api();
  // Both functions are needed, because the array the system returns must be freed after copying.
  if (api.EnumerateSessions == nullptr || api.FreeMemory == nullptr) {
    return base::Fail(base::Format("call native WTSEnumerateSessionsW: %s", MissingFunction("WTSEnumerateSessionsW")));
  }
  RawSessionInfo* sessions = nullptr;
  DWORD count = 0;
  // The reserved argument must be 0 and the version 1.
  if (!api.EnumerateSessions(kCurrentServer, 0, 1, &sessions, &count)) {
    return base::Fail(base::Format("call native WTSEnumerateSessionsW: %s", LastErrorText()));
  }
  std::vector<WTS_SESSION_INFO> out;
  out.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    const RawSessionInfo& raw = sessions[i];
    // A null station name becomes an empty string. The name is copied now because it lives in the
    // array freed below.
    out.push_back(WTS_SESSION_INFO{raw.SessionId,
                                   raw.pWinStationName ? base::WideToUtf8Lossy(raw.pWinStationName) : std::string(),
                                   static_cast<WTS_CONNECTSTATE_CLASS>(raw.State)});
  }
  if (sessions != nullptr) api.FreeMemory(sessions);
  return out;
}

base::Result<sys::UniqueHandle> DuplicateUserTokenFromSessionID(std::uint32_t sessionID) {
  const SessionApi& api = Api();
  if (api.QueryUserToken == nullptr) {
    return base::Fail(base::Format("call native WTSQueryUserToken: %s", MissingFunction("WTSQueryUserToken")));
  }
  HANDLE raw = nullptr;
  if (!api.QueryUserToken(sessionID, &raw)) {
    return base::Fail(base::Format("call native WTSQueryUserToken: %s", LastErrorText()));
  }
  // Owned from here on, so the user's token is closed on every path.
  sys::UniqueHandle userToken(raw);
  HANDLE duplicate = nullptr;
  // Access 0: the same access as the user's token. A primary token, which
  // is what process creation takes.
  const BOOL duplicated = DuplicateTokenEx(userToken.get(), 0, nullptr, SecurityImpersonation, TokenPrimary, &duplicate);
  // The error text is taken before Close, which could change the last error.
  const std::string duplicateError = duplicated ? std::string() : LastErrorText();
  sys::UniqueHandle token(duplicate);
  // The user's token is closed whether or not the duplication worked. A duplication failure is
  // reported ahead of a close failure.
  const bool closed = userToken.Close();
  if (!duplicated) return base::Fail(base::Format("call native DuplicateTokenEx: %s", duplicateError));
  if (!closed) return base::Fail(base::Format("close windows handle used for token duplication: %s", LastErrorText()));
  return token;
}

base::Result<void> StartProcessAsUser(std::uint32_t sessionID, const std::string& program,
                                      const std::string& arguments, const std::string& workingDir) {
  // The default token source is the real session query.
  return StartProcessAsUser(sessionID, program, arguments, workingDir, DuplicateUserTokenFromSessionID);
}

base::Result<void> StartProcessAsUser(std::uint32_t sessionID, const std::string& program,
                                      const std::string& arguments, const std::string& workingDir,
                                      const UserTokenSource& tokens) {
  auto token = tokens(sessionID);
  // The failure is wrapped under the text that the launcher tests look for.
  if (!token) return base::Fail("get duplicate user token for current user session", token.error());

  const SessionApi& api = Api();
  if (api.CreateEnvironmentBlock == nullptr) {
    return base::Fail(
        base::Format("create environment details for process: %s", MissingFunction("CreateEnvironmentBlock")));
  }
  // The user's own environment, not the service's.
  EnvironmentBlock environment;
  if (!api.CreateEnvironmentBlock(environment.Out(), token->get(), FALSE)) {
    return base::Fail(base::Format("create environment details for process: %s", LastErrorText()));
  }

  auto wideProgram = base::Utf8ToWide(program);
  auto wideArguments = base::Utf8ToWide(arguments);
  auto wideDir = base::Utf8ToWide(workingDir);
  // If any of the three texts fails to convert, nothing is created.
  if (!wideProgram || !wideArguments || !wideDir) return base::Fail("create process as user: a path is not valid text");
  auto desktop = base::Utf8ToWide(kInteractiveDesktop);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // Names the interactive desktop, so the tray's windows appear to the session's user.
  startup.lpDesktop = desktop->data();
  // info receives the new process and thread handles. The call passes CREATE_UNICODE_ENVIRONMENT
  // because the block holds wide text. An empty command line or directory is passed as null, so
  // the program's name serves as its command line and the caller's current directory is used.
  PROCESS_INFORMATION info{};
  // CreateProcessAsUserW may write into the command line, so it gets a
  // buffer of its own.
  const BOOL created = CreateProcessAsUserW(
      token->get(), wideProgram->c_str(), wideArguments->empty() ? nullptr : wideArguments->data(), nullptr, nullptr,
      FALSE, CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_CONSOLE, environment.get(),
      wideDir->empty() ? nullptr : wideDir->c_str(), &startup, &info);
  if (!created) return base::Fail(base::Format("create process as user: %s", LastErrorText()));
  // Both handles are closed on return; the launcher does not wait for the process.
  const sys::UniqueHandle process(info.hProcess);
  const sys::UniqueHandle thread(info.hThread);
  return {};
}

}  // namespace brivel::plugin
