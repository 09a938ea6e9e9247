/*
 * Starts the tray program in users' sessions. startBrivelTray first asks
 * IsBrivelTrayProcessRunning, which scans the process source for the shipped name without regard
 * to case. If none is found, it reads the configured layout and checks that the executable is a
 * plain file reached without links below the install root. It then calls startAsUser for each
 * session GetsATray accepts, collecting errors rather than stopping. SystemSessions binds the real
 * process list, session enumeration and StartProcessAsUser, and tests replace any of them.
 */
#include "brivel-plugin/deploy/launch.h"

#include "brivel-plugin/transaction.h"
#include "common/logger/logger.h"
#include "common/logger/process.h"
#include "common/sys/file_tree.h"
#include "common/sys/process.h"

namespace brivel::plugin {
namespace {

// Only A–Z are folded; every other byte, including UTF-8 sequences, must match exactly. For
// example, "Platform-Brivel-Tray.EXE" equals kTrayProgramName.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Connected, Listen, Idle and the other states are skipped, as is session 0 in any state.
bool GetsATray(const WTS_SESSION_INFO& session) {
  // Session 0 is the services' session: nobody sees a desktop there.
  return session.SessionID != 0 && (session.State == WTS_CONNECTSTATE_CLASS::Active ||
                                    session.State == WTS_CONNECTSTATE_CLASS::Disconnected);
}

}  // namespace

void Describe(base::Describer& d, const WindowsProcess& process) {
  d.Field("ProcessID", process.ProcessID);
  d.Field("ParentProcessID", process.ParentProcessID);
  d.Field("Exe", process.Exe);
}

// A listing failure is passed on unchanged; on success each name is moved out, since the entries
// are dropped afterwards.
base::Result<std::vector<WindowsProcess>> getAllProcesses() {
  const logger::Log log = logger::Get();
  const std::string tx = PluginTransactionID();
  log.Debug(tx, "Fetching all processes");
  auto entries = sys::ListProcesses();
  if (!entries) return base::Fail(entries.error());
  std::vector<WindowsProcess> out;
  out.reserve(entries->size());
  for (sys::ProcessEntry& entry : *entries) {
    log.Debug(tx, "New Windows Process Entry %+v", entry);
    out.push_back(WindowsProcess{entry.ProcessID, entry.ParentProcessID, std::move(entry.Exe)});
  }
  return out;
}

// The lambda selects the four-argument overload; the name alone is ambiguous where a token-source
// overload is declared, so it could not become a std::function.
SessionSystem SystemSessions() {
  return SessionSystem{
      getAllProcesses,
      WTSEnumerateSessions,
      [](std::uint32_t sessionID, const std::string& program, const std::string& arguments,
         const std::string& workingDir) { return StartProcessAsUser(sessionID, program, arguments, workingDir); },
  };
}

// A source that fails gives nullopt just like no match, so callers cannot tell the two apart.
std::optional<WindowsProcess> findProcessByName(std::string_view name, const ProcessSource& processSource) {
  auto processes = processSource();
  if (!processes) return std::nullopt;
  for (WindowsProcess& process : *processes) {
    if (EqualFoldAscii(process.Exe, name)) return std::move(process);
  }
  return std::nullopt;
}

bool IsBrivelTrayProcessRunning(const ProcessSource& processes) {
  const logger::Log log = logger::Get();
  auto found = findProcessByName(kTrayProgramName, processes);
  if (!found) {
    log.Debug(PluginTransactionID(), "platform-brivel-tray.exe Process not found");
    return false;
  }
  log.Debug(PluginTransactionID(), "Process found %+v", *found);
  return true;
}

std::vector<base::Error> startBrivelTray(const SessionSystem& system, const ImagePathSource& imagePath) {
  const logger::Log log = logger::Get();
  const std::string tx = PluginTransactionID();
  log.Info(tx, "Starting StartBrivelTray");
  // The destructor logs the end on every return path, including each early error.
  struct Finished {
    const logger::Log& log;
    ~Finished() { log.Info(PluginTransactionID(), "Finished StartBrivelTray"); }
  } finished{log};

  // One tray anywhere on the machine stops the start in every session; the empty list means
  // success.
  if (IsBrivelTrayProcessRunning(system.processes)) {
    log.Info(tx, "Brivel tray is already running.");
    return {};
  }
  log.Info(tx, "Brivel tray is not running. Starting brivel tray...");
  auto layout = getOSConfig(imagePath);
  if (!layout) return {layout.error()};
  if (auto plain = layout->Require({TraySetting::kWindowsDstPath, TraySetting::kExeFileName}, "starting the tray", log);
      !plain) {
    return {plain.error()};
  }
  // An empty install folder would leave exe as the relative ExePath, resolved against the
  // service's current folder.
  if (layout->InstallDir.empty()) return {base::Error("start brivel tray: the install folder is unknown")};
  // What runs in every user's session must be the file we put there, not
  // whatever a link on the way leads to.
  const std::filesystem::path exe = layout->InstallDir / layout->ExePath;
  // Every folder from the install root down to the executable's folder is checked.
  if (auto checked = sys::RefuseLinksBelow(layout->InstallRoot, exe.parent_path()); !checked) {
    return {base::Error::Wrap("start brivel tray", checked.error())};
  }
  // A failed lookup counts the same as a folder or other non-file entry.
  if (auto kind = sys::KindOf(exe); !kind || *kind != sys::EntryKind::kFile) {
    return {base::Error(base::Format("start brivel tray: %s is not a plain file", logger::PathToUtf8(exe)))};
  }
  const std::string program = logger::PathToUtf8(exe);
  const std::string workingDir = logger::PathToUtf8(layout->InstallDir);

  // Failing to list sessions ends the start with a single error; an empty list, as on Wine, starts
  // nothing and reports nothing.
  auto sessions = system.sessions();
  if (!sessions) return {base::Error::Wrap("get current user session token", sessions.error())};
  std::vector<base::Error> errors;
  for (const WTS_SESSION_INFO& session : *sessions) {
    if (!GetsATray(session)) continue;
    log.Info(tx, "Starting brivel tray for session %d...", session.SessionID);
    // Each failure is kept and the loop goes on, so one session without a user does not block the
    // others.
    if (auto started = system.startAsUser(session.SessionID, program, "", workingDir); !started) {
      errors.push_back(started.error());
    }
  }
  return errors;
}

}  // namespace brivel::plugin
