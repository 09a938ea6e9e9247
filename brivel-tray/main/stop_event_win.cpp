/*
 * Opens the shared stop event and waits on it. OpenStopEvent builds the access list, opens or
 * creates the event, and resets it when allowed. SetupEventListner checks the name, opens the
 * event, blocks until it is signalled, and only then runs the callback. Each failure is logged
 * with its own code and ends the step early.
 */
#include <windows.h>

#include "brivel-tray/main/stop_event.h"
#include "common/base/utf.h"

namespace brivel::tray {

sys::UniqueHandle OpenStopEvent(std::string_view id, std::string_view name, const logger::Log& log,
                                const sys::EventOpener& open) {
  // The descriptor is needed before opening, because creating the event applies it; without it no
  // handle is returned.
  auto descriptor = sys::StopEventSecurityDescriptor();
  if (!descriptor) {
    log.Error(id, "ErrSettingSecurityDesc", "[SetupEventListner] Failed to create security descriptor. Error: %+v",
              descriptor.error());
    return {};
  }
  auto opened =
      sys::OpenStopEventToWait(open ? open : sys::SystemEventOpener(base::Utf8ToWideLossy(name), descriptor->get()));
  if (!opened) {
    log.Error(id, "ErrCreatingNamedEvent", "[SetupEventListner] Failed to create named event %s. Error: %+v", name,
              opened.error());
    return {};
  }
  // When the event may not be reset, a signal left from earlier stays, so the handle comes back
  // already signalled and a wait on it ends at once.
  if (opened->MayReset() && !ResetEvent(opened->event.get())) {
    log.Error(id, "ErrResettingEvent", "[SetupEventListner] Failed to reset named event %s. Error: %+v", name,
              sys::LastError("ResetEvent"));
    return {};
  }
  return std::move(opened->event);
}

void SetupEventListner(std::string_view id, std::string_view eventName,
                       const std::function<base::Result<void>()>& callback, const logger::Log& log) {
  if (eventName.empty()) {
    log.Error(id, "ErrEmptyEventName", "[SetupEventListner] Event name is empty.");
    return;
  }
  log.Info(id, "Setting up event listener for Event: %s with infinite wait.", eventName);
  sys::UniqueHandle event = OpenStopEvent(id, eventName, log);
  if (!event) return;
  log.Info(id, "Waiting for named event %s to be signaled.", eventName);
  // Any result other than WAIT_OBJECT_0, such as WAIT_FAILED, is logged. A manual-reset event
  // stays signalled after the wait, so other waiters wake as well.
  if (WaitForSingleObject(event.get(), INFINITE) != WAIT_OBJECT_0) {
    log.Error(id, "ErrWaitingForEvent", "[SetupEventListner] Failed to wait for named event %s. Error: %+v",
              eventName, sys::LastError("WaitForSingleObject"));
    return;
  }
  log.Info(id, "Named event %s signaled. Calling callback function.", eventName);
  // The function returns void, so a callback failure reaches only the log.
  if (auto done = callback(); !done) {
    log.Error(id, "ErrCallbackFunction", "[SetupEventListner] Callback function failed for event %s. Error: %+v",
              eventName, done.error());
    return;
  }
  log.Info(id, "Callback function executed successfully for Event %s.", eventName);
}

}  // namespace brivel::tray
