/*
 * Holds the message popup and the reboot popup together with the font catalog they share. Create
 * builds the message popup first and then the reboot popup, stops at the first that fails with an
 * error naming it, and only then gives both the context's title colour. Requests, hiding and the
 * icon are passed on to the popup or popups concerned. The factory wraps Create so that each host
 * it makes gets its own copy of the dismiss handler.
 */
#include "brivel-tray/ui/rebootwindow/popup_host.h"

#include "brivel-tray/network/transaction.h"

namespace brivel::tray::ui {

base::Result<std::unique_ptr<Popups>> Popups::Create(const HostContext& context,
                                                     RebootWindow::DismissHandler dismissed,
                                                     RebootWindow::LocalClock clock) {
  // Both popups are created after this object and use its fonts_, so the catalog must exist before
  // either Create runs.
  std::unique_ptr<Popups> popups(new Popups(context.log, std::move(clock)));
  auto message = popups->message_.Create(context.instance, context.resources, popups->fonts_, context.answer);
  if (!message) return base::Fail("message popup", message.error());
  auto reboot = popups->reboot_.Create(context.instance, context.resources, popups->fonts_, context.answer,
                                       context.configuration, std::move(dismissed));
  if (!reboot) return base::Fail("reboot popup", reboot.error());
  popups->message_.SetTitleColour(context.colour);
  popups->reboot_.SetTitleColour(context.colour);
  return popups;
}

base::Result<void> Popups::ShowMessageWindow(const MessageBoxRequest& request) { return message_.Show(request); }

base::Result<void> Popups::ShowRebootWindow(const MessageBoxRequest& request) { return reboot_.Show(request); }

void Popups::HidePopups() {
  // Hide may be called from any thread: off the window thread, each popup posts its own hide.
  reboot_.Hide();
  message_.Hide();
}

void Popups::LoadRebootNotificationIcon(const model::Configuration& config) {
  if (auto loaded = reboot_.LoadBitmap(config); !loaded) {
    // A failed load is only logged. The caller gets no error and the reboot popup still works.
    log_.Error(GetTransactionID(), "LoadRebootBitmapFailed", "reboot popup bitmap not loaded %+v", loaded.error());
  }
}

void Popups::SetIcon(HICON icon) {
  message_.SetIcon(icon);
  reboot_.SetIcon(icon);
}

PopupHostFactory MakePopupHostFactory(RebootWindow::DismissHandler dismissed) {
  return [dismissed = std::move(dismissed)](const HostContext& context) -> base::Result<std::unique_ptr<PopupHost>> {
    // No clock is passed here, so the clock parameter takes its default.
    auto popups = Popups::Create(context, dismissed);
    if (!popups) return base::Fail(popups.error());
    return std::unique_ptr<PopupHost>(std::move(*popups));
  };
}

}  // namespace brivel::tray::ui
