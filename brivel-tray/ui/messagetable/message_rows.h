// The rows of the main window's history: group headers, the empty state,
// and messages. A message row shows its bitmap, one line of text (or all of
// it after "Show More"), its date, and for a message that asks for a reply
// "Reply Now", which opens the option chips or a one-line reply box with a
// send button. An answer leaves the row through the style's answer sink
// and turns the row into "Reply Sent"; a message answered before (in a
// popup, or as the service's list says) shows that state from the start.
//
// Layout numbers are given at 96 DPI and scaled by the style's DPI.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "brivel-tray/events/windows.h"
#include "brivel-tray/ui/common/draw.h"
#include "brivel-tray/ui/messagetable/message_table.h"
#include "brivel-tray/ui/messagetable/row_rules.h"

namespace brivel::tray::ui {

// What every row of one list draws with; it outlives the rows.
struct MessageRowStyle {
  HINSTANCE instance = nullptr;
  HFONT headerFont = nullptr;
  HFONT textFont = nullptr;
  HFONT linkFont = nullptr;
  HFONT hoverFont = nullptr;  // a link under the mouse
  COLORREF linkColour = colour::kDim;
  int dpi = kBaseDpi;
  const Calendar* calendar = nullptr;
  // Where answers go; never waits.
  std::function<void(MessageParams)> answer;
};

// The list's bitmaps by their keys.
struct ListBitmaps {
  Bitmap message;       // "message"
  Bitmap empty;         // "empty"
  Bitmap reply;         // "reply": the send button
  Bitmap warning;       // "warning": reboot notices
  Bitmap replyWarning;  // "replyWarning": a reboot notice's send button and answer
  // The first file that fails ends the loading with its error.
  [[nodiscard]] base::Result<void> LoadImages(HINSTANCE instance, const Resources& resources);
};

inline constexpr std::string_view kWarningIcon = "warning";
inline constexpr std::u16string_view kShowMore = u"Show More";
inline constexpr std::u16string_view kShowLess = u"Show Less";
inline constexpr std::u16string_view kReplyNow = u"Reply Now";
inline constexpr std::u16string_view kReplySent = u"Reply Sent";
inline constexpr std::u16string_view kNoNotifications = u"No Notifications Yet";
inline constexpr std::u16string_view kNotificationsShowHere = u"Notifications will show up here.";
// Every header is as high as this text, whatever its own.
inline constexpr std::u16string_view kHeaderSample = u"Last 30 days (10000)";
// Every row's date column is as wide as this instant's date (9 October
// 2021, 21:00 UTC), so that all rows share one column.
inline constexpr std::int64_t kDateSampleMillis = 1633813200000;
// A typed reply is read up to this many UTF-16 units (the last is the
// terminator).
inline constexpr int kReplyBufferUnits = 200;

class MessageTableHeader final : public MessageItem {
 public:
  MessageTableHeader(const MessageRowStyle& style, std::string text, bool showSeparator, COLORREF separatorColour);
  int Measure(int width, int listHeight) override;
  void Draw(HDC dc, const RECT& row) override;
  [[nodiscard]] int GetHeight() const override { return height_; }
  [[nodiscard]] const std::string& Text() const { return text_; }
  [[nodiscard]] std::wstring SpokenText() const override;

 private:
  const MessageRowStyle& style_;
  std::string text_;
  bool showSeparator_;
  COLORREF separatorColour_;
  int height_ = 0;
};

class MessageTableNoMessagesItem final : public MessageItem {
 public:
  MessageTableNoMessagesItem(const MessageRowStyle& style, const Bitmap& icon);
  int Measure(int width, int listHeight) override;
  void Draw(HDC dc, const RECT& row) override;
  [[nodiscard]] int GetHeight() const override { return height_; }
  [[nodiscard]] std::wstring SpokenText() const override;

 private:
  const MessageRowStyle& style_;
  const Bitmap& icon_;
  int bitmapOffsetX_ = 0;
  int bitmapOffsetY_ = 0;
  RECT bigFontTextRect_{};
  RECT smallFontTextRect_{};
  int height_ = 0;
};

class MessageTableItem final : public MessageItem {
 public:
  MessageTableItem(MessageTable& table, const MessageRowStyle& style, const MessageListItem& model,
                   const Bitmap& bitmap, const Bitmap& replyBitmap);
  ~MessageTableItem() override;

  int Measure(int width, int listHeight) override;
  void Draw(HDC dc, const RECT& row) override;
  [[nodiscard]] int GetHeight() const override { return BaseHeight(); }
  void MouseEvent(UINT message, LPARAM lParam, int index, const RECT& row) override;
  [[nodiscard]] bool HasChildWindows() const override { return static_cast<bool>(replyBox_); }
  void Moved(const RECT& row, bool visible) override;
  // The row, then "Show More" or "Show Less", "Reply Now", the chips, the
  // reply box and its send button, as far as the row shows them. Acting on
  // a part does what a click on it does.
  [[nodiscard]] bool TakesFocus() const override { return true; }
  [[nodiscard]] std::vector<FocusPart> KeyParts(int index, const RECT& row) override;
  [[nodiscard]] std::wstring SpokenText() const override { return text_; }
  [[nodiscard]] std::wstring SpokenDetail() const override;

