/*
 * Creates and opens the named stop event under one access list built from kStopEventSddl.
 * StopEventSecurityDescriptor turns that SDDL text into a descriptor the caller owns.
 * SystemEventOpener binds the descriptor and a name into an opener that creates the event, or
 * opens it if it already exists, with a requested access. The service calls TakeOverStopEvent,
 * which puts the list on an event that already existed and resets it. Trays call
 * OpenStopEventToWait, which tries each access in kTrayStopEventAccess in turn.
 */
#include "common/sys/stop_event.h"

// After <windows.h>.
#include <aclapi.h>
#include <sddl.h>

#include "common/base/format.h"
#include "common/base/utf.h"

namespace brivel::sys {

base::Result<UniqueLocalMemory> StopEventSecurityDescriptor() {
  PSECURITY_DESCRIPTOR raw = nullptr;
  // The system allocates the descriptor for the caller to free with LocalFree, which is why it is
  // handed to UniqueLocalMemory.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kStopEventSddl.data(), SDDL_REVISION_1, &raw, nullptr)) {
    return base::Fail(LastError("ConvertStringSecurityDescriptorToSecurityDescriptor"));
  }
  return UniqueLocalMemory(raw);
}

EventOpener SystemEventOpener(std::wstring name, PSECURITY_DESCRIPTOR descriptor) {
  // The lambda copies only the descriptor pointer, so the descriptor must outlive every call of
  // the opener.
  return [name = std::move(name), descriptor](DWORD access) {
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    // If an event of this name exists, CreateEventExW opens it and ignores the attributes. It then
    // sets ERROR_ALREADY_EXISTS as the last error.
    return CreateEventExW(&attributes, name.c_str(), CREATE_EVENT_MANUAL_RESET, access);
  };
}

base::Result<WaitableStopEvent> OpenStopEventToWait(const EventOpener& open) {
  for (const DWORD access : kTrayStopEventAccess) {
    UniqueHandle event(open(access));
    if (event) return WaitableStopEvent{std::move(event), access};
    // Only a refusal moves on to the next, narrower access. The tray test records the order as
    // SYNCHRONIZE | EVENT_MODIFY_STATE, then SYNCHRONIZE. Any other error, such as a bad name,
    // ends the loop and is reported.
    if (GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  return base::Fail(LastError("CreateEventEx"));
}

base::Result<UniqueHandle> TakeOverStopEvent(std::string_view name) {
  auto descriptor = StopEventSecurityDescriptor();
  if (!descriptor) return base::Fail(descriptor.error());
  const std::wstring wide = base::Utf8ToWideLossy(name);
  UniqueHandle event(SystemEventOpener(wide, descriptor->get())(kServiceStopEventAccess));
  if (!event) return base::Fail(LastError(base::Format("creating the stop event %s", name)));
  // This must be read right after the create, before another call can overwrite the last error.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // The DACL pointer points into the descriptor, which `descriptor` keeps alive until this
    // function returns.
    if (!GetSecurityDescriptorDacl(descriptor->get(), &present, &dacl, &defaulted)) {
      return base::Fail(LastError("the stop event's access list"));
    }
    const DWORD set = SetSecurityInfo(event.get(), SE_KERNEL_OBJECT,
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, dacl, nullptr);
    if (set != ERROR_SUCCESS) {
      return base::Fail(base::Format("setting the access list of the stop event %s: %s", name, SystemErrorText(set)));
    }
  }
  // The event is reset whether it is new or existing, so a signal left by an earlier stop is not
  // still set for this run's waiters.
  if (!ResetEvent(event.get())) return base::Fail(LastError(base::Format("resetting the stop event %s", name)));
  return event;
}

}  // namespace brivel::sys
