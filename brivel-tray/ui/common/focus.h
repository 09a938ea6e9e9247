// The keyboard's way through a window's owner-drawn parts: which part the
// keyboard is at in Tab order, and the mark that shows it in the system's
// focus style. Each part says what it is called, where it is and what it
// does, so that the same list can also be told to a screen reader.
//
// Window thread only.
#pragma once

#include <algorithm>
#include <functional>
#include <string>

#include "brivel-tray/ui/common/win32.h"

namespace brivel::tray::ui {

// One part that Tab reaches.
struct FocusPart {
  enum class Kind { kButton, kLink, kRow, kTextBox };
  std::wstring name;  // its text, or what it is for where it shows none
  Kind kind = Kind::kButton;
  // In the client area of `window`, the window that draws it.
  HWND window = nullptr;
  RECT rect{};
  // What Enter and Space do (a text box: take the keyboard).
  std::function<void()> act;
};

// What a key that went down asks of a window whose parts Tab moves
// through: the next or previous part (Tab, Shift+Tab), acting on the part
// (Enter, Space) or closing (Esc); kNone for the window's other keys.
enum class FocusCommand { kNone, kNext, kPrevious, kAct, kClose };

// Carries out `command` with a window's own three actions: Tab and
// Shift+Tab move the mark (`move(back)`), Enter and Space act on the marked
// part, Esc closes. False for kNone, so that the window may read the key
// otherwise (the arrows of a list or of a long text).
template <class Move, class Act, class Close>
bool RunFocusCommand(FocusCommand command, Move move, Act act, Close close) {
  switch (command) {
    case FocusCommand::kNext: move(false); return true;
    case FocusCommand::kPrevious: move(true); return true;
    case FocusCommand::kAct: act(); return true;
    case FocusCommand::kClose: close(); return true;
    case FocusCommand::kNone: return false;
  }
  return false;
}

// A window's key messages read as FocusCommands. Shift is followed from the
// window's own key messages: a key that was posted (by a test, or a tool
// that drives the window) leaves the keyboard's state untouched, so
// GetKeyState alone would miss it.
class FocusKeys {
 public:
  // WM_KEYDOWN and WM_KEYUP of the window; kNone for a key going up.
  FocusCommand OnKey(UINT message, WPARAM key);
  [[nodiscard]] bool ShiftDown() const { return shiftDown_ || GetKeyState(VK_SHIFT) < 0; }

 private:
  bool shiftDown_ = false;
};

// Where the keyboard is in a list of parts; none (no mark) until the
// keyboard is first used, so that a mouse user never sees a mark.
class FocusRing {
 public:
  [[nodiscard]] int Index() const { return index_; }
  [[nodiscard]] bool Shown() const { return index_ >= 0; }
  void Clear() { index_ = -1; }
  void Set(int index) { index_ = index; }
  // Tab, or Shift+Tab when `back`, over `count` parts: from no mark to the
  // first (last) part, and round from the last to the first.
  void Move(int count, bool back);
  // After an action changed the parts: the mark keeps its place in the
  // order, on what now follows there; none when no part is left.
  void Keep(int count);

 private:
  int index_ = -1;
};

// Distance between a part and its mark, at 96 DPI.
inline constexpr int kFocusMarginPx = 2;

// The system's focus style: a dotted rectangle that inverts what lies
// under it, so that it shows on every theme (high contrast included).
// `margin` pixels outside `part`; a negative margin draws inside it.
void DrawFocusMark(HDC dc, RECT part, int margin);

// The scroll bar request (SB_LINEUP ...) that a navigation key stands for:
// the arrows up and down, Page Up and Page Down, Home and End; -1 for any
// other key.
[[nodiscard]] int ScrollCodeForKey(WPARAM key);

inline FocusCommand FocusKeys::OnKey(UINT message, WPARAM key) {
  if (key == VK_SHIFT) shiftDown_ = message == WM_KEYDOWN;
  if (message != WM_KEYDOWN) return FocusCommand::kNone;
  switch (key) {
    case VK_TAB: return ShiftDown() ? FocusCommand::kPrevious : FocusCommand::kNext;
    case VK_RETURN:
    case VK_SPACE: return FocusCommand::kAct;
    case VK_ESCAPE: return FocusCommand::kClose;
    default: return FocusCommand::kNone;
  }
}

inline void FocusRing::Move(int count, bool back) {
  if (count <= 0) {
    index_ = -1;
  } else if (index_ < 0 || index_ >= count) {
    index_ = back ? count - 1 : 0;
  } else {
    index_ = (index_ + (back ? count - 1 : 1)) % count;
  }
}

inline void FocusRing::Keep(int count) {
  if (index_ < 0) return;
  index_ = count > 0 ? std::min(index_, count - 1) : -1;
}

inline void DrawFocusMark(HDC dc, RECT part, int margin) {
  InflateRect(&part, margin, margin);
  if (!IsRectEmpty(&part)) DrawFocusRect(dc, &part);
}

inline int ScrollCodeForKey(WPARAM key) {
  switch (key) {
    case VK_UP: return SB_LINEUP;
    case VK_DOWN: return SB_LINEDOWN;
    case VK_PRIOR: return SB_PAGEUP;
    case VK_NEXT: return SB_PAGEDOWN;
    case VK_HOME: return SB_TOP;
    case VK_END: return SB_BOTTOM;
    default: return -1;
  }
}

}  // namespace brivel::tray::ui
