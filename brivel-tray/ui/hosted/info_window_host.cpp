/*
 * Builds the InfoWindowHost that the main window receives from start-up. The host owns the ticket
 * window and the custom message window, and only refers to the list window made elsewhere. Each
 * call is forwarded to the matching window, and an icon goes to all three.
 */
#include "brivel-tray/ui/hosted/info_window_host.h"

#include "brivel-tray/ui/custommessagewindow/custom_message_window.h"

namespace brivel::tray::ui {
namespace {

class InfoWindows final : public InfoWindowHost {
 public:
  explicit InfoWindows(ListViewWindow& list) : list_(list) {}

  // The ticket window is made first. A failure of either ends Create with that error, and the
  // custom window is not made when the ticket window fails.
  base::Result<void> Create(const HostContext& context, TicketCheck fits) {
    // The main window's answer function never waits, keeps the order and
    // says when it refused the ticket.
    if (auto made = ticket_.Create(context.instance, context.resources, context.answer, std::move(fits)); !made) {
      return made;
    }
    return custom_.Create(context.instance, context.resources);
  }
  void ShowTicketWindow() override { ticket_.Show(); }
  void ShowListView(ListViewRequest request) override { list_.Show(std::move(request)); }
  void ShowCustomMessage(std::string caption, std::string title, std::string text) override {
    // The strings outlive the call, so Show's string views stay valid while it runs.
    custom_.Show(caption, title, text);
  }
  void SetIcon(HICON icon) override {
    ticket_.SetIcon(icon);
    list_.SetIcon(icon);
    custom_.SetIcon(icon);
  }

 private:
  TicketWindow ticket_;
  // Start-up owns the list, which must outlive this host.
  ListViewWindow& list_;
  CustomMessageWindow custom_;
};

}  // namespace

InfoWindowHostFactory MakeInfoWindowHostFactory(ListViewWindow& list, TicketCheck fits) {
  // The list is captured by reference and `fits` by value. Each call passes Create its own copy of
  // `fits`.
  return [&list, fits = std::move(fits)](const HostContext& context)
             -> base::Result<std::unique_ptr<InfoWindowHost>> {
    auto windows = std::make_unique<InfoWindows>(list);
    if (auto made = windows->Create(context, fits); !made) return base::Fail(made.error());
    return std::unique_ptr<InfoWindowHost>(std::move(windows));
  };
}

}  // namespace brivel::tray::ui
