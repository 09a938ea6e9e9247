// The tray's popup menu as the core builds it: entries numbered from 0 in
// the order they are added, submenus named by MenuHandle, and a generation
// that tells a click on this menu from one on a menu since rebuilt. A menu
// replaced while it shows stays whole until it closes. Window thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brivel-tray/events/tray_windows.h"
#include "brivel-tray/ui/common/gdi.h"
#include "brivel-tray/ui/common/win32.h"
#include "common/base/error.h"
#include "common/logger/logger.h"

namespace brivel::tray::ui {

// Menu entries carry their identifier plus this, as the system's number 0
// means that nothing was chosen.
inline constexpr int kMenuCommandBase = 1;

class TrayMenu {
 public:
  explicit TrayMenu(const logger::Log& log) : log_(log) {}

  // An empty menu of `generation`; without a new menu the shown one is
  // emptied in place.
  void Reset(std::uint64_t generation);
  [[nodiscard]] bool Exists() const { return static_cast<bool>(top_); }

  [[nodiscard]] base::Result<int> AddItem(MenuHandle parent, const std::string& title);
  [[nodiscard]] base::Result<MenuHandle> AddSubmenu(MenuHandle parent, const std::string& title);
  [[nodiscard]] base::Result<void> AddSeparator(MenuHandle parent);
  [[nodiscard]] base::Result<HMENU> Resolve(MenuHandle handle) const;

  // Shows the menu at `at` (screen coordinates) for `owner` until the user
  // chooses or leaves it; the choice, if any, with the generation of the
  // menu that was shown.
  [[nodiscard]] std::optional<MenuCommand> Track(HWND owner, POINT at);
  // Closes the menu on screen, if one shows.
  void End();

  [[nodiscard]] bool Showing() const { return tracking_; }
  [[nodiscard]] std::uint64_t Generation() const { return generation_; }

 private:
  const logger::Log& log_;
  UniqueMenu top_;
  // Submenus belong to the top menu and go with it; MenuHandle n >= 1 is
  // submenus_[n - 1].
  std::vector<HMENU> submenus_;
  std::uint64_t generation_ = 0;
  int nextId_ = 0;
  // Menus replaced while one was showing; freed when it closes.
  std::vector<UniqueMenu> retired_;
  bool tracking_ = false;
};

}  // namespace brivel::tray::ui
