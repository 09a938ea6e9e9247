/*
 * Keeps a subclassed list box whose entries stand for the rows in items_, index for index.
 * MeasureItem and DrawItem answer the owner-draw requests by asking the row at that index. The
 * subclass procedure handles scrolling, the wheel, the edit colours and the mouse itself, sending
 * clicks and moves to rows instead of letting the list box select. Anything that can move rows
 * (replacing, scrolling, a height change) ends with PlaceRows, which tells the rows that own child
 * windows where they now sit. Init comes before Append or Replace, and the rows are cleared before
 * the list box is destroyed.
 */
#include "brivel-tray/ui/messagetable/message_table.h"

#include <commctrl.h>

#include <algorithm>

#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/window.h"
#include "brivel-tray/ui/messagetable/row_rules.h"
#include "common/sys/win_support.h"

namespace brivel::tray::ui {
namespace {

constexpr UINT_PTR kSubclassID = 0;

}  // namespace

MessageTable::~MessageTable() { Release(); }

// listBox_ is cleared first, so later calls and stray messages find no list. The subclass is
// removed before DestroyWindow, so Procedure never sees this destruction.
void MessageTable::Release() {
  if (listBox_ == nullptr) return;
  HWND list = std::exchange(listBox_, nullptr);
  RemoveWindowSubclass(list, &MessageTable::Procedure, kSubclassID);
  // The rows' child windows go before the list box they live in.
  items_.clear();
  DestroyWindow(list);
}

// An earlier list box is released first. If subclassing fails, the new window is destroyed and
// listBox_ stays null. listBoxHeight_ is what rows are measured against and what pages are counted
// in.
base::Result<void> MessageTable::Init(HINSTANCE instance, HWND parent, DWORD extraStyle, int x, int y, int width,
                                      int height) {
  Release();
  auto list = CreateChildWindow(instance, L"LISTBOX", parent, extraStyle | kListStyle, x, y, width, height);
  if (!list) return base::Fail(list.error());
  if (!SetWindowSubclass(*list, &MessageTable::Procedure, kSubclassID, reinterpret_cast<DWORD_PTR>(this))) {
    auto error = sys::LastError("SetWindowSubclass");
    DestroyWindow(*list);
    return base::Fail(std::move(error));
  }
  listBox_ = *list;
  listBoxHeight_ = height;
  return {};
}

MessageItem* MessageTable::Item(std::size_t index) const {
  return index < items_.size() ? items_[index].get() : nullptr;
}

base::Result<void> MessageTable::Append(std::unique_ptr<MessageItem> item) {
  if (listBox_ == nullptr) return base::Fail("the list box does not exist");
  // The row goes in before LB_ADDSTRING, because the list box asks for the new entry's height
  // while adding it, and Item() must find it. On failure the row is popped, so entries and rows
  // stay aligned.
  items_.push_back(std::move(item));
  const LRESULT added = SendMessageW(listBox_, LB_ADDSTRING, 0, 0);
  if (added == LB_ERR || added == LB_ERRSPACE) {
    items_.pop_back();
    return base::Fail("the list box refused a row");
  }
  return {};
}

void MessageTable::Clear() {
  // The entries are reset before the rows are freed, so the list box never asks about a freed row.
  if (listBox_ != nullptr) SendMessageW(listBox_, LB_RESETCONTENT, 0, 0);
  items_.clear();
}

// Redraw stays off while rebuilding. A failed row is dropped and the remaining rows are still
// added. The first failure is the one returned.
base::Result<void> MessageTable::Replace(std::vector<std::unique_ptr<MessageItem>> rows) {
  if (listBox_ == nullptr) return base::Fail("the list box does not exist");
  SendMessageW(listBox_, WM_SETREDRAW, FALSE, 0);
  Clear();
  items_.reserve(rows.size());
  base::Result<void> result;
  for (auto& row : rows) {
    if (auto added = Append(std::move(row)); !added && result) result = added;
  }
  SendMessageW(listBox_, WM_SETREDRAW, TRUE, 0);
  Invalidate();
  PlaceRows();
  return result;
}

bool MessageTable::MeasureItem(MEASUREITEMSTRUCT& measure, int width) {
  if (measure.CtlType != ODT_LISTBOX) return false;
  MessageItem* item = Item(measure.itemID);
  if (item == nullptr) return false;
  const int height = item->Measure(width, listBoxHeight_);
  // A reported height is clamped into 1..kMaxRowHeightPx, so a row that reports 0 gets 1 pixel.
  // False tells the caller the request was not for this list.
  measure.itemHeight = static_cast<UINT>(std::clamp(height, 1, kMaxRowHeightPx));
  return true;
}

bool MessageTable::DrawItem(const DRAWITEMSTRUCT& draw) {
  if (draw.CtlType != ODT_LISTBOX || draw.hwndItem != listBox_) return false;
  // A selection-only change draws nothing, because rows show no selection.
  if ((draw.itemAction & (ODA_DRAWENTIRE | ODA_FOCUS)) == 0) return true;
  MessageItem* item = Item(draw.itemID);
  if (item == nullptr) return true;
  // The list box paints no row background of its own; a row drawn again
  // (a hover font, an answer) must not show what was there before.
  const Palette palette = CurrentPalette();
  if (palette.highContrast) {
    // Rows that keep the DC's text colour take the theme's.
    FillRect(draw.hDC, draw.rcItem, palette.window);
    SetTextColor(draw.hDC, palette.text);
  } else {
    ::FillRect(draw.hDC, &draw.rcItem, GetSysColorBrush(COLOR_WINDOW));
  }
  item->Draw(draw.hDC, draw.rcItem);
  // The focus mark is drawn after the row so that it lies on top of it.
  if (focusMark_) DrawFocus(draw.hDC, draw.rcItem);
  return true;
}

void MessageTable::DrawFocus(HDC dc, const RECT& row) const {
  const std::optional<RECT> mark = focusMark_();
  RECT crossed{};
  if (!mark || !IntersectRect(&crossed, &*mark, &row)) return;
  // Only the part in this row: the rows it crosses each draw their own,
  // and the inverting dots must be drawn exactly once.
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, row.left, row.top, row.right, row.bottom);
  DrawFocusMark(dc, *mark, 0);
  RestoreDC(dc, saved);
}

