// Starting the tray in the users' sessions. The plugin service runs without a
// desktop, in the services' session; the tray must run on each logged-on
// user's desktop under that user's account, so it is started with the
// user's token in every active or disconnected session, unless a tray
// program already runs somewhere on the machine.
//
// Several names below are those of the Windows API on purpose, and
// startBrivelTray, findProcessByName and getAllProcesses are names the
// system documents, kept on purpose too. The system's
// session functions are loaded by name at run time, so <wtsapi32.h>, whose
// macros would rename them, is never needed; do not include it next to this
// header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brivel-plugin/deploy/deploy.h"
#include "common/base/error.h"
#include "common/base/format.h"

#ifdef WTSEnumerateSessions
#error "<wtsapi32.h> renames the session functions declared here"
#endif

#ifdef _WIN32
#include "common/sys/win_support.h"
#endif

namespace brivel::plugin {

// The tray program's file name as the process list shows it. It does not
// follow ExeFileName of the configuration: this is the name we ship.
inline constexpr std::string_view kTrayProgramName = "platform-brivel-tray.exe";
// The interactive desktop of a session.
inline constexpr std::string_view kInteractiveDesktop = "winsta0\\default";

struct WindowsProcess {
  std::uint32_t ProcessID = 0;
  std::uint32_t ParentProcessID = 0;
  std::string Exe;  // file name without folder

  friend bool operator==(const WindowsProcess&, const WindowsProcess&) = default;
};

void Describe(base::Describer& d, const WindowsProcess& process);

// The values of the system's session state that we name.
enum class WTS_CONNECTSTATE_CLASS : std::int32_t {
  Active = 0,
  Connected = 1,
  ConnectQuery = 2,
  Shadow = 3,
  Disconnected = 4,
  Idle = 5,
  Listen = 6,
  Reset = 7,
  Down = 8,
  Init = 9,
};

struct WTS_SESSION_INFO {
  std::uint32_t SessionID = 0;
  // Copied out of the system's array, which is freed before this is returned.
  std::string WinStationName;
  WTS_CONNECTSTATE_CLASS State = WTS_CONNECTSTATE_CLASS::Active;
};

using ProcessSource = std::function<base::Result<std::vector<WindowsProcess>>()>;

// What the launcher asks of the system: the processes, the sessions, and a
// start as a session's user. SystemSessions() holds the functions below;
// tests give fakes.
struct SessionSystem {
  ProcessSource processes;
  std::function<base::Result<std::vector<WTS_SESSION_INFO>>()> sessions;
  std::function<base::Result<void>(std::uint32_t sessionID, const std::string& program, const std::string& arguments,
                                   const std::string& workingDir)>
      startAsUser;
};
[[nodiscard]] SessionSystem SystemSessions();

// Errors of the sessions that could not get a tray; empty on full success.
[[nodiscard]] std::vector<base::Error> startBrivelTray(const SessionSystem& system, const ImagePathSource& imagePath);

// Whether a process named kTrayProgramName runs in any session. A process
// list that cannot be read counts as "not running", so a start is tried.
[[nodiscard]] bool IsBrivelTrayProcessRunning(const ProcessSource& processes);

// The first process whose file name equals `name` without regard to case.
[[nodiscard]] std::optional<WindowsProcess> findProcessByName(std::string_view name, const ProcessSource& processes);

// A snapshot of all processes.
[[nodiscard]] base::Result<std::vector<WindowsProcess>> getAllProcesses();

// The sessions of this machine.
[[nodiscard]] base::Result<std::vector<WTS_SESSION_INFO>> WTSEnumerateSessions();

// Starts `program` as the user of the session, with the user's own
// environment, on the session's interactive desktop, in `workingDir`. An
// empty `arguments` makes the program path the whole command line.
[[nodiscard]] base::Result<void> StartProcessAsUser(std::uint32_t sessionID, const std::string& program,
                                                    const std::string& arguments, const std::string& workingDir);

#ifdef _WIN32
// A primary token of the session's user, for starting a process as that
// user. The caller owns it.
[[nodiscard]] base::Result<sys::UniqueHandle> DuplicateUserTokenFromSessionID(std::uint32_t sessionID);

using UserTokenSource = std::function<base::Result<sys::UniqueHandle>(std::uint32_t sessionID)>;
// StartProcessAsUser with the session's token taken from `tokens`
// (DuplicateUserTokenFromSessionID there).
[[nodiscard]] base::Result<void> StartProcessAsUser(std::uint32_t sessionID, const std::string& program,
                                                    const std::string& arguments, const std::string& workingDir,
                                                    const UserTokenSource& tokens);
#endif

}  // namespace brivel::plugin
