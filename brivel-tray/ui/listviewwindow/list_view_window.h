// The list window: a header, a "Copy" button and a two-column list of
// KeyValue lines (keys beginning with "##" are section headings), for the
// contact details and the system information report. Created hidden once;
// every Show refills, sizes and centres it; closing hides it. "Copy" puts
// the list's text on the clipboard.
//
// Window thread only: every member is called on the thread that created
// the window; other threads reach it with Post or Run.
#pragma once

#include "brivel-tray/config/resources.h"
#include "brivel-tray/events/tray_windows.h"
#include "brivel-tray/ui/common/gdi.h"
#include "brivel-tray/ui/common/window.h"
#include "brivel-tray/ui/listviewwindow/list_view_layout.h"
#include "brivel-tray/ui/messagetable/message_table.h"
#include "common/base/error.h"

namespace brivel::tray::ui {

// The list box's control identifier (GetDlgItem finds it).
inline constexpr int kListViewListId = 3001;

// What the list's rows draw with; the window owns it, the rows refer to it.
struct ListRowStyle {
  HFONT headingFont = nullptr;  // medium
  HFONT textFont = nullptr;     // small
  int keyColumn = 0;
  COLORREF valueColour = 0;
  int dpi = kBaseDpi;
};

class ListViewWindow final : public Window {
 public:
  // Creates the hidden window with its header, "Copy" button and list, with
  // fonts for the window's DPI found through `resources`. A failure leaves
  // no window.
  [[nodiscard]] base::Result<void> Create(HINSTANCE instance, const Resources& resources);

  // Shows `request`: caption, header, lines and the values' colour.
  void Show(ListViewRequest request);

  // What the window shows now.
  [[nodiscard]] const ListViewLayout& Layout() const { return layout_; }

 protected:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnDpiChanged(int dpi, const RECT& suggested) override;
  // The header, every line and "Copy".
  [[nodiscard]] std::optional<AccessibleView> AccessibleParts() override;
  void AccessibleAction(std::size_t part) override;

 private:
  [[nodiscard]] base::Result<void> CreateFonts();
  void Fill();
  void OnPaint();
  void OnCopy();
  // The static texts' and the list's colours, the system's in high contrast.
  LRESULT StaticColours(HDC dc);

  Resources resources_{{}, {}};
  HINSTANCE instance_ = nullptr;
  UniqueFont bigFont_;
  UniqueFont mediumFont_;
  UniqueFont smallFont_;
  HWND header_ = nullptr;
  HWND copyButton_ = nullptr;
  MessageTable table_;
  ListViewRequest request_{};
  ListViewLayout layout_{};
  ListRowStyle style_{};
};

}  // namespace brivel::tray::ui