// A row above the view becomes the top row. A row below the view scrolls down one row at a time
// until its bottom fits or it is the top row. So a row taller than the view stops once it reaches
// the top.
void MessageTable::ScrollIntoView(int index) {
  RECT client{};
  RECT row{};
  if (listBox_ == nullptr || !GetClientRect(listBox_, &client) || !RowRect(index, row)) return;
  if (row.top < client.top || index < TopIndex()) {
    SetTopIndex(index);
    return;
  }
  while (row.bottom > client.bottom && TopIndex() < index) {
    SetTopIndex(TopIndex() + 1);
    if (!RowRect(index, row)) return;
  }
}

void MessageTable::SetRowHeight(int index, int height) {
  // An index out of range, or no list box, changes nothing.
  if (listBox_ == nullptr || index < 0 || static_cast<std::size_t>(index) >= items_.size()) return;
  const int wanted = std::clamp(height, 1, kMaxRowHeightPx);
  if (wanted > kMaxSetHeightPx ||
      SendMessageW(listBox_, LB_SETITEMHEIGHT, static_cast<WPARAM>(index), MAKELPARAM(wanted, 0)) == LB_ERR) {
    // LB_SETITEMHEIGHT takes no row taller than 255 pixels (an opened long
    // message, any grown row at 200 % scale), but a row that is added is
    // measured without that limit: the row's entry is made again and asks
    // the row, which answers its new height.
    const int top = TopIndex();
    // Deleting and inserting at the same index makes the list box measure the entry again through
    // MeasureItem. Restoring the top index keeps the view from jumping.
    SendMessageW(listBox_, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
    SendMessageW(listBox_, LB_INSERTSTRING, static_cast<WPARAM>(index), 0);
    SendMessageW(listBox_, LB_SETTOPINDEX, static_cast<WPARAM>(top), 0);
  }
  Invalidate();
  PlaceRows();
}

void MessageTable::Invalidate() {
  if (listBox_ != nullptr) InvalidateRect(listBox_, nullptr, TRUE);
}

bool MessageTable::RowRect(int index, RECT& rect) const {
  if (listBox_ == nullptr) return false;
  // The rectangle is in list client coordinates, and it can lie outside the client area for a row
  // that is scrolled away.
  return SendMessageW(listBox_, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&rect)) !=
         LB_ERR;
}

