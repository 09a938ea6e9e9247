// The custom message window: a caption, a title and a free text chosen by a
// "Text" menu entry, sized to the text between 200 and 500 pixels, with a
// vertical scroll bar when the text is longer, and a "Copy" button that
// puts the text on the clipboard. Created hidden once; every Show refills
// it; closing hides it.
//
// Window thread only: every member is called on the thread that created
// the window; other threads reach it with Post or Run.
#pragma once

#include <string>

#include "brivel-tray/config/resources.h"
#include "brivel-tray/ui/common/gdi.h"
#include "brivel-tray/ui/common/window.h"
#include "brivel-tray/ui/custommessagewindow/custom_message_layout.h"
#include "common/base/error.h"

namespace brivel::tray::ui {

class CustomMessageWindow final : public Window {
 public:
  // Creates the hidden window and its "Copy" button, with fonts for the
  // window's DPI found through `resources`. A failure leaves no window.
  [[nodiscard]] base::Result<void> Create(HINSTANCE instance, const Resources& resources);

  // Shows the texts (UTF-8; line feeds break lines) at the top, the window
  // sized to them and centred on the primary screen.
  void Show(std::string_view caption, std::string_view title, std::string_view text);

  // What the window shows now: its layout and the scroll offset in pixels.
  [[nodiscard]] const CustomMessageLayout& Layout() const { return layout_; }
  [[nodiscard]] int ScrollPos() const { return scrollPos_; }

 protected:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnDpiChanged(int dpi, const RECT& suggested) override;
  // The title, the text and "Copy".
  [[nodiscard]] std::optional<AccessibleView> AccessibleParts() override;
  void AccessibleAction(std::size_t part) override;

 private:
  [[nodiscard]] base::Result<void> CreateFonts();
  void Relayout();
  void SetScroll(int offset);
  [[nodiscard]] int FrameHeight() const;
  void OnPaint();
  void OnVerticalScroll(WPARAM wParam);
  void OnCopy();

  Resources resources_{{}, {}};
  UniqueFont titleFont_;
  UniqueFont textFont_;
  HWND copyButton_ = nullptr;
  // What Show was given; the text with carriage returns before its line
  // feeds, as the clipboard gets it.
  std::wstring title_;
  std::wstring text_;
  // The same texts as drawn: runs too long for the width broken up.
  std::wstring titleFitted_;
  std::wstring textFitted_;
  CustomMessageLayout layout_{};
  int scrollPos_ = 0;
};

}  // namespace brivel::tray::ui
