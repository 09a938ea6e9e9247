// What the message popup and the reboot popup share: a borderless, always
// on top tool window beside the taskbar that shows a bitmap, a title, the
// first line of a text with a "more" link, option chips and a close box,
// and hands the user's answers to the popover task without ever waiting.
//
// Everything here runs on the window thread: a popup is created there, and
// other threads reach it through the main window's Post and Run.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brivel-tray/config/resources.h"
#include "brivel-tray/events/tray_windows.h"
#include "brivel-tray/ui/common/bitmap.h"
#include "brivel-tray/ui/common/focus.h"
#include "brivel-tray/ui/common/fonts.h"
#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/window.h"
#include "common/base/error.h"

namespace brivel::tray::ui {

struct PopupPlacement;

// A reboot notice goes to the reboot popup, every other message to the
// message popup.
[[nodiscard]] inline bool IsRebootNotice(const MessageBoxRequest& request) { return request.Icon == kIconWarning; }

// Sent by a popup to itself when what it shows changed size: it measures
// and places itself again.
inline constexpr UINT kResizeRequestMessage = kFirstWindowMessage + 0;
// A longer title is cut with an ellipsis; a screen reader reads it whole.
inline constexpr int kTitleMaxLines = 3;
inline constexpr std::u16string_view kEllipsis = u"\u2026";
// The link that opens the whole text.
inline constexpr std::wstring_view kMore = L"more";

// Where a popup's answers go: a function that never waits (the main
// window's outbox, which keeps them in order with the answers given in the
// history and holds them while the popover task is busy).
using AnswerSink = std::function<void(MessageParams)>;

// What both popups show and where, in client pixels at the popup's DPI.
struct PopupView {
  std::string MessageId;
  std::string Title;  // as given
  std::string Text;
  std::wstring fittedTitle;  // as drawn: long runs cut into lines
  std::wstring fittedText;
  bool RequiresReply = false;
  // The choices; empty ones are dropped, as a chip without text could
  // neither be seen nor give an answer.
  std::vector<std::string> ReplyOptions;
  std::string bitmapKey;  // the key of the bitmap shown
  const Bitmap* bitmap = nullptr;

  bool IsClosable = false;
  bool isOpened = false;
  bool moreHover = false;
  bool closeHover = false;

  RECT closeRect{};
  RECT titleRect{};
  RECT moreRect{};
  RECT textRect{};        // the first line
  // The whole text; in a popup that would not fit on its screen, the part
  // of it that shows, under which the rest scrolls.
  RECT textOpenedRect{};
  int textFullBottom = 0;  // where the whole text ends
  int textScroll = 0;      // pixels of the opened text scrolled out above
  int height = 0;          // the text block closed
  int openedHeight = 0;    // and opened

  ChipLayout chips;                       // as laid out, under nothing
  std::map<std::string, RECT> chipFrames;  // the chips' frames while they are offered

  [[nodiscard]] bool HasMore() const { return textFullBottom > textRect.bottom; }
  [[nodiscard]] bool TextScrolls() const { return isOpened && textFullBottom > textOpenedRect.bottom; }
  [[nodiscard]] int TextScrollMax() const { return std::max(0, textFullBottom - static_cast<int>(textOpenedRect.bottom)); }
  [[nodiscard]] bool MoreShown() const { return !isOpened && HasMore(); }
  [[nodiscard]] int BaseHeight() const { return isOpened ? openedHeight : height; }
  [[nodiscard]] bool HasOptions() const { return RequiresReply && !ReplyOptions.empty(); }
};

class PopupWindow : public Window {
 public:
  // Hides the popup without an answer (the core frees the popup slot
  // itself when it asks for this). From another thread it is posted.
  void Hide();
  [[nodiscard]] bool Showing() const;
  // The colour of the title (and of the reboot popup's time).
  void SetTitleColour(COLORREF colour) { titleColour_ = colour; }
  [[nodiscard]] const PopupView& View() const { return view_; }
  // The part that the keyboard's focus mark is on; none until the keyboard
  // is used in this popup, so that a mouse user never sees a mark.
  [[nodiscard]] std::optional<RECT> FocusedPart() const;

 protected:
  struct Fonts {
    UniqueFont title;
    UniqueFont text;
    UniqueFont link;
    int dpi = 0;
  };

  // Creates the hidden popup on this thread, which becomes its window thread.
  [[nodiscard]] base::Result<void> CreatePopup(HINSTANCE instance, const Resources& resources, FontCatalog& fonts,
                                               AnswerSink answer, std::wstring className);
  // The start of every Show: refused off the window thread; fonts for the
  // popup's DPI; the request's texts and choices; the chips laid out.
  [[nodiscard]] base::Result<void> BeginShow(const MessageBoxRequest& request, std::string bitmapKey,
                                             const Bitmap* bitmap);
  // Shows the popup where Place put it, on top, without activating it.
  void Present();