AccessiblePart MessageTable::DescribeRow(std::size_t index, HWND window) const {
  AccessiblePart part;
  const MessageItem* item = Item(index);
  if (item == nullptr) return part;
  part.name = item->SpokenText();
  part.description = item->SpokenDetail();
  part.role = item->TakesFocus() ? ROLE_SYSTEM_LISTITEM : ROLE_SYSTEM_STATICTEXT;
  part.focusable = item->TakesFocus();
  part.state = STATE_SYSTEM_READONLY;
  RECT row{};
  RECT list{};
  // A row with no rectangle is reported as invisible. A row with no overlap with the client area
  // is reported as offscreen. The rectangle is then mapped into `window`'s coordinates.
  if (!RowRect(static_cast<int>(index), row) || listBox_ == nullptr || !GetClientRect(listBox_, &list)) {
    part.state |= STATE_SYSTEM_INVISIBLE;
    return part;
  }
  RECT shown{};
  if (!IntersectRect(&shown, &row, &list)) part.state |= STATE_SYSTEM_OFFSCREEN;
  part.rect = row;
  MapWindowPoints(listBox_, window, reinterpret_cast<POINT*>(&part.rect), 2);
  return part;
}

int MessageTable::TopIndex() const {
  if (listBox_ == nullptr) return 0;
  const LRESULT top = SendMessageW(listBox_, LB_GETTOPINDEX, 0, 0);
  return top == LB_ERR ? 0 : static_cast<int>(top);
}

void MessageTable::SetTopIndex(int index) {
  if (listBox_ == nullptr) return;
  // A negative index becomes 0. PlaceRows follows so that child windows move with their rows.
  SendMessageW(listBox_, LB_SETTOPINDEX, static_cast<WPARAM>(index < 0 ? 0 : index), 0);
  PlaceRows();
}

void MessageTable::LineUp() {
  const int top = TopIndex();
  if (top > 0) SetTopIndex(top - 1);
}

void MessageTable::LineDown() { SetTopIndex(TopIndex() + 1); }

void MessageTable::PageDown() {
  const int top = TopIndex();
  const auto height = [this](std::size_t i) { return items_[i]->GetHeight(); };
  // PageRows counts the rows that fit in listBoxHeight_ going forward from the top. No move
  // happens unless at least one row fits.
  const int rows = PageRows(height, items_.size(), top, +1, listBoxHeight_);
  if (rows >= 1) SetTopIndex(top + rows);
}

void MessageTable::PageUp() {
  const int top = TopIndex();
  const auto height = [this](std::size_t i) { return items_[i]->GetHeight(); };
  // Counting starts at the row above the top and goes backwards. The min keeps the index from
  // going below 0: with top 3 and rows 5, the new top is 0.
  const int rows = PageRows(height, items_.size(), top - 1, -1, listBoxHeight_);
  if (rows >= 1) SetTopIndex(top - std::min(top, rows));
}

void MessageTable::PlaceRows() {
  RECT client{};
  if (listBox_ == nullptr || !GetClientRect(listBox_, &client)) return;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    RECT row{};
    if (!items_[i]->HasChildWindows() || !RowRect(static_cast<int>(i), row)) continue;
    // A row counts as visible when any part of it overlaps the client height. A row whose bottom
    // equals client.top does not.
    const bool visible = row.bottom > client.top && row.top < client.bottom;
    items_[i]->Moved(row, visible);
  }
}

