#include "brivel-tray/ui/hosted/hosted_windows.h"

#include "brivel-tray/network/transaction.h"

namespace brivel::tray::ui {
namespace {

class MissingPopups final : public PopupHost {
 public:
  base::Result<void> ShowMessageWindow(const MessageBoxRequest&) override {
    return base::Fail("the message popup is not available");
  }
  base::Result<void> ShowRebootWindow(const MessageBoxRequest&) override {
    return base::Fail("the reboot popup is not available");
  }
  void HidePopups() override {}
  void LoadRebootNotificationIcon(const model::Configuration&) override {}
  void SetIcon(HICON) override {}
};

class MissingInfoWindows final : public InfoWindowHost {
 public:
  explicit MissingInfoWindows(const logger::Log& log) : log_(log) {}
  void ShowTicketWindow() override { Missing("ticket window"); }
  // The warning names the requested list by its title.
  void ShowListView(ListViewRequest request) override { Missing("list window for " + request.Title); }
  void ShowCustomMessage(std::string, std::string title, std::string) override {
    // Only the title names the message; the caption and text are dropped.
    Missing("message window for " + title);
  }
  void SetIcon(HICON) override {}

 private:
  // Each warning carries the current transaction ID and the name of the missing window.
  void Missing(const std::string& what) const { log_.Warn(GetTransactionID(), "the %s is not available", what); }
  const logger::Log& log_;
};

}  // namespace

std::unique_ptr<PopupHost> MissingPopupHost() { return std::make_unique<MissingPopups>(); }

std::unique_ptr<InfoWindowHost> MissingInfoWindowHost(const logger::Log& log) {
  return std::make_unique<MissingInfoWindows>(log);
}

}  // namespace brivel::tray::ui