  // The measuring both popups share: the text block from the bitmap's
  // right to `textRight`, with "more" ending at `moreRight` on the text's
  // line. A title of more than kTitleMaxLines lines is cut with an
  // ellipsis. Stops where a font cannot be selected or text not measured.
  void MeasureTextBlock(HDC dc, int moreRight, int textRight);
  // The tallest client area that fits on the popup's screen: its work
  // area less the margins and the frame.
  [[nodiscard]] int MaxClientHeight() const;
  // The whole opened text, as measured.
  void ShowWholeText();
  // An opened popup of `clientHeight` that is taller than its screen shows
  // as much of its text as fits (a line at least) and scrolls the rest.
  // True when the text was cut, and everything under it must be laid out
  // again.
  bool FitOpenedText(int clientHeight);
  // The scroll bar beside the opened text, while it scrolls.
  void PlaceTextScrollBar();
  [[nodiscard]] int ClientWidth() const;
  // The width that the popup's measuring starts from: the client width
  // plus one, less a scroll bar's width.
  [[nodiscard]] int MeasureWidth() const;
  // The close box in the top right corner of the measuring width.
  [[nodiscard]] RECT CloseBoxRect() const;
  // The chips' frames, `top` pixels down; none when `offered` is false.
  void LayoutChipFrames(bool offered, int top);
  // Moves and sizes the popup for a client area of `clientHeight`.
  void Place(int clientHeight);

  void PaintBitmap(HDC dc) const;
  void PaintCloseBox(HDC dc) const;
  void PaintTitle(HDC dc, const RECT& rect) const;
  void PaintText(HDC dc) const;
  void PaintChips(HDC dc, int top) const;

  // The chip whose frame holds the point, if any.
  [[nodiscard]] const std::string* ChipAt(int x, int y) const;
  [[nodiscard]] bool OnCloseBox(int x, int y) const;
  // The parts that Tab moves through, in reading order: "more", the chips,
  // what a popup adds, the close box. Enter and Space act on one as a
  // click at its centre does.
  [[nodiscard]] std::vector<ui::FocusPart> FocusParts() const;
  virtual void AddFocusParts(std::vector<ui::FocusPart>&) const {}
  // What a screen reader is told of besides the title and what Tab
  // reaches (the reply box).
  virtual void AddReadParts(std::vector<AccessiblePart>&) const {}
  // The title with the text, then what Tab reaches; acting on a part is a
  // click at its centre. Nothing while hidden.
  [[nodiscard]] std::optional<AccessibleView> AccessibleParts() override;
  void AccessibleAction(std::size_t part) override;
  // True while Enter or Space acts on a part, so that what opens can take
  // the keyboard's focus (a mouse user keeps it where it was).
  [[nodiscard]] bool ActingByKeyboard() const { return actingByKeyboard_; }
  // Puts the focus mark on `part` when Tab reaches it.
  void FocusPart(const RECT& part);
  [[nodiscard]] bool OnMore(int x, int y) const;
  [[nodiscard]] static bool Hit(const RECT& rect, int x, int y);
  static void Line(HDC dc, int x1, int y1, int x2, int y2);
  // Follows the mouse for the close box and "more"; true when that changed.
  bool TrackHover(int x, int y);
  void Repaint();
  void SendAnswer(MessageParams params);

  [[nodiscard]] const Fonts& PopupFonts() const { return fonts_; }
  // The title's colour, the system's text colour in high contrast.
  [[nodiscard]] COLORREF TitleColour() const {
    const Palette palette = CurrentPalette();
    return palette.highContrast ? palette.dim : titleColour_;
  }
  [[nodiscard]] HINSTANCE Instance() const { return instance_; }
  [[nodiscard]] const Resources& PopupResources() const { return *resources_; }

  // What each popup adds.
  virtual void Paint(HDC dc) = 0;
  // Measures and lays out again for the current state and resizes.
  virtual void Relayout() = 0;
  virtual void OnMouseMove(int x, int y) = 0;
  virtual void OnClick(int x, int y) = 0;
  // Alt+F4 and the system menu's Close.
  virtual void OnCloseCommand() = 0;
  // The client height the current state needs.
  [[nodiscard]] virtual int ClientHeight() const = 0;

  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnDpiChanged(int dpi, const RECT& suggested) override;

  PopupView view_;

 private:
  [[nodiscard]] base::Result<void> PrepareFonts();
  [[nodiscard]] PopupPlacement Placement(int windowHeight) const;
  void SetOpenedHeight();
  // The opened text scrolled by a scroll bar code (SB_LINEDOWN, ...).
  void ScrollText(int code, int thumb = 0);
  void ScrollTextTo(int offset);
  // The message procedure's cases.
  LRESULT OnPaint();
  LRESULT OnClose();
  LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam);
  LRESULT OnMouseMoveMessage(LPARAM lParam);
  LRESULT OnMouseLeave();
  LRESULT OnKey(UINT message, WPARAM key);
  LRESULT OnKillFocus();
  LRESULT OnLeftButtonDown(LPARAM lParam);
  LRESULT OnVScroll(WPARAM wParam, LPARAM lParam);
  LRESULT OnMouseWheel(WPARAM wParam, LPARAM lParam);
  LRESULT OnResizeRequest();
  void MoveFocus(bool back);
  void ActOnFocus();
  void PaintFocus(HDC dc) const;

  HINSTANCE instance_ = nullptr;
  HWND scrollBar_ = nullptr;  // a child of the popup, gone with it
  const Resources* resources_ = nullptr;
  FontCatalog* catalog_ = nullptr;
  Fonts fonts_;
  AnswerSink answer_;
  COLORREF titleColour_ = colour::kDim;
  int frameWidth_ = 0;   // window size less client size
  int frameHeight_ = 0;
  bool trackingMouse_ = false;
  FocusRing focus_;  // over FocusParts
  FocusKeys keys_;
  bool actingByKeyboard_ = false;
};

}  // namespace brivel::tray::ui