  // What the row shows, for the window's tests.
  struct State {
    bool opened = false;
    bool replying = false;
    bool sent = false;      // answered in this row, or the stored answer shown
    bool rejected = false;  // the last send found nothing to send: red frame
    bool moreHover = false;
    bool replyHover = false;
    std::string replyText;
    int listHeight = 0;  // base height and reply block
  };
  [[nodiscard]] State Snapshot() const;
  // Rectangles relative to the row, as last measured or drawn.
  struct Geometry {
    RECT more, collapse, reply, send, date, text, textOpened;
    std::map<std::string, RECT> chips;
  };
  [[nodiscard]] Geometry Rects() const;
  [[nodiscard]] HWND ReplyBox() const { return replyBox_.get(); }
  [[nodiscard]] const std::string& MessageId() const { return messageId_; }
  // The message was answered elsewhere (a popup) after the row was made:
  // the row shows the answer as if it had been given here. `index` is the
  // row's place in the list.
  void ShowAnswer(const std::string& text, int index);
  [[nodiscard]] bool HasMoreText() const { return textOpenedRect_.bottom != textRect_.bottom; }

 private:
  [[nodiscard]] int BaseHeight() const { return opened_ ? openedHeight_ : height_; }
  [[nodiscard]] bool HasOptions() const { return !replyOptions_.empty(); }
  [[nodiscard]] bool Answered() const { return replySent_ || sent_; }
  // A message that asks for an answer and has one shows it in the read-only
  // box with "Reply Sent" (a reboot notice shows its choice beside its
  // text instead).
  [[nodiscard]] bool AnswerShown() const { return requiresReply_ && replySent_ && !IsWarning(); }
  [[nodiscard]] bool ShowsReplyBox() const { return replying_ && !(HasOptions() && !Answered()); }
  [[nodiscard]] int ListHeight() const;
  [[nodiscard]] bool IsWarning() const { return typeNotification_ == kWarningIcon; }
  [[nodiscard]] bool Hits(const RECT& r, int x, int y, int rowTop) const;

  // The reply box and the chips, made at the first drawing.
  [[nodiscard]] bool InitReply();
  void DrawReplyBlock(HDC dc, int top, int width);
  void DrawBoxFrame(HDC dc, int y, COLORREF colour) const;
  void PlaceReplyBox(int rowTop, bool visible);
  [[nodiscard]] bool SetReplyBoxText(std::string_view text);
  void MakeReadOnly();
  void Resize(int index);

  // The offered chips' texts and rectangles relative to the row, in reading
  // order, and the reply box's frame and send button, as drawn.
  [[nodiscard]] std::vector<std::pair<std::string, RECT>> ChipRects() const;
  [[nodiscard]] RECT InputFrame() const;
  [[nodiscard]] RECT SendRect() const;
  // Answers with the chip `option`, or with what was typed; the mouse and
  // the keyboard both end here.
  void AnswerWith(const std::string& option, int index);
  void SubmitTyped();
  // The keys that the reply box passes on: Enter sends, Tab, Esc and the
  // row keys go to the window that owns the history.
  [[nodiscard]] bool OnReplyBoxKey(HWND box, UINT message, WPARAM key, LPARAM lParam);

  void OnMouseMove(int x, int y, const RECT& row);
  void OnClick(int x, int y, int index, const RECT& row);
  [[nodiscard]] bool ClickChip(int x, int y, int index, const RECT& row);
  [[nodiscard]] bool ClickSend(int x, int y, const RECT& row);
  [[nodiscard]] bool ClickReplyNow(int x, int y, int index, const RECT& row);
  [[nodiscard]] bool ClickMore(int x, int y, int index, const RECT& row);
  [[nodiscard]] bool ClickLess(int x, int y, int index, const RECT& row);

  static LRESULT CALLBACK ReplyBoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                            DWORD_PTR self);
  void ReleaseReplyBox();

  MessageTable& table_;
  const MessageRowStyle& style_;
  UniqueWindow replyBox_;
  const Bitmap& bitmap_;
  const Bitmap& replyBitmap_;
  std::string typeNotification_;
  std::int64_t date_ = 0;
  int replyOptionsHeight_ = 0;
  std::vector<std::string> replyOptions_;
  std::wstring text_;
  std::string replyText_;
  std::string messageId_;
  bool opened_ = false;
  bool replying_ = false;
  bool sent_ = false;
  bool initialised_ = false;
  bool placeholderCleared_ = false;
  bool moreHover_ = false;
  bool replyHover_ = false;
  bool requiresReply_ = false;
  bool replySent_ = false;
  bool rejected_ = false;  // the last send found nothing to send (red frame)
  std::map<std::string, Rect> replyOptionsRect_;
  std::map<std::string, RECT> swapOptionsRect_;
  RECT replyRect_{};
  RECT replyWarningRect_{};
  RECT sendButtonRect_{};
  RECT textResponseRect_{};
  RECT dateRect_{};
  RECT moreRect_{};
  RECT collapseRect_{};
  RECT textRect_{};
  RECT textOpenedRect_{};
  RECT inputRect_{};
  int height_ = 0;
  int openedHeight_ = 0;
};

// The main window's list: the generic table with the history's rows.
class MessageViewTable {
 public:
  explicit MessageViewTable(MessageRowStyle style) : style_(std::move(style)) {}

  [[nodiscard]] base::Result<void> Init(HINSTANCE instance, HWND parent, int x, int y, int width, int height) {
    return table_.Init(instance, parent, 0, x, y, width, height);
  }
  [[nodiscard]] base::Result<void> LoadImages(HINSTANCE instance, const Resources& resources) {
    return bitmaps_.LoadImages(instance, resources);
  }
  // Replaces every row: the headers and messages of `model` (already
  // grouped), or the empty state when it is empty.
  [[nodiscard]] base::Result<void> SetRows(const std::vector<MessageListItem>& model);

  [[nodiscard]] MessageTable& Table() { return table_; }
  [[nodiscard]] const MessageTable& Table() const { return table_; }
  [[nodiscard]] MessageRowStyle& Style() { return style_; }

 private:
  MessageRowStyle style_;
  ListBitmaps bitmaps_;
  MessageTable table_;  // after what its rows refer to
};

}  // namespace brivel::tray::ui
