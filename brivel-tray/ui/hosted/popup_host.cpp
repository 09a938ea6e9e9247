#include "brivel-tray/ui/hosted/popup_host.h"

#include "brivel-tray/network/transaction.h"

namespace brivel::tray::ui {

base::Result<std::unique_ptr<Popups>> Popups::Create(const HostContext& context,
                                                     RebootWindow::DismissHandler dismissed,
                                                     RebootWindow::LocalClock clock) {
  std::unique_ptr<Popups> popups(new Popups(context.log, std::move(clock)));
  // A popup's answer is never refused by the main window's outbox short of
  // its limit, and the popup has nothing to tell the user: it ignores the
  // hand-over's answer.
  const std::function<void(MessageParams)> answer = context.answer;
  auto message = popups->message_.Create(context.instance, context.resources, popups->fonts_, answer);
  if (!message) return base::Fail("message popup", message.error());
  auto reboot = popups->reboot_.Create(context.instance, context.resources, popups->fonts_, answer,
                                       context.configuration, std::move(dismissed));
  if (!reboot) return base::Fail("reboot popup", reboot.error());
  popups->message_.SetTitleColour(context.colour);
  popups->reboot_.SetTitleColour(context.colour);
  return popups;
}

base::Result<void> Popups::ShowMessageWindow(const MessageBoxRequest& request) { return message_.Show(request); }

base::Result<void> Popups::ShowRebootWindow(const MessageBoxRequest& request) { return reboot_.Show(request); }

void Popups::HidePopups() {
  reboot_.Hide();
  message_.Hide();
}

void Popups::LoadRebootNotificationIcon(const model::Configuration& config) {
  const std::string txid = GetTransactionID();
  // The step's name is the format and its words the argument, as the
  // platform's other trays write this line.
  log_.Info(txid, "LoadRebootNotificationIcon", "loading reboot notification icon");
  auto instance = GetInstance();
  if (!instance) {
    log_.Error(txid, "GetInstanceFailed", "error in getting instance %+v", instance.error());
    return;
  }
  if (auto loaded = reboot_.LoadBitmap(*instance, config); !loaded) {
    log_.Error(txid, "LoadImagesFailed", "error in loading images %+v", loaded.error());
  }
}

void Popups::SetIcon(HICON icon) {
  message_.SetIcon(icon);
  reboot_.SetIcon(icon);
}

PopupHostFactory MakePopupHostFactory(RebootWindow::DismissHandler dismissed) {
  return [dismissed = std::move(dismissed)](const HostContext& context) -> base::Result<std::unique_ptr<PopupHost>> {
    auto popups = Popups::Create(context, dismissed);
    if (!popups) return base::Fail(popups.error());
    return std::unique_ptr<PopupHost>(std::move(*popups));
  };
}

}  // namespace brivel::tray::ui
