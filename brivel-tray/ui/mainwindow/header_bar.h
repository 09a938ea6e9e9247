// The main window's header: a blue bar with the title, the menu button
// (three dots) and the close button (a cross). It knows where its parts
// are, which button the mouse is over, and how to paint itself; the window
// decides what a click does.
#pragma once

#include <optional>
#include <string>

#include "brivel-tray/ui/common/win32.h"

namespace brivel::tray::ui {

// Sizes at 96 DPI.
inline constexpr int kHeaderHeightPx = 48;
inline constexpr int kTitleLeftPx = 20;
inline constexpr int kHeaderButtonWidthPx = 48;
inline constexpr int kCloseButtonPenPx = 2;

class HeaderBar {
 public:
  struct Rects {
    RECT header, title, menuButton, closeButton;
  };
  enum class Button { kNone, kMenu, kClose };

  // Places the parts across a client area `width` pixels wide at `dpi`.
  void Layout(int width, int dpi);
  // Keeps `title` and centres it on the bar as `font` draws it. Gives what
  // to repaint; nothing when it could not be measured (the old place stays).
  std::optional<RECT> SetTitle(std::string title, HFONT font);

  [[nodiscard]] Button HitTest(int x, int y) const;
  // The mouse at (x, y): the close button lights under it, the menu button
  // under it unless the close button is. True when what shows changed.
  bool FollowMouse(int x, int y);
  // The mouse has left, with no leave notice: a lit button that the cursor
  // is no longer over goes dark. True when what shows changed.
  bool FollowCursor(HWND window);
  void ClearCloseHover() { closeHover_ = false; }

  // `mark` is the keyboard's focus mark when it is on a header button.
  void Paint(HDC dc, HFONT font, std::optional<RECT> mark) const;
  // The bar, for repainting.
  [[nodiscard]] RECT Area() const { return area_; }

  [[nodiscard]] const Rects& Parts() const { return rects_; }
  [[nodiscard]] const std::string& Title() const { return title_; }
  [[nodiscard]] bool CloseHover() const { return closeHover_; }
  [[nodiscard]] bool MenuHover() const { return menuHover_; }

 private:
  [[nodiscard]] int S(int value) const;

  int dpi_ = 96;
  int width_ = 0;
  RECT area_{};
  Rects rects_{};
  std::string title_;
  bool closeHover_ = false;
  bool menuHover_ = false;
};

}  // namespace brivel::tray::ui
