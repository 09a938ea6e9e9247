/*
 * Lays out, paints and tracks the state of one message row: bitmap, date, one-line text with Show
 * More or Show Less, and, for messages that need a reply, a reply block. Measure computes the
 * rectangles from a screen DC. Draw paints from them each time and creates the Edit reply box
 * through InitReply. The flags `opened_`, `replying_`, `sent_` and `rejected_` choose what Draw
 * shows, and ListHeight turns them into the height that Resize gives the table. A recorded answer,
 * at construction or through ShowAnswer, moves the row straight to the sent state.
 */
#include "brivel-tray/ui/messagetable/message_row.h"

#include <commctrl.h>

#include <algorithm>

#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/text.h"
#include "brivel-tray/ui/common/validation.h"
#include "brivel-tray/ui/common/window.h"
#include "brivel-tray/ui/messagetable/message_row_layout.h"
#include "common/base/utf.h"

namespace brivel::tray::ui {
namespace {

using namespace message_row_layout;

// Layout at 96 DPI.
constexpr int kBitmapLeftPx = 16;
constexpr int kBitmapTopPx = 8;
constexpr int kBitmapBelowPx = 10;
constexpr int kDateFromRightPx = 35;
constexpr int kDateRightGapPx = 12;
constexpr int kDateTopPx = 7;
constexpr int kTextLeftGapPx = 25;  // after the bitmap
constexpr int kTextTopPx = 8;
constexpr int kTextDateGapPx = 20;
constexpr int kReplyNowGapPx = 25;  // between "Show More" and "Reply Now"
constexpr int kRowBottomPx = 5;
constexpr int kAnswerLeftPx = 105;  // a reboot notice's recorded answer
constexpr int kAnswerTopPx = 25;    // above the row's bottom
constexpr int kAnswerBottomPx = 4;
constexpr int kAnswerTextDownPx = 6;
constexpr int kAnswerBitmapGapPx = 5;
constexpr int kBoxLeftPx = 3;
constexpr int kBoxTopPx = 7;
constexpr int kBoxWidthPx = 240;
constexpr int kBoxHeightPx = 21;
constexpr int kSentLeftPx = 10;  // "Reply Sent" starts this far left of the date column
constexpr int kSentHeightPx = 21;
constexpr int kSentTextDownPx = 6;

// Rows whose style has no calendar share one default-constructed Calendar, made on first use.
const Calendar& CalendarOf(const MessageRowStyle& style) {
  static const Calendar system;
  return style.calendar != nullptr ? *style.calendar : system;
}

// Messages from today show a time of day; older ones show a day and month.
std::wstring DateString(std::int64_t millis, const Calendar& calendar) {
  const DateText date = DescribeDate(millis, calendar);
  return date.today ? FormatTime(date.localSeconds) : base::Utf8ToWideLossy(date.dayMonth);
}

// `text` measured on one line and placed with its top-left corner at (x, y).
bool PlaceText(HDC dc, std::wstring_view text, int x, int y, RECT& out) {
  RECT r{};
  if (!CalcRect(text, dc, r, false)) return false;
  out = {x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
  return true;
}

}  // namespace

// Copies the model's fields; the text is widened once here, and Measure may later shorten it.
MessageTableItem::MessageTableItem(MessageTable& table, const MessageRowStyle& style, const MessageListItem& model,
                                   const Bitmap& bitmap, const Bitmap& replyBitmap)
    : table_(table),
      style_(style),
      bitmap_(bitmap),
      replyBitmap_(replyBitmap),
      typeNotification_(model.Icon),
      date_(model.Date),
      replyOptions_(model.ReplyOptions),
      text_(base::Utf8ToWideLossy(model.Text)),
      replyText_(model.ReplyText),
      messageId_(model.ID),
      requiresReply_(model.RequiresReply),
      replySent_(model.ReplySent) {
  // An answered message shows its answer, not "Reply Now".
  if (AnswerShown()) replying_ = sent_ = true;
}

void MessageTableItem::ShowAnswer(const std::string& text, int index) {
  if (sent_) return;  // answered here: this row shows it already
  // The answer is recorded even when AnswerShown then stays false, so Snapshot still reports it.
  replyText_ = text;
  replySent_ = true;
  // Moving to the sent state clears any rejection, empties the Reply Now and send rectangles, and
  // fills and locks the box when it exists.
  if (AnswerShown()) {
    replying_ = sent_ = true;
    rejected_ = false;
    SetRectEmpty(&replyRect_);
    SetRectEmpty(&sendButtonRect_);
    replyHover_ = false;
    if (replyBox_) {
      (void)SetReplyBoxText(text);
      SendMessageW(replyBox_.get(), EM_SETREADONLY, TRUE, 0);
    }
  }
  // The height can change, so the table gets the new height before the repaint.
  Resize(index);
  table_.Invalidate();
}

MessageTableItem::~MessageTableItem() { ReleaseReplyBox(); }

void MessageTableItem::ReleaseReplyBox() {
  if (!replyBox_) return;
  // The box's procedure must not reach a row that is going.
  RemoveWindowSubclass(replyBox_.get(), &MessageTableItem::ReplyBoxProcedure, kReplyBoxSubclassID);
  replyBox_.reset();
}

int MessageTableItem::ListHeight() const {
  // Base height plus the reply block, which depends on replying, options and answered;
  // `replyOptionsHeight_` stays 0 until InitReply runs.
  return BaseHeight() + ReplyBlockHeight({replying_, HasOptions(), Answered()}, replyOptionsHeight_, style_.dpi);
}

bool MessageTableItem::Hits(const RECT& r, int x, int y, int rowTop) const {
  return ui::Hit({r.left, r.top, r.right, r.bottom}, x, y, rowTop);
}

int MessageTableItem::Measure(int width, int) {
  // Only the first call lays the row out, because `height_` is set just below before any DC work;
  // later calls only recompute the height from the current state.
  if (height_ != 0) return ListHeight();
  const int dpi = style_.dpi;
  const auto S = [dpi](int value) { return Scale(value, dpi); };
  const int a = width;
  // The vertical scroll bar's width is kept clear on the right.
  const int s = GetSystemMetrics(SM_CXVSCROLL);
  const int bitmapWidth = S(bitmap_.Width());
  height_ = openedHeight_ = S(bitmap_.Height()) + S(kBitmapBelowPx);

  WindowDc screen = GetWindowDc(nullptr);
  if (!screen) return ListHeight();
  HDC dc = screen.get();
  {
    Selection font = Select(dc, style_.linkFont);
    RECT sample{};
    if (!font || !CalcRect(DateString(kDateSampleMillis, CalendarOf(style_)), dc, sample, false)) {
      return ListHeight();
    }
    const int dw = sample.right - sample.left;
    const int dh = sample.bottom - sample.top;
    // For example, a width of 400, a scroll bar of 17 and a 60-wide date at 96 DPI give left
    // 400-17-60-35 = 288 and right 400-17-12 = 371.
    dateRect_ = {a - s - dw - S(kDateFromRightPx), S(kDateTopPx), a - s - S(kDateRightGapPx), dh + S(kDateTopPx)};
  }
  {
    Selection font = Select(dc, style_.textFont);
    if (!font) return ListHeight();
    const int textRight = dateRect_.left - S(kTextDateGapPx);
    textRect_ = {bitmapWidth + S(kTextLeftGapPx), S(kTextTopPx), textRight, 0};
    // `text_` is replaced by the result fitted to the width between the bitmap and the date
    // column, then measured on one line.
    text_ = UpdateStringToFitWidth(dc, text_, textRight - textRect_.left);
    if (!CalcRect(text_, dc, textRect_, false)) return ListHeight();
    // The right edge is set back to the date gap, whatever width CalcRect left.
    textRect_.right = textRight;
    textOpenedRect_ = {textRect_.left, S(kTextTopPx), textRect_.right, 0};
    // The opened rectangle is measured with word breaks and is never shorter than the one-line
    // rectangle.
    if (!CalcRect(text_, dc, textOpenedRect_, true)) return ListHeight();
    textOpenedRect_.right = textRect_.right;
    textOpenedRect_.bottom = std::max(textOpenedRect_.bottom, textRect_.bottom);
  }
  {
    Selection font = Select(dc, style_.linkFont);
    if (!font) return ListHeight();
    const int linkTop = textRect_.bottom + S(kLinkGapPx);
    if (!PlaceText(dc, WideText(kShowMore), textRect_.left, linkTop, moreRect_)) return ListHeight();
    // Warnings get no Reply Now link, so `replyRect_` is left as it was.
    if (!IsWarning() && !PlaceText(dc, WideText(kReplyNow), moreRect_.right + S(kReplyNowGapPx), linkTop, replyRect_)) {
      return ListHeight();
    }
    // Only the size of Reply Sent is kept here; DrawReplyBlock later moves it beside the date
    // column.
    if (!PlaceText(dc, WideText(kReplySent), 0, 0, textResponseRect_)) return ListHeight();
    if (!PlaceText(dc, WideText(kShowLess), textOpenedRect_.left, textOpenedRect_.bottom + S(kLinkGapPx),
                   collapseRect_)) {
      return ListHeight();
    }
    SetRectEmpty(&inputRect_);
  }
  // A row that is already replying shows no Reply Now.
  if (replying_) SetRectEmpty(&replyRect_);
  height_ = std::max<int>(height_, moreRect_.bottom + S(kRowBottomPx));
  // The opened height is never less than the collapsed height.
  openedHeight_ = std::max<int>(height_, collapseRect_.bottom + S(kRowBottomPx));
  return ListHeight();
}

bool MessageTableItem::InitReply() {
  // Runs from Draw for rows that need a reply; once it succeeds, later calls return at once.
  if (initialised_) return true;
  if (!replyBox_) {
    // The box starts with no size and hidden; PlaceReplyBox later positions and shows it.
    auto box = CreateChildWindow(style_.instance, L"Edit", table_.ListBox(), 0, 0, 0, 0, 0);
    if (!box) return false;
    replyBox_ = UniqueWindow(*box);
    // The row's address is the subclass's reference data, which is why ReleaseReplyBox removes the
    // subclass before the box goes.
    if (!SetWindowSubclass(*box, &MessageTableItem::ReplyBoxProcedure, kReplyBoxSubclassID,
                           reinterpret_cast<DWORD_PTR>(this))) {
      // Without the subclass, the box is destroyed, and the next draw tries to create it again.
      replyBox_.reset();
      return false;
    }
    SendMessageW(*box, WM_SETFONT, reinterpret_cast<WPARAM>(style_.linkFont), TRUE);
    SetWindowPos(*box, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
  }
  auto chips = LayoutOptions(replyOptions_, requiresReply_, kListChips, style_.linkFont, style_.dpi);
  // A layout failure leaves `initialised_` false, so the next draw lays out the options again but
  // keeps the existing box.
  if (!chips) return false;
  replyOptionsRect_ = std::move(chips->chips);
  replyOptionsHeight_ = chips->height;
  if (sent_) {
    // Answered before the row was first drawn: the box shows the answer.
    (void)SetReplyBoxText(replyText_);
    SendMessageW(replyBox_.get(), EM_SETREADONLY, TRUE, 0);
  }
  initialised_ = true;
  return true;
}

void MessageTableItem::Draw(HDC dc, const RECT& row) {
  const int dpi = style_.dpi;
  const auto S = [dpi](int value) { return Scale(value, dpi); };
  const int t = row.top;
  const int w = row.right - row.left + 1;
  const int base = BaseHeight();
  const Palette palette = CurrentPalette();
  const COLORREF link = RowLinkColour(style_, palette);
  SetBkMode(dc, TRANSPARENT);

  bitmap_.Draw(dc, COLOR_WINDOW, S(kBitmapLeftPx), t + S(kBitmapTopPx), dpi);
  DrawText(dc, DateString(date_, CalendarOf(style_)), style_.linkFont, dateRect_, link, DT_SINGLELINE, t);

  // A warning with a recorded answer shows that answer near the row's bottom, with the reply
  // bitmap just before it.
  if (IsWarning() && !replyText_.empty()) {
    replyWarningRect_ = {textRect_.left + S(kAnswerLeftPx), base - S(kAnswerTopPx), w, base - S(kAnswerBottomPx)};
    DrawText(dc, base::Utf8ToWideLossy(replyText_), style_.linkFont, replyWarningRect_, palette.recordedAnswer,
             DT_SINGLELINE, t + S(kAnswerTextDownPx));
    // The bitmap ends a small gap before the answer and is centred on its
    // line, whatever the artwork's size.
    const int lineHeight = moreRect_.bottom - moreRect_.top;
    const int textTop = t + replyWarningRect_.top + S(kAnswerTextDownPx);
    // For example, a line height of 16 and a 12-pixel bitmap at 96 DPI put the bitmap's top 2
    // pixels below the text's top.
    replyBitmap_.Draw(dc, COLOR_WINDOW, replyWarningRect_.left - S(replyBitmap_.Width()) - S(kAnswerBitmapGapPx),
                      textTop + (lineHeight - S(replyBitmap_.Height())) / 2, dpi);
  }

  if (requiresReply_ && !IsWarning()) {
    // When InitReply fails, Draw returns here, so the text and its links are not drawn this time.
    if (!InitReply()) return;
    if (replying_) {
      DrawReplyBlock(dc, t, w);
    } else {
      DrawText(dc, WideText(kReplyNow), replyHover_ ? style_.hoverFont : style_.linkFont, replyRect_, link, DT_SINGLELINE,
               t);
    }
  }

  // An opened row shows the wrapped text and Show Less; otherwise the row shows one line and Show
  // More, in the nothingMore colour when HasMoreText is false.
  if (opened_) {
    DrawText(dc, text_, style_.textFont, textOpenedRect_, colour::kKeep, DT_WORDBREAK, t);
    DrawText(dc, WideText(kShowLess), moreHover_ ? style_.hoverFont : style_.linkFont, collapseRect_, link, DT_SINGLELINE,
             t);
  } else {
    // One line high: the first line shows, cut with an ellipsis.
    DrawText(dc, text_, style_.textFont, textRect_, colour::kKeep, DT_END_ELLIPSIS, t);
    DrawText(dc, WideText(kShowMore), moreHover_ ? style_.hoverFont : style_.linkFont, moreRect_,
             HasMoreText() ? link : palette.nothingMore, DT_SINGLELINE, t);
  }
}

// The five points return to the first corner, so the outline is closed.
void MessageTableItem::DrawBoxFrame(HDC dc, int y, COLORREF frame) const {
  const int dpi = style_.dpi;
  const int left = textRect_.left;
  const int top = y - Scale(kBoxFrameAbovePx, dpi);
  const int right = dateRect_.right - Scale(kBoxFrameRightGapPx, dpi);
  const int bottom = y + Scale(kBoxFrameBelowPx, dpi);
  SelectObject(dc, GetStockObject(DC_PEN));
  SetDCPenColor(dc, frame);
  const POINT corners[] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}, {left, top}};
  Polyline(dc, corners, 5);
}

void MessageTableItem::DrawReplyBlock(HDC dc, int t, int) {
  const int dpi = style_.dpi;
  const auto S = [dpi](int value) { return Scale(value, dpi); };
  const int base = BaseHeight();
  const int y = t + base;
  const Palette palette = CurrentPalette();

  // Unanswered option choices are shown as chips with the box hidden; `swapOptionsRect_` is
  // rebuilt on each draw, so Rects reports the chips as last drawn.
  if (HasOptions() && !Answered()) {
    PlaceReplyBox(t, false);
    swapOptionsRect_.clear();
    for (const auto& [option, r] : ChipRects()) {
      DrawText(dc, base::Utf8ToWideLossy(option), style_.linkFont, r, palette.link, DT_SINGLELINE, t);
      DrawStaticOptionsBorder(dc, {r.left, r.top, r.right, r.bottom}, t, dpi);
      swapOptionsRect_[option] = r;
    }
    return;
  }

  // Before sending, the frame takes the rejected colour after a rejection, and the send bitmap,
  // the send button and the input rectangle are placed from the date column.
  if (!sent_) {
    DrawBoxFrame(dc, y, rejected_ ? palette.rejected : palette.separator);
    replyBitmap_.Draw(dc, COLOR_WINDOW, dateRect_.right - S(kSendLeftPx), y + S(kSendTopPx), dpi);
    sendButtonRect_ = SendRect();
    PlaceReplyBox(t, true);
    inputRect_ = {textRect_.left + 1, y - 1, dateRect_.right - S(kBoxFrameRightGapPx), y + S(kBoxFrameBelowPx)};
    return;
  }

  // After sending, the box stays on a filled background, with Reply Sent placed left of the date
  // column.
  DrawBoxFrame(dc, y, palette.separator);
  const int sentWidth = textResponseRect_.right - textResponseRect_.left;
  textResponseRect_ = {dateRect_.left - S(kSentLeftPx), base, dateRect_.left - S(kSentLeftPx) + sentWidth,
                       base + S(kSentHeightPx)};
  PlaceReplyBox(t, true);
  inputRect_ = {textRect_.left + 1, y - 1, dateRect_.right - S(kBoxFrameRightGapPx), y + S(kBoxFrameBelowPx)};
  FillRect(dc, inputRect_, palette.sentBackground);
  DrawText(dc, WideText(kReplySent), style_.linkFont, textResponseRect_, palette.replySent, DT_SINGLELINE,
           t + S(kSentTextDownPx));
}

void MessageTableItem::PlaceReplyBox(int rowTop, bool visible) {
  if (!replyBox_) return;
  const int dpi = style_.dpi;
  if (!visible) {
    ShowWindow(replyBox_.get(), SW_HIDE);
    return;
  }
  // The position is in list-box coordinates: the row's top plus its base height plus the box
  // offset.
  SetWindowPos(replyBox_.get(), nullptr, textRect_.left + Scale(kBoxLeftPx, dpi),
               rowTop + BaseHeight() + Scale(kBoxTopPx, dpi), Scale(kBoxWidthPx, dpi), Scale(kBoxHeightPx, dpi),
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

// The box shows only when the row is visible and ShowsReplyBox agrees.
void MessageTableItem::Moved(const RECT& row, bool visible) { PlaceReplyBox(row.top, visible && ShowsReplyBox()); }

bool MessageTableItem::SetReplyBoxText(std::string_view text) {
  // Returns false when there is no box yet or the text could not be set.
  return replyBox_ && SetWindowText(replyBox_.get(), text).has_value();
}

void MessageTableItem::MakeReadOnly() {
  if (replyBox_) SendMessageW(replyBox_.get(), EM_SETREADONLY, TRUE, 0);
  table_.Invalidate();
}

// The caller supplies the row's index in the table.
void MessageTableItem::Resize(int index) { table_.SetRowHeight(index, ListHeight()); }

std::wstring MessageTableItem::SpokenDetail() const { return DateString(date_, CalendarOf(style_)); }

MessageTableItem::State MessageTableItem::Snapshot() const {
  return {opened_, replying_, sent_, rejected_, moreHover_, replyHover_, replyText_, ListHeight()};
}

MessageTableItem::Geometry MessageTableItem::Rects() const {
  return {moreRect_, collapseRect_, replyRect_, sendButtonRect_, dateRect_, textRect_, textOpenedRect_,
          swapOptionsRect_};
}

}  // namespace brivel::tray::ui
