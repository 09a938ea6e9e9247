/*
 * Builds the tray's popup menu with Win32 calls. Reset starts an empty top menu for a generation.
 * The Add calls append to the top menu or to a submenu found through Resolve. Track shows the menu
 * modally and returns the chosen entry. Entry ids count up from 0 within a generation and are
 * shifted by kMenuCommandBase for the system. Menus replaced during Track are kept in `retired_`
 * until Track returns.
 */
#include "brivel-tray/ui/mainwindow/tray_menu.h"

#include <utility>

#include "brivel-tray/network/transaction.h"
#include "common/base/format.h"
#include "common/base/utf.h"
#include "common/sys/win_support.h"

namespace brivel::tray::ui {

void TrayMenu::Reset(std::uint64_t generation) {
  UniqueMenu fresh(CreatePopupMenu());
  if (!fresh) {
    log_.Error(GetTransactionID(), "CreateMenuFailed", "making a new menu failed: %v",
               sys::LastError("CreatePopupMenu"));
    // When no new menu can be made, the current one is emptied by deleting position 0 until that
    // fails; a menu on screen is left untouched.
    if (top_ && !tracking_) {
      while (DeleteMenu(top_.get(), 0, MF_BYPOSITION)) {
      }
    }
  } else if (tracking_) {
    // The menu on screen stays whole until it closes; its clicks carry its
    // own generation.
    retired_.push_back(std::move(top_));
    top_ = std::move(fresh);
  } else {
    top_ = std::move(fresh);
  }
  // Submenu handles and entry ids restart on every reset, even when the old menu was kept.
  submenus_.clear();
  nextId_ = 0;
  generation_ = generation;
}

base::Result<HMENU> TrayMenu::Resolve(MenuHandle handle) const {
  if (handle == kTopMenu && top_) return top_.get();
  // Handle n from 1 up to the submenu count is `submenus_[n - 1]`; any other handle fails.
  if (handle > 0 && static_cast<std::size_t>(handle) <= submenus_.size()) return submenus_[handle - 1];
  return base::Fail(base::Format("no menu %d in the current menu", handle));
}

base::Result<int> TrayMenu::AddItem(MenuHandle parent, const std::string& title) {
  auto menu = Resolve(parent);
  if (!menu) return base::Fail(menu.error());
  const std::wstring text = base::Utf8ToWideLossy(title);
  if (!AppendMenuW(*menu, MF_STRING, static_cast<UINT_PTR>(nextId_ + kMenuCommandBase), text.c_str())) {
    return base::Fail(sys::LastError("AppendMenu"));
  }
  return nextId_++;
}

base::Result<MenuHandle> TrayMenu::AddSubmenu(MenuHandle parent, const std::string& title) {
  auto menu = Resolve(parent);
  if (!menu) return base::Fail(menu.error());
  UniqueMenu submenu(CreateMenu());
  if (!submenu) return base::Fail(sys::LastError("CreateMenu"));
  const std::wstring text = base::Utf8ToWideLossy(title);
  if (!AppendMenuW(*menu, MF_POPUP, reinterpret_cast<UINT_PTR>(submenu.get()), text.c_str())) {
    return base::Fail(sys::LastError("AppendMenu"));
  }
  // Now the parent's: it goes when the parent does.
  submenus_.push_back(submenu.release());
  return static_cast<MenuHandle>(submenus_.size());
}

base::Result<void> TrayMenu::AddSeparator(MenuHandle parent) {
  auto menu = Resolve(parent);
  if (!menu) return base::Fail(menu.error());
  if (!AppendMenuW(*menu, MF_SEPARATOR, 0, nullptr)) return base::Fail(sys::LastError("AppendMenu"));
  return {};
}

std::optional<MenuCommand> TrayMenu::Track(HWND owner, POINT at) {
  // The generation is read before the modal loop, because a Reset during it changes `generation_`.
  const std::uint64_t generation = generation_;
  tracking_ = true;
  const UINT chosen =
      static_cast<UINT>(TrackPopupMenu(top_.get(), TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, owner, nullptr));
  tracking_ = false;
  retired_.clear();
  if (chosen == 0) return std::nullopt;
  // Subtracting the base turns system id 1 back into entry 0.
  return MenuCommand{static_cast<int>(chosen) - kMenuCommandBase, generation};
}

void TrayMenu::End() {
  if (tracking_) EndMenu();
}

}  // namespace brivel::tray::ui
