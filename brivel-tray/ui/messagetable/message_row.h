// A message of the history. It shows its bitmap, one line of text (or all
// of it after "Show More"), its date, and for a message that asks for a
// reply "Reply Now", which opens the option chips or a one-line reply box
// with a send button. An answer leaves the row through the style's answer
// sink and turns the row into "Reply Sent"; a message answered before (in a
// popup, or as the service's list says) shows that state from the start.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brivel-tray/events/tray_windows.h"
#include "brivel-tray/ui/common/bitmap.h"
#include "brivel-tray/ui/common/gdi.h"
#include "brivel-tray/ui/common/layout.h"
#include "brivel-tray/ui/messagetable/message_table.h"
#include "brivel-tray/ui/messagetable/row_style.h"

namespace brivel::tray::ui {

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

}  // namespace brivel::tray::ui
