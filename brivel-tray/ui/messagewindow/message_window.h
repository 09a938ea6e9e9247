// The message popup: a new message in the corner beside the taskbar, with
// its bitmap, title, first line and "more", and for a message that asks for
// an answer a "Reply" link that offers the choices as chips or opens a
// one-line reply box with a send button. The answer goes to the popover
// task once; the close box hides the popup and sends the read mark, which
// also frees the popup slot in the core.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "brivel-tray/ui/common/texts.h"
#include "brivel-tray/ui/messagewindow/popup_window.h"

namespace brivel::tray::ui {

inline constexpr std::string_view kReplyLink = "Reply";
// The popup bitmaps by icon key; any other key shows "message".
inline constexpr std::string_view kPopupBitmaps[][2] = {
    {"task", "task.bmp"}, {"task_failed", "task_failed.bmp"}, {"message", "message.bmp"}, {"reply", "reply.bmp"}};
inline constexpr std::string_view kFallbackBitmapKey = "message";
inline constexpr std::string_view kSendButtonBitmapKey = "reply";

class MessageWindow final : public PopupWindow {
 public:
  // The reply part of the popup, in client pixels.
  struct ReplyState {
    std::string ReplyText;  // the answer given in this popup
    bool isReply = false;   // "Reply" was clicked
    bool isSend = false;    // answered: the box is read-only
    bool isFocused = false;      // the placeholder was cleared once
    bool replyRejected = false;  // the last send found nothing to send: red frame
    bool replyHover = false;
    RECT replyRect{};       // "Reply", while it shows
    RECT inputRect{};       // inside the reply box's frame, while it shows
    RECT sendButtonRect{};  // while a typed answer can be sent
    int boxTop = 0;         // the reply box's line
  };

  // Loads the popup bitmaps (the first failure ends the creation), then
  // creates the hidden popup and its reply box on this thread, which
  // becomes the popup's window thread. `resources` and `fonts` must outlive
  // the popup.
  [[nodiscard]] base::Result<void> Create(HINSTANCE instance, const Resources& resources, FontCatalog& fonts,
                                          AnswerSink answer);
  // Shows a message from the closed, unanswered state. Window thread only;
  // the error is a chip measuring failure (or a call from another thread).
  [[nodiscard]] base::Result<void> Show(const MessageBoxRequest& request);

  [[nodiscard]] const ReplyState& Reply() const { return reply_; }
  [[nodiscard]] HWND ReplyBox() const { return replyBox_; }

 protected:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Paint(HDC dc) override;
  void Relayout() override;
  void OnMouseMove(int x, int y) override;
  void OnClick(int x, int y) override;
  void OnCloseCommand() override;
  [[nodiscard]] int ClientHeight() const override;

 private:
  // Places what depends on the state (the "Reply" link, chips, reply box,
  // send button) and asks for the size that goes with it.
  void Arrange();
  void ArrangeParts();
  void AnswerWithChip(std::string option);
  void SendTypedReply();
  void OpenReply();
  void CloseWithReadMark();
  void OpenText();
  void OnReplyBoxFocus();
  // The keys that a one-line box would only beep at: Enter sends, Esc
  // closes, Tab goes on to the send button.
  static LRESULT CALLBACK ReplyBoxKeys(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR owner);
  void OnReplyBoxKey(WPARAM key);
  // "Reply" while it is offered, the send button while a typed answer can go.
  void AddFocusParts(std::vector<ui::FocusPart>& parts) const override;
  void AddReadParts(std::vector<AccessiblePart>& parts) const override;
  void PaintReplyFrame(HDC dc, COLORREF colour) const;
  void MoveReplyBox(bool shown);

  std::map<std::string, Bitmap, std::less<>> bitmaps_;
  HWND replyBox_ = nullptr;  // a child of the popup, gone with it
  UniqueBrush sentBackground_;
  ReplyState reply_;
  SIZE replyLinkSize_{};
  SIZE replySentSize_{};
};

}  // namespace brivel::tray::ui
