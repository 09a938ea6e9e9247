/*
 * Builds the three info windows behind one InfoWindowHost. The factory makes an InfoWindows and
 * creates the ticket, list and custom message windows in that order. It hands the host back only
 * if all three are created; afterwards, each show call and the icon are passed on to the matching
 * window.
 */
#include "brivel-tray/main/info_windows.h"

#include "brivel-tray/ui/custommessagewindow/custom_message_window.h"
#include "brivel-tray/ui/listviewwindow/list_view_window.h"
#include "brivel-tray/ui/ticketwindow/ticket_window.h"

namespace brivel::tray {
namespace {

class InfoWindows final : public ui::InfoWindowHost {
 public:
  base::Result<void> Create(const ui::HostContext& context) {
    // The main window's answer function never waits and keeps the order.
    auto send = [answer = context.answer](MessageParams params) {
      answer(std::move(params));
      return true;
    };
    // Creation stops at the first failure and returns that error, so the windows after it are
    // never created.
    if (auto made = ticket_.Create(context.instance, context.resources, std::move(send)); !made) return made;
    if (auto made = list_.Create(context.instance, context.resources); !made) return made;
    return custom_.Create(context.instance, context.resources);
  }
  void ShowTicketWindow() override { ticket_.Show(); }
  void ShowListView(ListViewRequest request) override { list_.Show(std::move(request)); }
  void ShowCustomMessage(std::string caption, std::string title, std::string text) override {
    custom_.Show(caption, title, text);
  }
  // All three windows receive the same icon.
  void SetIcon(HICON icon) override {
    ticket_.SetIcon(icon);
    list_.SetIcon(icon);
    custom_.SetIcon(icon);
  }

 private:
  ui::TicketWindow ticket_;
  ui::ListViewWindow list_;
  ui::CustomMessageWindow custom_;
};

}  // namespace

ui::InfoWindowHostFactory MakeInfoWindowHostFactory() {
  return [](const ui::HostContext& context) -> base::Result<std::unique_ptr<ui::InfoWindowHost>> {
    auto windows = std::make_unique<InfoWindows>();
    if (auto made = windows->Create(context); !made) return base::Fail(made.error());
    return std::unique_ptr<ui::InfoWindowHost>(std::move(windows));
  };
}

}  // namespace brivel::tray
