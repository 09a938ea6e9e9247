// An owner-drawn list box whose rows measure and draw themselves: the
// message history of the main window and the lists of the information
// windows. The list scrolls by whole rows (line, page, thumb, wheel) and
// hands mouse moves and clicks to the row under the mouse. Rows are never
// selected and a click never takes the focus, so a row's own child windows
// (a reply box) are the only things that can have it.
//
// Everything here runs on the window thread of the list's parent.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brivel-tray/ui/common/accessible.h"
#include "brivel-tray/ui/common/focus.h"
#include "brivel-tray/ui/common/win32.h"
#include "common/base/error.h"

namespace brivel::tray::ui {

class MessageTable;

// One row of a MessageTable.
class MessageItem {
 public:
  virtual ~MessageItem() = default;

  // The row's height in pixels, asked once when the row is added: `width`
  // is the width the rows are laid out for, `listHeight` the list's
  // visible height.
  [[nodiscard]] virtual int Measure(int width, int listHeight) = 0;
  // Draws the whole row; `row` is the list box's rectangle for it (the
  // background is already painted).
  virtual void Draw(HDC dc, const RECT& row) = 0;
  // The row's height for paging: its base height, without any block that
  // it grew by.
  [[nodiscard]] virtual int GetHeight() const = 0;
  // WM_MOUSEMOVE or WM_LBUTTONDOWN over the row; lParam holds the point in
  // the list box's client coordinates, `row` the row's rectangle there.
  virtual void MouseEvent(UINT message, LPARAM lParam, int index, const RECT& row) {
    (void)message, (void)lParam, (void)index, (void)row;
  }
  // Rows with child windows of their own say so, and are told where they
  // are whenever the list moves them (scrolling, a row above changed its
  // height): `row` is the new rectangle and `visible` whether any of it
  // shows. Rows without children cost nothing when the list scrolls.
  [[nodiscard]] virtual bool HasChildWindows() const { return false; }
  virtual void Moved(const RECT& row, bool visible) { (void)row, (void)visible; }
  // Whether the keyboard stops at the row (a message, not a heading).
  [[nodiscard]] virtual bool TakesFocus() const { return false; }
  // What the keyboard reaches in the row, in reading order: the row itself
  // first, then what can be acted on in it; nothing for rows that the
  // keyboard passes by (headings). `row` is the row's rectangle in the
  // list box, and the parts' rectangles are in the list box too.
  [[nodiscard]] virtual std::vector<FocusPart> KeyParts(int index, const RECT& row) {
    (void)index, (void)row;
    return {};
  }
  // What a screen reader says of the row: its text, and what the row adds
  // to it (a message's date).
  [[nodiscard]] virtual std::wstring SpokenText() const { return {}; }
  [[nodiscard]] virtual std::wstring SpokenDetail() const { return {}; }
};

class MessageTable {
 public:
  // The list box's style on top of the caller's extra style: variable row
  // heights drawn by the rows, no selection, a vertical scroll bar, and
  // children (reply boxes) left out of the rows' painting.
  static constexpr DWORD kListStyle =
      WS_VSCROLL | LBS_NOSEL | LBS_NODATA | LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWVARIABLE | WS_CLIPCHILDREN;
  // Edit boxes inside the rows: their text, and the ground of a read-only one.
  static constexpr COLORREF kEditTextColour = 0x00555555;
  static constexpr COLORREF kReadOnlyBackground = 0x00F0F0F0;
  // The tallest row that LB_SETITEMHEIGHT takes, and the tallest row at all.
  static constexpr int kMaxSetHeightPx = 255;
  static constexpr int kMaxRowHeightPx = 0x7FFF;

  MessageTable() = default;
  // Takes the list box down with its rows, unless its parent did already.
  ~MessageTable();
  MessageTable(const MessageTable&) = delete;
  MessageTable& operator=(const MessageTable&) = delete;

  // Creates the list box as a child of `parent` and takes over its
  // scrolling and mouse handling. `height` is also the visible height
  // that paging counts rows against.
  [[nodiscard]] base::Result<void> Init(HINSTANCE instance, HWND parent, DWORD extraStyle, int x, int y, int width,
                                        int height);

  [[nodiscard]] HWND ListBox() const { return listBox_; }
  [[nodiscard]] int ListBoxHeight() const { return listBoxHeight_; }
  void SetListBoxHeight(int height) { listBoxHeight_ = height; }

  [[nodiscard]] std::size_t Count() const { return items_.size(); }
  // Null for an index past the end.
  [[nodiscard]] MessageItem* Item(std::size_t index) const;

  // Appends the row, then adds it to the list box, which measures it at
  // once: the list box never asks for a row the table lacks.
  [[nodiscard]] base::Result<void> Append(std::unique_ptr<MessageItem> item);
  // Empties the list box first, then the rows.
  void Clear();
  // Replaces every row, the list box's drawing and scroll bar held until
  // the last row is in (a thousand rows are otherwise a thousand scroll bar
  // updates). Every row that can be added is; the first refusal is
  // returned.
  [[nodiscard]] base::Result<void> Replace(std::vector<std::unique_ptr<MessageItem>> rows);

  // The parent's WM_MEASUREITEM and WM_DRAWITEM for this list; false when
  // the message is about another control. `width` is the width rows are
  // laid out for.
  bool MeasureItem(MEASUREITEMSTRUCT& measure, int width);
  bool DrawItem(const DRAWITEMSTRUCT& draw);

  // A row changed its height: the list box takes it, repaints, and the
  // rows below move. `height` must be what the row's Measure now answers,
  // which is asked again when the list box refuses the height directly.
  void SetRowHeight(int index, int height);
  // Repaints every row.
  void Invalidate();
  // The keyboard's focus mark, in the list box's client coordinates: asked
  // for each time a row is drawn, so that it follows rows that grow or
  // scroll, and drawn over the rows it crosses.
  void SetFocusMark(std::function<std::optional<RECT>()> mark) { focusMark_ = std::move(mark); }
  // Scrolls as little as brings the row into view (its top, for a row
  // taller than the list).
  void ScrollIntoView(int index);

  // Row rectangle in the list box's client coordinates; false when the
  // list box has no such row.
  bool RowRect(int index, RECT& rect) const;
  // The row as a screen reader is told of it: what it says, a list item
  // when the keyboard stops at it (else text), its place in the client
  // area of `window`, off screen when scrolled out of the list.
  [[nodiscard]] AccessiblePart DescribeRow(std::size_t index, HWND window) const;

  // Scrolling by whole rows.
  [[nodiscard]] int TopIndex() const;
  void SetTopIndex(int index);
  void LineUp();
  void LineDown();
  void PageUp();
  void PageDown();

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                    DWORD_PTR self);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnScroll(WPARAM wParam);
  LRESULT EditColours(UINT message, HDC dc, LPARAM control);
  void RouteMouse(UINT message, LPARAM lParam);
  void DrawFocus(HDC dc, const RECT& row) const;
  // Tells every row where it is now.
  void PlaceRows();
  void Release();

  HWND listBox_ = nullptr;
  int listBoxHeight_ = 0;
  std::vector<std::unique_ptr<MessageItem>> items_;
  std::function<std::optional<RECT>()> focusMark_;
};

}  // namespace brivel::tray::ui
