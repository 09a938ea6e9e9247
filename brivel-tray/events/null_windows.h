// Windows that do nothing: the base of the stand-ins that tools and
// benchmarks run the core with, each overriding what it watches.
#pragma once

#include "brivel-tray/events/tray_windows.h"

namespace brivel::tray {

// Every call succeeds and records nothing. AddMenuItem hands out ids 0, 1, 2 and so on per
// instance and never resets them, since CleanMenu does nothing. AddMenu returns kTopMenu + 1 for
// every submenu, so all submenus share one handle.
class NullWindows : public TrayWindows {
 public:
  void SetMessageList(std::vector<MessageListItem>) override {}
  base::Result<void> MessageBoxShow(const MessageBoxRequest&) override { return {}; }
  void MessageBoxClose() override {}
  void SetTitle(std::string) override {}
  void SetHiddenMode(bool) override {}
  void Quit() override {}
  void CleanMenu(std::uint64_t) override {}
  base::Result<int> AddMenuItem(MenuHandle, std::string, std::string) override { return nextID_++; }
  base::Result<MenuHandle> AddMenu(MenuHandle, std::string, std::string) override { return kTopMenu + 1; }
  base::Result<void> AddSeparator(MenuHandle) override { return {}; }
  base::Result<void> LoadIcon(const std::filesystem::path&) override { return {}; }
  void ApplyIcon() override {}
  void SetTooltip(std::string) override {}
  void ShowBalloon(std::string, std::string, int, BalloonIcon) override {}
  void LoadRebootNotificationIcon(const model::Configuration&) override {}
  void ShowTicketWindow() override {}
  void ShowListView(ListViewRequest) override {}
  void ShowCustomMessage(std::string, std::string, std::string) override {}
  std::vector<model::KeyValue> BuildSystemInfo() override { return {}; }

 private:
  // Counts the ids already given, so the next item gets this value.
  int nextID_ = 0;
};

}  // namespace brivel::tray
