// What screen readers and other assistive programs learn of an owner-drawn
// window: its parts (buttons, rows, links, chips, fields) as the children of
// the window's Active Accessibility object, with a name, a role, a state, a
// place and what acting on them does. A window describes its parts on its
// own thread each time it is asked; the object answers WM_GETOBJECT and
// reaches other processes through COM, whose calls arrive on the window
// thread through its message loop (the thread must be in a single-threaded
// apartment).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brivel-tray/ui/common/focus.h"
#include "brivel-tray/ui/common/win32.h"
// After the system's headers: the roles and states parts are described with.
#include <oleacc.h>

namespace brivel::tray::ui {

struct AccessiblePart {
  std::wstring name;
  long role = 0;   // ROLE_SYSTEM_...
  long state = 0;  // STATE_SYSTEM_..., besides focusable and focused, which are added
  RECT rect{};     // client coordinates
  std::wstring value;        // a field's text, a row's message
  std::wstring description;  // a field's error message, a row's date
  std::wstring action;       // what acting on it does ("Press"); empty: nothing
  bool focusable = true;
};

// The parts of one window, in reading order, and which one has the keyboard.
struct AccessibleView {
  std::vector<AccessiblePart> parts;
  std::optional<std::size_t> focused;
};

// A part that the keyboard reaches, as a screen reader is told of it: its
// role from its kind, its place in the client area of `window` (the part
// may be drawn by a child of it, the history's list box).
[[nodiscard]] AccessiblePart DescribeFocusPart(const FocusPart& part, HWND window);

// Text that is read, not acted on; a button that a click presses (a
// child window's place is taken from the window itself).
[[nodiscard]] AccessiblePart TextPart(std::wstring text, const RECT& rect);
[[nodiscard]] AccessiblePart ButtonPart(std::wstring name, HWND button, HWND window);

class AccessibleObject;

// Owned by a window: answers WM_GETOBJECT for its client area with one object
// for the window's life, cut off from its callers when the window goes.
class Accessible {
 public:
  using Describe = std::function<AccessibleView()>;
  using Act = std::function<void(std::size_t part)>;

  Accessible(Describe describe, Act act);
  ~Accessible();
  Accessible(const Accessible&) = delete;
  Accessible& operator=(const Accessible&) = delete;

  // The answer to WM_GETOBJECT, or nothing when the system's own answer
  // holds (another object than the client area, or COM unusable here).
  [[nodiscard]] std::optional<LRESULT> OnGetObject(HWND window, WPARAM wParam, LPARAM lParam);
  // The window is going: callers holding the object get "disconnected".
  void Detach();

  // Called by the object, on the window thread.
  [[nodiscard]] AccessibleView View() const { return describe_(); }
  void DoDefaultAction(std::size_t part) { act_(part); }

 private:
  Describe describe_;
  Act act_;
  AccessibleObject* object_ = nullptr;  // one reference, held until Detach
};

// Tells assistive programs that a part took the keyboard (nothing: the
// window itself), or that a window appeared that the user must notice.
void AnnounceFocus(HWND window, std::optional<std::size_t> part);
void AnnounceAlert(HWND window);

}  // namespace brivel::tray::ui
