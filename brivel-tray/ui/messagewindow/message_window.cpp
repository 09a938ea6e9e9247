/*
 * Runs the popup for one message on top of PopupWindow. Create loads the bitmaps, makes the grey
 * brush for sent answers and a child edit box for typed replies. Show resets the reply state and
 * lays the window out. Arrange places the reply link, chips, edit box and send button under the
 * text, then asks for the new height. Clicks, the edit box's Enter, Escape and Tab, and Alt+F4
 * move reply_ from closed to replying to sent. Each answer, and closing itself, goes out through
 * SendAnswer. Show relies on bitmaps_ that only Create fills.
 */
#include "brivel-tray/ui/messagewindow/message_window.h"

#include <algorithm>
#include <climits>

#include <commctrl.h>

#include "brivel-tray/ui/common/bitmap.h"
#include "brivel-tray/ui/common/fonts.h"
#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/text.h"
#include "brivel-tray/ui/common/validation.h"
#include "brivel-tray/ui/messagewindow/popup_geometry.h"
#include "common/base/utf.h"
#include "common/sys/win_support.h"

namespace brivel::tray::ui {
namespace {

constexpr wchar_t kClassName[] = L"BrivelMessageWindowClass";
// Subclass id under which ReplyBoxKeys filters the reply edit box.
constexpr UINT_PTR kReplyBoxSubclassId = 1;

// Layout numbers at 96 DPI.
constexpr int kReplyLinkClosedGapPx = 10;  // under the first line
constexpr int kReplyLinkOpenedGapPx = 6;   // under the whole text
constexpr int kBoxFrameLeftPx = 13;
constexpr int kBoxFrameAbovePx = 5;
constexpr int kBoxFrameBelowPx = 25;
constexpr int kInputLeftPx = 14;
constexpr int kInputAbovePx = 4;
constexpr int kEditLeftPx = 16;
constexpr int kEditDownPx = 4;
constexpr int kEditWidthPx = 240;
constexpr int kEditHeightPx = 21;
constexpr int kSendButtonFromClosePx = 11;
constexpr int kReplySentFromClosePx = 50;
constexpr int kReplySentDownPx = 4;

// What WM_GETTEXT reads of a typed answer, terminator included.
constexpr int kReplyUnits = 200;

// Measures with the DC's current font. A failed measure gives 0 by 0, which leaves the reply link
// with an empty rectangle that AddFocusParts then passes over.
SIZE TextSize(HDC dc, std::wstring_view text) {
  RECT rect{};
  if (!CalcRect(text, dc, rect, false)) return {};
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

base::Result<void> MessageWindow::Create(HINSTANCE instance, const Resources& resources, FontCatalog& fonts,
                                         AnswerSink answer) {
  // A file that fails ends Create before the window exists; bitmaps loaded before it stay in
  // bitmaps_.
  for (const auto& [key, file] : kPopupBitmaps) {
    Bitmap bitmap;
    if (auto loaded = bitmap.Load(instance, resources, file); !loaded) return loaded;
    bitmaps_.insert_or_assign(std::string(key), std::move(bitmap));
  }
  // The grey behind a read-only answer, returned for WM_CTLCOLORSTATIC outside high contrast.
  sentBackground_ = UniqueBrush(CreateSolidBrush(colour::kSentBackground));
  if (!sentBackground_) return base::Fail(sys::LastError("CreateSolidBrush"));
  if (auto created = CreatePopup(instance, resources, fonts, std::move(answer), kClassName); !created) {
    return created;
  }
  // No border and no horizontal scrolling: an answer is what fits the box.
  auto box = CreateChildWindow(instance, L"Edit", Handle(), 0, 0, 0, 0, 0);
  if (!box) return base::Fail(box.error());
  replyBox_ = *box;
  // ReplyBoxKeys gets `this` back as its reference data, which is how it reaches OnReplyBoxKey.
  if (!SetWindowSubclass(replyBox_, &MessageWindow::ReplyBoxKeys, kReplyBoxSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
    return base::Fail(sys::LastError("SetWindowSubclass"));
  }
  SendMessageW(replyBox_, WM_SETFONT, reinterpret_cast<WPARAM>(PopupFonts().text.get()), TRUE);
  // The box starts with zero size at the origin until a reply opens.
  MoveReplyBox(false);
  return {};
}

base::Result<void> MessageWindow::Show(const MessageBoxRequest& request) {
  const auto known = bitmaps_.find(request.Icon);
  // An unknown icon falls back to kFallbackBitmapKey. Show fails only if that key is missing too,
  // as it is before Create has loaded anything.
  const auto shown = known != bitmaps_.end() ? known : bitmaps_.find(kFallbackBitmapKey);
  if (shown == bitmaps_.end()) return base::Fail("the popup was not created");
  if (auto begun = BeginShow(request, shown->first, &shown->second); !begun) return begun;
  // Every message starts closed and unanswered, whatever the last one left.
  view_.IsClosable = true;
  view_.isOpened = false;
  reply_ = ReplyState{};
  // The last answer may have left the box read-only and filled.
  SendMessageW(replyBox_, EM_SETREADONLY, FALSE, 0);
  (void)SetWindowText(replyBox_, "");
  // The layout is done before Present, so the window appears at its final size.
  Relayout();
  Present();
  return {};
}

void MessageWindow::Relayout() {
  // Measures against the screen DC. Without one, the earlier sizes are kept and only the font and
  // layout are refreshed.
  WindowDc screen = GetWindowDc(nullptr);
  if (screen) {
    view_.closeRect = CloseBoxRect();
    MeasureTextBlock(screen.get(), view_.closeRect.right, INT_MAX);
    // The link and "sent" sizes are measured in the text font they are drawn with. If that font
    // cannot be selected, they keep their last values.
    if (Selection selected = Select(screen.get(), PopupFonts().text.get()); selected) {
      replyLinkSize_ = TextSize(screen.get(), base::Utf8ToWideLossy(kReplyLink));
      replySentSize_ = TextSize(screen.get(), base::Utf8ToWideLossy(kReplySentText));
    }
  }
  // FALSE: the box is not redrawn at once, because Arrange repaints afterwards.
  SendMessageW(replyBox_, WM_SETFONT, reinterpret_cast<WPARAM>(PopupFonts().text.get()), FALSE);
  Arrange();
}

void MessageWindow::Arrange() {
  ShowWholeText();
  ArrangeParts();
  // Too tall for the screen: the text scrolls, and what is under it moves up.
  if (FitOpenedText(ClientHeight())) ArrangeParts();
  PlaceTextScrollBar();
  // Sends the new client height as lParam in kResizeRequestMessage to the window itself.
  SendMessageW(Handle(), kResizeRequestMessage, 0, ClientHeight());
  Repaint();
}

void MessageWindow::ArrangeParts() {
  const PopupView& v = view_;
  ReplyState& r = reply_;
  const int base = v.BaseHeight();
  // Every part of the reply block hangs from boxTop, one gap below the text block's base height.
  r.boxTop = base + Scale(kReplyBlockGapPx);

  r.replyRect = {};
  // The link sits under the first line while the text is closed (10 px at 96 DPI) and under the
  // whole text once it is opened (6 px).
  if (v.RequiresReply && !r.isReply) {
    const int top = v.isOpened ? v.textOpenedRect.bottom + Scale(kReplyLinkOpenedGapPx)
                               : v.textRect.bottom + Scale(kReplyLinkClosedGapPx);
    r.replyRect = {v.textRect.left, top, v.textRect.left + replyLinkSize_.cx, top + replyLinkSize_.cy};
  }
  // Chip frames are laid out only while replying to a message whose options are not yet answered.
  LayoutChipFrames(r.isReply && v.HasOptions() && !r.isSend, r.boxTop);

  // The edit box shows for typed replies, and for chip replies once answered, when it holds the
  // chosen option.
  const bool boxShown = r.isReply && (!v.HasOptions() || r.isSend);
  MoveReplyBox(boxShown);
  r.inputRect = {};
  if (boxShown) {
    r.inputRect = {Scale(kInputLeftPx), r.boxTop - Scale(kInputAbovePx), v.closeRect.right,
                   r.boxTop + Scale(kBoxFrameBelowPx)};
  }
  r.sendButtonRect = {};
  // With chips the answer is a chip: there is no button for typed text.
  if (r.isReply && !r.isSend && !v.HasOptions()) {
    const Bitmap& button = bitmaps_.at(std::string(kSendButtonBitmapKey));
    const int left = v.closeRect.left - Scale(kSendButtonFromClosePx);
    // The button's left edge is 11 px (at 96 DPI) left of the close box, and its size is the
    // bitmap's, scaled.
    r.sendButtonRect = {left, r.boxTop, left + Scale(button.Width()), r.boxTop + Scale(button.Height())};
  }
}

void MessageWindow::MoveReplyBox(bool shown) {
  if (!shown) {
    // Hidden by shrinking the box to zero size at the origin. SWP_NOZORDER makes HWND_TOP ignored.
    SetWindowPos(replyBox_, HWND_TOP, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  SetWindowPos(replyBox_, HWND_TOP, Scale(kEditLeftPx), reply_.boxTop + Scale(kEditDownPx), Scale(kEditWidthPx),
               Scale(kEditHeightPx), SWP_NOZORDER | SWP_NOACTIVATE);
}

int MessageWindow::ClientHeight() const {
  // MessagePopupHeight derives the height from the view's heights and the reply flags.
  // replyLinkBottom is 0 when no link was laid out, because ArrangeParts resets replyRect.
  return MessagePopupHeight({.height = view_.height,
                             .openedHeight = view_.openedHeight,
                             .opened = view_.isOpened,
                             .requiresReply = view_.RequiresReply,
                             .replying = reply_.isReply,
                             .answered = reply_.isSend,
                             .hasOptions = view_.HasOptions(),
                             .optionsHeight = view_.chips.height,
                             .replyLinkBottom = reply_.replyRect.bottom,
                             .dpi = Dpi()});
}

void MessageWindow::OnMouseMove(int x, int y) {
  // Repaints once when either the base popup's hover or the reply link's hover has changed.
  bool changed = TrackHover(x, y);
  const bool reply = Hit(reply_.replyRect, x, y);
  if (reply != reply_.replyHover) {
    reply_.replyHover = reply;
    changed = true;
  }
  if (changed) Repaint();
}

void MessageWindow::OnClick(int x, int y) {
  // The order decides what wins where areas overlap: a chip, then the send button, the reply link,
  // the close box and last the "more" area. Each branch also checks the reply state, so a chip or
  // the button of an answered message does nothing.
  if (const std::string* option = ChipAt(x, y); option != nullptr && reply_.isReply && !reply_.isSend) {
    AnswerWithChip(*option);
  } else if (Hit(reply_.sendButtonRect, x, y) && !reply_.isSend) {
    SendTypedReply();
  } else if (Hit(reply_.replyRect, x, y) && view_.RequiresReply && !reply_.isReply) {
    OpenReply();
  } else if (OnCloseBox(x, y)) {
    CloseWithReadMark();
  } else if (OnMore(x, y)) {
    OpenText();
  }
}

void MessageWindow::AnswerWithChip(std::string option) {
  // The box shows the answer; an option it cannot show is not given.
  if (!SetWindowText(replyBox_, option)) return;
  reply_.ReplyText = option;
  reply_.isSend = true;
  SendMessageW(replyBox_, EM_SETREADONLY, TRUE, 0);
  // Arrange swaps the chips for the read-only box that now shows the chosen option.
  Arrange();
  SendAnswer({.Action = MessageType::MessageTypeReply, .MessageID = view_.MessageId, .ReplyText = std::move(option)});
}

void MessageWindow::SendTypedReply() {
  // GetWindowTextW copies at most kReplyUnits - 1 units plus the terminator, so longer text is cut
  // to 199 units.
  wchar_t buffer[kReplyUnits] = {};
  const int length = GetWindowTextW(replyBox_, buffer, kReplyUnits);
  // A negative length is read as empty text.
  const std::wstring_view typed(buffer, static_cast<std::size_t>(std::max(length, 0)));
  // The history's own rule, so that the two never disagree on what is blank.
  if (!IsUsableReply(AsUtf16(typed))) {
    // A blank reply only turns the frame to palette.rejected; the box stays open for typing.
    reply_.replyRejected = true;
    Repaint();
    return;
  }
  const std::string text = base::WideToUtf8Lossy(typed);
  reply_.ReplyText = text;
  reply_.isSend = true;
  reply_.replyRejected = false;
  SendMessageW(replyBox_, EM_SETREADONLY, TRUE, 0);
  Arrange();
  SendAnswer({.Action = MessageType::MessageTypeReply, .MessageID = view_.MessageId, .ReplyText = text});
}

void MessageWindow::OpenReply() {
  // The box is placed by Arrange before the placeholder goes in. OnReplyBoxFocus clears the
  // placeholder on first focus.
  reply_.isReply = true;
  reply_.replyHover = false;
  Arrange();
  (void)SetWindowText(replyBox_, kReplyPlaceholder);
  // Opened by keyboard, typing starts at once.
  if (ActingByKeyboard() && !view_.HasOptions()) SetFocus(replyBox_);
}

LRESULT CALLBACK MessageWindow::ReplyBoxKeys(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                             DWORD_PTR owner) {
  // Enter, Escape and Tab are taken from the edit box and handled by the window; every other key
  // keeps the edit box's behaviour.
  const bool ours = wParam == VK_RETURN || wParam == VK_ESCAPE || wParam == VK_TAB;
  if (message == WM_KEYDOWN && ours) {
    reinterpret_cast<MessageWindow*>(owner)->OnReplyBoxKey(wParam);
    return 0;
  }
  // Their characters would beep.
  if (message == WM_CHAR && (wParam == L'\r' || wParam == L'\t' || wParam == 0x1B)) return 0;
  return DefSubclassProc(box, message, wParam, lParam);
}

void MessageWindow::OnReplyBoxKey(WPARAM key) {
  // Keys that arrive while the popup is hidden are ignored.
  if (!Showing()) return;
  switch (key) {
    case VK_RETURN:
      if (reply_.isSend) break;
      SendTypedReply();
      // Focus leaves the box only when the reply was accepted; after a rejected one, typing goes
      // on in place.
      if (reply_.isSend) SetFocus(Handle());
      break;
    case VK_ESCAPE:
      OnCloseCommand();
      break;
    default:
      // Tab moves the focus to the window and, while the reply is unsent, onto the send button's
      // part.
      SetFocus(Handle());
      if (!reply_.isSend) FocusPart(reply_.sendButtonRect);
      break;
  }
}

void MessageWindow::CloseWithReadMark() {
  view_.isOpened = false;
  // The reply state is reset so the next Show starts clean, and kReadMark goes out as this
  // message's reply.
  reply_ = ReplyState{};
  MoveReplyBox(false);
  SendMessageW(replyBox_, EM_SETREADONLY, FALSE, 0);
  Hide();
  SendAnswer({.Action = MessageType::MessageTypeReply,
              .MessageID = view_.MessageId,
              .ReplyText = std::string(kReadMark)});
}

void MessageWindow::OpenText() {
  view_.isOpened = true;
  view_.moreHover = false;
  Arrange();
}

void MessageWindow::OnCloseCommand() {
  // Alt+F4 ends the popup as the close box does, so that the slot is freed.
  if (Showing()) CloseWithReadMark();
}

void MessageWindow::AddFocusParts(std::vector<ui::FocusPart>& parts) const {
  using Kind = ui::FocusPart::Kind;
  // Only a laid-out link is offered; an empty rectangle, where the text could not be measured, is
  // passed over.
  if (view_.RequiresReply && !reply_.isReply && !IsRectEmpty(&reply_.replyRect)) {
    parts.push_back({base::Utf8ToWideLossy(kReplyLink), Kind::kLink, Handle(), reply_.replyRect, nullptr});
  }
  // The Send part is offered only while typing and before an answer is sent.
  if (reply_.isReply && !reply_.isSend && !IsRectEmpty(&reply_.sendButtonRect)) {
    parts.push_back({L"Send", Kind::kButton, Handle(), reply_.sendButtonRect, nullptr});
  }
}

void MessageWindow::AddReadParts(std::vector<AccessiblePart>& parts) const {
  // Chips on offer are the answer; the box shows once one was chosen.
  if (!reply_.isReply || (view_.HasOptions() && !reply_.isSend)) return;
  // Nothing is described when the box is not there or not visible.
  if (replyBox_ == nullptr || !IsWindowVisible(replyBox_)) return;
  AccessiblePart box;
  box.name = reply_.isSend ? L"Reply Sent" : L"Reply";
  box.role = ROLE_SYSTEM_TEXT;
  if (reply_.isSend) box.state = STATE_SYSTEM_READONLY;
  // Reads the box with the same limit that SendTypedReply uses.
  wchar_t text[kReplyUnits] = {};
  GetWindowTextW(replyBox_, text, kReplyUnits);
  box.value = text;
  GetWindowRect(replyBox_, &box.rect);
  // Maps both corners from screen to popup client coordinates, where the other parts' rectangles
  // are.
  MapWindowPoints(nullptr, Handle(), reinterpret_cast<POINT*>(&box.rect), 2);
  parts.push_back(std::move(box));
}

void MessageWindow::OnReplyBoxFocus() {
  // Only the first focus before an answer clears the text, which is then the placeholder from
  // OpenReply. Later focuses keep what was typed, until a new ReplyState resets isFocused.
  if (reply_.isSend || reply_.isFocused) return;
  (void)SetWindowText(replyBox_, "");
  reply_.isFocused = true;
}

void MessageWindow::PaintReplyFrame(HDC dc, COLORREF colour) const {
  const int left = Scale(kBoxFrameLeftPx);
  const int right = view_.closeRect.right;
  const int top = reply_.boxTop - Scale(kBoxFrameAbovePx);
  const int bottom = reply_.boxTop + Scale(kBoxFrameBelowPx);
  SelectObject(dc, GetStockObject(DC_PEN));
  SetDCPenColor(dc, colour);
  Line(dc, left, top, right, top);
  Line(dc, left, bottom, right, bottom);
  Line(dc, left, top, left, bottom);
  Line(dc, right, top, right, bottom + 1);  // LineTo stops short of its end point
}

void MessageWindow::Paint(HDC dc) {
  const PopupView& v = view_;
  const ReplyState& r = reply_;
  const Palette palette = CurrentPalette();
  PaintBitmap(dc);
  PaintCloseBox(dc);
  PaintTitle(dc, v.titleRect);
  if (v.RequiresReply) {
    // The reply area shows one of four things: chips while options wait for an answer, the grey
    // sent frame with its label, the frame and send button while typing, or the link before
    // replying.
    if (r.isReply && v.HasOptions() && !r.isSend) {
      PaintChips(dc, r.boxTop);
    } else if (r.isSend) {
      PaintReplyFrame(dc, palette.separator);
      FillRect(dc, r.inputRect, palette.sentBackground);
      const int left = v.closeRect.left - Scale(kReplySentFromClosePx);
      const int top = r.boxTop + Scale(kReplySentDownPx);
      DrawText(dc, base::Utf8ToWideLossy(kReplySentText), PopupFonts().text.get(),
               {left, top, left + replySentSize_.cx, top + replySentSize_.cy}, palette.replySent, DT_SINGLELINE);
    } else if (r.isReply) {
      // The frame stays in palette.rejected after a blank send, until a reply is accepted.
      PaintReplyFrame(dc, r.replyRejected ? palette.rejected : palette.separator);
      bitmaps_.at(std::string(kSendButtonBitmapKey)).Draw(dc, COLOR_WINDOW, r.sendButtonRect.left, r.sendButtonRect.top, Dpi());
    } else {
      DrawText(dc, base::Utf8ToWideLossy(kReplyLink), r.replyHover ? PopupFonts().link.get() : PopupFonts().text.get(),
               r.replyRect, palette.link, DT_SINGLELINE);
    }
  }
  PaintText(dc);
}

LRESULT MessageWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // Acts only when the reply edit box gains the focus.
      if (reinterpret_cast<HWND>(lParam) == replyBox_ && HIWORD(wParam) == EN_SETFOCUS) OnReplyBoxFocus();
      return 0;
    case WM_CTLCOLOREDIT: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      const Palette palette = CurrentPalette();
      SetTextColor(dc, palette.replyText);
      // In high contrast the box is painted on the palette's window colour; otherwise the system
      // window colour and brush are used.
      if (palette.highContrast) {
        SetBkColor(dc, palette.window);
        return reinterpret_cast<LRESULT>(ControlBrush(dc, palette.window));
      }
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    case WM_CTLCOLORSTATIC: {
      // A read-only edit box asks with this one: the answer sits on grey.
      HDC dc = reinterpret_cast<HDC>(wParam);
      const Palette palette = CurrentPalette();
      SetTextColor(dc, palette.replyText);
      SetBkColor(dc, palette.sentBackground);
      // In high contrast the grey comes from a brush for the palette's colour rather than the one
      // made in Create.
      if (palette.highContrast) return reinterpret_cast<LRESULT>(ControlBrush(dc, palette.sentBackground));
      return reinterpret_cast<LRESULT>(sentBackground_.get());
    }
    default:
      // All other messages go to PopupWindow.
      return PopupWindow::OnMessage(message, wParam, lParam);
  }
}

}  // namespace brivel::tray::ui
