// A message row's input: the mouse, the reply box's keys, and the parts
// the keyboard and a screen reader reach, each acting as its click does.
#include "brivel-tray/ui/messagetable/message_row.h"

#include <commctrl.h>

#include "brivel-tray/ui/common/validation.h"
#include "brivel-tray/ui/common/window.h"
#include "brivel-tray/ui/messagetable/message_row_layout.h"
#include "common/base/utf.h"

namespace brivel::tray::ui {
namespace {

using namespace message_row_layout;

// Keeps the rectangle's height and moves only its top. The "Reply Now" link uses it to sit beside
// "Show Less" when the row opens, and under the short text when it closes again.
void MoveTopTo(RECT& r, int top) { OffsetRect(&r, 0, top - r.top); }

}  // namespace

// x and y are list-box client coordinates, which is why every hit test below also takes the row's
// top. LOWORD and HIWORD read them as unsigned 16-bit values.
void MessageTableItem::MouseEvent(UINT message, LPARAM lParam, int index, const RECT& row) {
  const int x = LOWORD(lParam);
  const int y = HIWORD(lParam);
  if (message == WM_MOUSEMOVE) {
    OnMouseMove(x, y, row);
  } else if (message == WM_LBUTTONDOWN) {
    OnClick(x, y, index, row);
  }
}

// `follow` notes whether any hover flag flipped, so that the row is repainted only when a link's
// hover look really changes, not on every mouse move.
void MessageTableItem::OnMouseMove(int x, int y, const RECT& row) {
  bool changed = false;
  const auto follow = [&changed](bool& flag, bool now) {
    changed = changed || flag != now;
    flag = now;
  };
  if (opened_) {
    follow(moreHover_, Hits(collapseRect_, x, y, row.top));
  } else if (HasMoreText()) {
    follow(moreHover_, Hits(moreRect_, x, y, row.top));
  }
  // A "Reply Now" link that was clicked has been emptied to a zero rectangle. Its top of 0 skips
  // the hover test, so no hover can come back for it.
  if (replyRect_.top > 0) follow(replyHover_, Hits(replyRect_, x, y, row.top));
  if (changed) InvalidateRect(table_.ListBox(), &row, TRUE);
}

void MessageTableItem::OnClick(int x, int y, int index, const RECT& row) {
  // The first thing hit is the only thing done.
  (void)(ClickChip(x, y, index, row) || ClickSend(x, y, row) || ClickReplyNow(x, y, index, row) ||
         ClickMore(x, y, index, row) || ClickLess(x, y, index, row));
}

// Chips only take clicks while the reply block is open, has options and is not yet answered. The
// rectangles in swapOptionsRect_ are relative to the row, so the hit test adds the row's top.
bool MessageTableItem::ClickChip(int x, int y, int index, const RECT& row) {
  if (!replying_ || !HasOptions() || Answered()) return false;
  for (const auto& [option, rect] : swapOptionsRect_) {
    if (!Hits(rect, x, y, row.top)) continue;
    AnswerWith(option, index);
    return true;
  }
  return false;
}

// sent_ is set and the box is made read-only before the answer leaves. The row is resized because
// the reply block's height changes once it is answered.
void MessageTableItem::AnswerWith(const std::string& option, int index) {
  replyText_ = option;
  sent_ = true;
  MakeReadOnly();
  // The answer leaves whether or not the box can show it (an option
  // holding a NUL cannot be set as a window's text).
  if (style_.answer) style_.answer({MessageType::MessageTypeReply, messageId_, replyText_, {}, {}});
  // An empty send rectangle makes ClickSend refuse any later click on the old button.
  SetRectEmpty(&sendButtonRect_);
  Resize(index);
  (void)SetReplyBoxText(option);
}

bool MessageTableItem::ClickSend(int x, int y, const RECT& row) {
  if (sent_ || IsRectEmpty(&sendButtonRect_) || !Hits(sendButtonRect_, x, y, row.top)) return false;
  SubmitTyped();
  return true;
}

// A usable text is stored as UTF-8, leaves through the answer sink and locks the row, just as a
// chip does. An unusable one only sets rejected_, which draws the red frame. Either way the whole
// table repaints.
void MessageTableItem::SubmitTyped() {
  wchar_t buffer[kReplyBufferUnits] = {};
  const LRESULT units =
      replyBox_ ? SendMessageW(replyBox_.get(), WM_GETTEXT, kReplyBufferUnits, reinterpret_cast<LPARAM>(buffer)) : 0;
  // WM_GETTEXT reports the units it copied. The clamp keeps the view inside the buffer: a count of
  // 0 (or no reply box) gives an empty view, and the largest view is kReplyBufferUnits - 1 units.
  const std::wstring_view typed(buffer, static_cast<std::size_t>(std::clamp<LRESULT>(units, 0, kReplyBufferUnits - 1)));
  if (IsUsableReply(AsUtf16(typed))) {
    replyText_ = base::WideToUtf8Lossy(typed);
    sent_ = true;
    rejected_ = false;
    MakeReadOnly();
    if (style_.answer) style_.answer({MessageType::MessageTypeReply, messageId_, replyText_, {}, {}});
    SetRectEmpty(&sendButtonRect_);
  } else {
    rejected_ = true;
  }
  table_.Invalidate();
}

// This returns true even when InitReply or setting the text fails, so the click counts as handled
// and "Show More" or "Show Less" cannot also act on it.
bool MessageTableItem::ClickReplyNow(int x, int y, int index, const RECT& row) {
  if (!requiresReply_ || IsRectEmpty(&replyRect_) || !Hits(replyRect_, x, y, row.top)) return false;
  // Normally made when the row was first drawn; a click may come first.
  if (!InitReply()) return true;
  replying_ = true;
  // The row grows before the box gets its text, so the box is placed in the new reply block.
  Resize(index);
  if (replySent_ && !sent_) {
    // Answered elsewhere: the stored answer, read-only, and nothing to send.
    sent_ = true;
    if (!SetReplyBoxText(replyText_)) return true;
    MakeReadOnly();
  } else if (!SetReplyBoxText(kReplyPlaceholder)) {
    return true;
  }
  // Emptying the link's rectangle hides "Reply Now". It also drops the link from the hover test
  // and from KeyParts.
  SetRectEmpty(&replyRect_);
  replyHover_ = false;
  return true;
}

// Opening switches BaseHeight to openedHeight_. Resize then measures the row again at its new
// height.
bool MessageTableItem::ClickMore(int x, int y, int index, const RECT& row) {
  if (opened_ || !HasMoreText() || !Hits(moreRect_, x, y, row.top)) return false;
  opened_ = true;
  moreHover_ = false;
  if (!IsRectEmpty(&replyRect_)) MoveTopTo(replyRect_, collapseRect_.top);
  Resize(index);
  return true;
}

bool MessageTableItem::ClickLess(int x, int y, int index, const RECT& row) {
  if (!opened_ || !Hits(collapseRect_, x, y, row.top)) return false;
  opened_ = false;
  moreHover_ = false;
  // The link goes back one link gap below the short text.
  if (!IsRectEmpty(&replyRect_)) MoveTopTo(replyRect_, textRect_.bottom + Scale(kLinkGapPx, style_.dpi));
  Resize(index);
  return true;
}

// `self` is the row that was given when the box was subclassed. Focus clears the placeholder once,
// but never for a sent answer. WM_NCDESTROY only releases the handle, because the window is
// already being destroyed.
LRESULT CALLBACK MessageTableItem::ReplyBoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                     UINT_PTR, DWORD_PTR self) {
  auto* item = reinterpret_cast<MessageTableItem*>(self);
  switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
      if (item->OnReplyBoxKey(window, message, wParam, lParam)) return 0;
      break;
    case WM_SETFOCUS:
      if (!item->sent_ && !item->placeholderCleared_) {
        SetWindowTextW(window, L"");
        item->placeholderCleared_ = true;
      }
      break;
    case WM_NCDESTROY:
      // Gone with its list box before the row: nothing left to release.
      RemoveWindowSubclass(window, &MessageTableItem::ReplyBoxProcedure, kReplyBoxSubclassID);
      (void)item->replyBox_.release();
      break;
    default:
      break;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

// The return value says whether the key was consumed. Enter sends only on key-down and only before
// anything was sent, but its key-up is swallowed as well. Shift is passed on to the owner and also
// left to the box (the function returns false for it), so typing capitals still works.
bool MessageTableItem::OnReplyBoxKey(HWND box, UINT message, WPARAM key, LPARAM lParam) {
  if (message == WM_CHAR) {
    // Their characters would only beep: the keys were handled as keys.
    return key == L'\r' || key == L'\t' || key == 0x1B;
  }
  switch (key) {
    case VK_RETURN:
      if (message == WM_KEYDOWN && !sent_) SubmitTyped();
      return true;
    case VK_SHIFT:
    case VK_TAB:
    case VK_ESCAPE:
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
      // The history's keys; Shift too, so that the window knows Shift+Tab
      // from Tab however the keys came.
      SendMessageW(GetAncestor(box, GA_ROOT), message, key, lParam);
      return key != VK_SHIFT;
    default:
      return false;
  }
}

// The chip layout is shifted into row coordinates: left by kChipsLeftPx from the text, and down
// below the base height. For example, with a scaled shift of 25 and the text at x 60, a layout
// chip at x 0 lands at x 35. Sorting by top and then by left gives reading order. The stable sort
// keeps the map's order for chips that tie.
std::vector<std::pair<std::string, RECT>> MessageTableItem::ChipRects() const {
  std::vector<std::pair<std::string, RECT>> chips;
  const int dx = textRect_.left - Scale(kChipsLeftPx, style_.dpi);
  const int dy = BaseHeight() + Scale(kChipsDownPx, style_.dpi);
  for (const auto& [option, layout] : replyOptionsRect_) {
    chips.emplace_back(option, RECT{layout.left + dx, layout.top + dy, layout.right + dx, layout.bottom + dy});
  }
  std::stable_sort(chips.begin(), chips.end(), [](const auto& a, const auto& b) {
    return a.second.top != b.second.top ? a.second.top < b.second.top : a.second.left < b.second.left;
  });
  return chips;
}

// The frame runs from the text's left edge to just short of the date column's right edge. At 96
// DPI it starts 2 px above the base height and ends 28 px below it.
RECT MessageTableItem::InputFrame() const {
  const int base = BaseHeight();
  return {textRect_.left, base - Scale(kBoxFrameAbovePx, style_.dpi),
          dateRect_.right - Scale(kBoxFrameRightGapPx, style_.dpi), base + Scale(kBoxFrameBelowPx, style_.dpi)};
}

// At 96 DPI the button is 21 by 21 px: from 31 to 10 px left of the date column's right edge, and
// from 4 to 25 px below the base height.
RECT MessageTableItem::SendRect() const {
  const int dpi = style_.dpi;
  const int base = BaseHeight();
  return {dateRect_.right - Scale(kSendLeftPx, dpi), base + Scale(kSendTopPx, dpi),
          dateRect_.right - Scale(kSendRightPx, dpi), base + Scale(kSendBottomPx, dpi)};
}

// Each part's rectangle is offset into list coordinates. `click` builds a WM_LBUTTONDOWN at the
// part's centre, with x left in list-client terms as MouseEvent expects. The keyboard therefore
// goes through the same OnClick hit tests as the mouse.
std::vector<FocusPart> MessageTableItem::KeyParts(int index, const RECT& row) {
  using Kind = FocusPart::Kind;
  HWND list = table_.ListBox();
  const auto at = [&row](RECT r) {
    OffsetRect(&r, row.left, row.top);
    return r;
  };
  // A click at the part's centre, as the mouse would give it.
  const auto click = [this, index, row](const RECT& r) {
    const LPARAM point = MAKELPARAM((r.left + r.right) / 2, row.top + (r.top + r.bottom) / 2);
    return [this, index, row, point] { MouseEvent(WM_LBUTTONDOWN, point, index, row); };
  };
  std::vector<FocusPart> parts;
  parts.push_back({text_, Kind::kRow, list, row, nullptr});
  if (opened_) {
    parts.push_back({WideText(kShowLess), Kind::kLink, list, at(collapseRect_), click(collapseRect_)});
  } else if (HasMoreText()) {
    parts.push_back({WideText(kShowMore), Kind::kLink, list, at(moreRect_), click(moreRect_)});
  }
  // A warning never offers reply parts, even when it requires a reply.
  const bool asks = requiresReply_ && !IsWarning();
  if (asks && !replying_ && !IsRectEmpty(&replyRect_)) {
    parts.push_back({WideText(kReplyNow), Kind::kLink, list, at(replyRect_), click(replyRect_)});
  }
  // Before InitReply has run, there is no box and there are no chips to reach.
  if (!asks || !replying_ || !initialised_) return parts;
  // Chips call AnswerWith directly. Their focus rectangle is the chip frame drawn around the
  // chip's text.
  if (HasOptions() && !Answered()) {
    for (const auto& [option, rect] : ChipRects()) {
      const Rect frame = ChipFrame({rect.left, rect.top, rect.right, rect.bottom}, style_.dpi);
      parts.push_back({base::Utf8ToWideLossy(option), Kind::kButton, list,
                       at({frame.left, frame.top, frame.right, frame.bottom}),
                       [this, option, index] { AnswerWith(option, index); }});
    }
    return parts;
  }
  if (sent_) {
    // Read-only: the keyboard stops there so that the answer can be read.
    parts.push_back({WideText(kReplySent), Kind::kTextBox, list, at(InputFrame()), nullptr});
    return parts;
  }
  // "Reply" moves the focus into the edit box. "Send" calls SubmitTyped without a synthesized
  // click.
  parts.push_back({L"Reply", Kind::kTextBox, list, at(InputFrame()), [this] {
                     if (replyBox_) SetFocus(replyBox_.get());
                   }});
  parts.push_back({L"Send", Kind::kButton, list, at(SendRect()), [this] { SubmitTyped(); }});
  return parts;
}

}  // namespace brivel::tray::ui
