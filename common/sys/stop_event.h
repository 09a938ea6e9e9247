// The platform's stop event: a manual-reset event in the global namespace
// through which the agent platform ends the trays of every session. The
// plugin service owns it; trays wait on it. Windows only.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <string_view>

#include "common/base/error.h"
#include "common/sys/win_support.h"

namespace brivel::sys {

inline constexpr std::string_view kStopEventName = "Global\\TessivarStopping";

// LocalSystem and administrators may do anything with the event; signed-in
// users may only wait for it, so that no user can end another user's tray.
// The owner-rights entry takes the place of what an owner may otherwise
// always do (read and change this list): whoever created the event first
// gains no more than any user.
inline constexpr std::wstring_view kStopEventSddl =
    L"D:P(A;;0x1f0003;;;SY)(A;;0x1f0003;;;BA)(A;;0x100000;;;AU)(A;;0x100000;;;OW)";

// What the service asks for: to reset the event and to set its list.
inline constexpr DWORD kServiceStopEventAccess = SYNCHRONIZE | EVENT_MODIFY_STATE | READ_CONTROL | WRITE_DAC;
// What a tray asks for, in turn: to wait and reset, which an administrator's
// tray is granted, and else to wait only. Never more: a handle with full
// access is refused by the list above to everyone but the two accounts.
inline constexpr std::array<DWORD, 2> kTrayStopEventAccess = {SYNCHRONIZE | EVENT_MODIFY_STATE, SYNCHRONIZE};

// The list above as a security descriptor.
[[nodiscard]] base::Result<UniqueLocalMemory> StopEventSecurityDescriptor();

// Creates the event with the list, or opens it when it exists, asking for
// `access`; null with the thread's last error set on failure. The system's
// is CreateEventExW; tests replace it, since Wine grants whatever is asked.
using EventOpener = std::function<HANDLE(DWORD access)>;
[[nodiscard]] EventOpener SystemEventOpener(std::wstring name, PSECURITY_DESCRIPTOR descriptor);

struct WaitableStopEvent {
  UniqueHandle event;
  DWORD access = 0;  // what was granted: one of kTrayStopEventAccess

  [[nodiscard]] bool MayReset() const { return (access & EVENT_MODIFY_STATE) != 0; }
};

// The tray's opening: each access of kTrayStopEventAccess in turn, the next
// one only when the list refuses the one before.
[[nodiscard]] base::Result<WaitableStopEvent> OpenStopEventToWait(const EventOpener& open);

// The service's: creates the event with the list, or takes over one that
// exists (a tray, or an earlier copy of this system, made it first) by
// setting the list on it; then resets it, so that a signal left over from
// an earlier stop ends no tray started now. The handle keeps the event in
// being with its list for as long as it is open.
[[nodiscard]] base::Result<UniqueHandle> TakeOverStopEvent(std::string_view name);

}  // namespace brivel::sys