void MessageTable::OnScroll(WPARAM wParam) {
  switch (LOWORD(wParam)) {
    case SB_LINEUP: LineUp(); break;
    case SB_LINEDOWN: LineDown(); break;
    case SB_PAGEUP: PageUp(); break;
    case SB_PAGEDOWN: PageDown(); break;
    // The 16-bit thumb position is taken directly as the new top index.
    case SB_THUMBTRACK: SetTopIndex(HIWORD(wParam)); break;
    case SB_TOP: SetTopIndex(0); break;
    case SB_BOTTOM: SetTopIndex(items_.empty() ? 0 : static_cast<int>(items_.size()) - 1); break;
    default: break;
  }
}

void MessageTable::RouteMouse(UINT message, LPARAM lParam) {
  const LRESULT found = SendMessageW(listBox_, LB_ITEMFROMPOINT, 0, lParam);
  // The high word says the point lies outside every row.
  if (HIWORD(found) != 0) return;
  // The row gets lParam unchanged, in list-client coordinates, together with its index and
  // rectangle.
  const int index = LOWORD(found);
  RECT row{};
  if (!RowRect(index, row)) return;
  if (MessageItem* item = Item(static_cast<std::size_t>(index)); item != nullptr) {
    item->MouseEvent(message, lParam, index, row);
  }
}

// An edit box in normal colours keeps the default brush and only gets the fixed text colour. A
// read-only box arrives as WM_CTLCOLORSTATIC and, like everything in high contrast, gets an
// explicit background and brush.
LRESULT MessageTable::EditColours(UINT message, HDC dc, LPARAM control) {
  // The default handling picks the brush and resets the text colour, so
  // the colours are set after it.
  const LRESULT brush = DefSubclassProc(listBox_, message, reinterpret_cast<WPARAM>(dc), control);
  const Palette palette = CurrentPalette();
  SetTextColor(dc, palette.highContrast ? palette.replyText : kEditTextColour);
  if (message == WM_CTLCOLOREDIT && !palette.highContrast) return brush;
  // A read-only box (an answer that was sent) sits on the answered grey.
  const COLORREF background = palette.highContrast
                                  ? (message == WM_CTLCOLOREDIT ? palette.window : palette.sentBackground)
                                  : kReadOnlyBackground;
  SetBkColor(dc, background);
  return reinterpret_cast<LRESULT>(ControlBrush(dc, background));
}

LRESULT MessageTable::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_VSCROLL:
      OnScroll(wParam);
      return 0;
    case WM_MOUSEWHEEL:
      // One row per wheel message, whatever the delta.
      if (GET_WHEEL_DELTA_WPARAM(wParam) < 0) {
        LineDown();
      } else {
        LineUp();
      }
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      return EditColours(message, reinterpret_cast<HDC>(wParam), lParam);
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
      // Never passed on: the list box would select a row and take the focus.
      RouteMouse(message, lParam);
      return 0;
    default:
      return DefSubclassProc(listBox_, message, wParam, lParam);
  }
}

LRESULT CALLBACK MessageTable::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                         DWORD_PTR self) {
  // `self` is the table that was given when Init subclassed the list box.
  auto* table = reinterpret_cast<MessageTable*>(self);
  if (message == WM_DESTROY) {
    // The parent is going: the rows' child windows go while the list box
    // still exists, then the subclass with the table's pointer.
    table->items_.clear();
    return DefSubclassProc(window, message, wParam, lParam);
  }
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(window, &MessageTable::Procedure, kSubclassID);
    table->listBox_ = nullptr;
    return DefSubclassProc(window, message, wParam, lParam);
  }
  return table->OnMessage(message, wParam, lParam);
}

}  // namespace brivel::tray::ui
