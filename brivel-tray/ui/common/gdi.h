// Owners for what the windows get from GDI and USER: fonts, bitmaps,
// brushes, pens, device contexts, what a DC has selected, a painting,
// icons, menus and child windows. All on the tree's one owner template but
// the painting, whose end needs the whole PAINTSTRUCT.
#pragma once

#include "brivel-tray/ui/common/win32.h"
#include "common/base/unique.h"

namespace brivel::tray::ui {

template <class Handle>
struct GdiObjectTraits {
  using Value = Handle;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value h) { return h == nullptr; }
  bool Close(Value h) const { return DeleteObject(h) != 0; }
};
using UniqueFont = base::Unique<GdiObjectTraits<HFONT>>;
using UniqueBitmap = base::Unique<GdiObjectTraits<HBITMAP>>;
using UniqueBrush = base::Unique<GdiObjectTraits<HBRUSH>>;
using UniquePen = base::Unique<GdiObjectTraits<HPEN>>;

// A DC from GetDC, released to the window it came from (null: the screen).
struct WindowDcTraits {
  using Value = HDC;
  HWND window = nullptr;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value dc) { return dc == nullptr; }
  bool Close(Value dc) const { return ReleaseDC(window, dc) != 0; }
};
using WindowDc = base::Unique<WindowDcTraits>;
[[nodiscard]] inline WindowDc GetWindowDc(HWND window) { return WindowDc(GetDC(window), {window}); }

struct MemoryDcTraits {
  using Value = HDC;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value dc) { return dc == nullptr; }
  bool Close(Value dc) const { return DeleteDC(dc) != 0; }
};
using MemoryDc = base::Unique<MemoryDcTraits>;

// What a DC had selected before: put back when the selection ends.
struct SelectionTraits {
  using Value = HGDIOBJ;
  HDC dc = nullptr;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value old) { return old == nullptr || old == HGDI_ERROR; }
  bool Close(Value old) const { return SelectObject(dc, old) != nullptr; }
};
using Selection = base::Unique<SelectionTraits>;
// Empty when the object could not be selected.
[[nodiscard]] inline Selection Select(HDC dc, HGDIOBJ object) { return Selection(SelectObject(dc, object), {dc}); }

// BeginPaint and its EndPaint, for a WM_PAINT. The DC is null when the
// painting could not begin; nothing is then ended.
class PaintDc {
 public:
  explicit PaintDc(HWND window) : window_(window), dc_(BeginPaint(window, &paint_)) {}
  ~PaintDc() {
    if (dc_ != nullptr) EndPaint(window_, &paint_);
  }
  PaintDc(const PaintDc&) = delete;
  PaintDc& operator=(const PaintDc&) = delete;

  [[nodiscard]] HDC dc() const { return dc_; }
  // The part that needs painting.
  [[nodiscard]] const RECT& Dirty() const { return paint_.rcPaint; }

 private:
  HWND window_;
  PAINTSTRUCT paint_{};
  HDC dc_;
};

struct IconTraits {
  using Value = HICON;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value icon) { return icon == nullptr; }
  bool Close(Value icon) const { return DestroyIcon(icon) != 0; }
};
using UniqueIcon = base::Unique<IconTraits>;

struct MenuTraits {
  using Value = HMENU;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value menu) { return menu == nullptr; }
  bool Close(Value menu) const { return DestroyMenu(menu) != 0; }
};
using UniqueMenu = base::Unique<MenuTraits>;

// A child window made and ended by its owner's code (a row's edit box);
// released on the window thread that made it.
struct WindowTraits {
  using Value = HWND;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value window) { return window == nullptr; }
  bool Close(Value window) const { return DestroyWindow(window) != 0; }
};
using UniqueWindow = base::Unique<WindowTraits>;

}  // namespace brivel::tray::ui
