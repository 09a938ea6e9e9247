// The message popup under Wine on a display, driven by window messages:
// answers by chip and by typing, the read mark, "more", long text, where
// it goes, and what it does when called from the wrong thread or when the
// popover queue is full.
#include "brivel-tray/ui/messagewindow/message_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "brivel-tray/ui/common/accessible_test_support.h"
#include "brivel-tray/ui/common/fonts.h"
#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/taskbar.h"
#include "brivel-tray/ui/common/text.h"
#include "brivel-tray/ui/messagewindow/popup_geometry.h"
#include "brivel-tray/ui/messagewindow/popup_test_support.h"
#include "common/base/utf.h"
#include "common/sys/com.h"

namespace brivel::tray::ui {
namespace {

using testing::Center;
using testing::Click;
using testing::ClientSize;
using testing::Drain;
using testing::PopoverAnswers;
using testing::FocusOn;
using testing::Key;
using testing::ShiftTab;
using testing::PumpUntil;
using testing::WindowRect;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

MessageParams Reply(std::string id, std::string text) {
  return {.Action = MessageType::MessageTypeReply, .MessageID = std::move(id), .ReplyText = std::move(text)};
}

const MessageBoxRequest kChipMessage{.Icon = "message",
                                     .Title = "IT department",
                                     .Text = "Will you join the security training on Friday afternoon? It takes "
                                             "about an hour and counts for this year's compliance.",
                                     .RequiresReply = true,
                                     .ReplyOptions = {"Yes", "No", "Not this week"},
                                     .MessageID = "m-chips"};
const MessageBoxRequest kTypedMessage{.Icon = "task",
                                      .Title = "Help desk",
                                      .Text = "Did the printer work again after the update?",
                                      .RequiresReply = true,
                                      .MessageID = "m-typed"};

std::string Text(HWND window) {
  wchar_t buffer[256] = {};
  GetWindowTextW(window, buffer, 256);
  return base::WideToUtf8Lossy(buffer);
}

class MessageWindowTest : public ::testing::Test {
 protected:
  void Open(int dpi = 96) {
    auto instance = GetInstance();
    ASSERT_TRUE(instance.has_value());
    popup_.OverrideDpi(dpi);
    auto created = popup_.Create(*instance, resources_, fonts_, queue_.Sink());
    ASSERT_TRUE(created.has_value()) << created.error().Text();
  }
  void Show(const MessageBoxRequest& request) { testing::ShowPopup(popup_, request); }
  HWND Handle() const { return popup_.Handle(); }
  int Height() const { return ClientSize(Handle()).cy; }

  Resources resources_ = testing::ShippedResources();
  SystemFonts fonts_;
  PopoverAnswers queue_{kPopoverQueueCapacity};
  MessageWindow popup_;
};

TEST_F(MessageWindowTest, AChipAnswersOnceAndTheCloseBoxSendsTheReadMark) {
  Open();
  Show(kChipMessage);
  const PopupView& view = popup_.View();
  const auto& reply = popup_.Reply();
  EXPECT_EQ(WindowRect(Handle()).right - WindowRect(Handle()).left, 350);
  EXPECT_TRUE(view.IsClosable);
  ASSERT_FALSE(IsRectEmpty(&reply.replyRect));
  // "Reply" lies inside the popup, under the text.
  EXPECT_LT(reply.replyRect.bottom, Height());
  EXPECT_GT(reply.replyRect.top, view.textRect.bottom);
  EXPECT_TRUE(view.chipFrames.empty());

  Click(Handle(), reply.replyRect);
  ASSERT_EQ(view.chipFrames.size(), 3u);
  EXPECT_EQ(Height(), view.BaseHeight() + view.chips.height);
  EXPECT_TRUE(IsRectEmpty(&reply.replyRect));
  EXPECT_TRUE(IsRectEmpty(&reply.sendButtonRect));  // the answer is a chip
  for (const auto& [text, frame] : view.chipFrames) {
    EXPECT_GT(frame.top, view.textRect.bottom) << text;
    EXPECT_LT(frame.bottom, Height()) << text;
  }
  EXPECT_THAT(Drain(queue_), IsEmpty());

  const RECT no = view.chipFrames.at("No");
  const RECT later = view.chipFrames.at("Not this week");
  Click(Handle(), no);
  EXPECT_THAT(Drain(queue_), ElementsAre(Reply("m-chips", "No")));
  // The answer stays on show, read-only, and the popup stays up.
  EXPECT_TRUE(popup_.Showing());
  EXPECT_TRUE(reply.isSend);
  EXPECT_EQ(Text(popup_.ReplyBox()), "No");
  EXPECT_TRUE(GetWindowLongW(popup_.ReplyBox(), GWL_STYLE) & ES_READONLY);
  EXPECT_EQ(Height(), view.BaseHeight() + Scale(kReplyBoxBlockPx, 96));
  Click(Handle(), later);
  EXPECT_THAT(Drain(queue_), IsEmpty());

  // The close box shows its frame under the mouse only.
  SendMessageW(Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(Center(view.closeRect).x, Center(view.closeRect).y));
  EXPECT_TRUE(view.closeHover);
  SendMessageW(Handle(), WM_MOUSELEAVE, 0, 0);
  EXPECT_FALSE(view.closeHover);

  const RECT close = view.closeRect;
  Click(Handle(), close);
  EXPECT_THAT(Drain(queue_), ElementsAre(Reply("m-chips", "_READ_")));
  EXPECT_FALSE(popup_.Showing());
  // A click that arrives after the popup is gone answers nothing.
  Click(Handle(), close);
  EXPECT_THAT(Drain(queue_), IsEmpty());
}

TEST_F(MessageWindowTest, ATypedReplyIsSentOnlyWhenItSaysSomething) {
  Open();
  Show(kTypedMessage);
  const auto& reply = popup_.Reply();
  HWND box = popup_.ReplyBox();
  Click(Handle(), reply.replyRect);
  EXPECT_EQ(Height(), popup_.View().BaseHeight() + 43);
  EXPECT_EQ(Text(box), "Send a quick reply...");
  RECT boxRect{};
  GetWindowRect(box, &boxRect);
  EXPECT_EQ(boxRect.right - boxRect.left, 240);
  EXPECT_EQ(boxRect.bottom - boxRect.top, 21);
  ASSERT_FALSE(IsRectEmpty(&reply.sendButtonRect));
  const RECT send = reply.sendButtonRect;

  // The untouched placeholder and white space are refused with a red frame.
  Click(Handle(), send);
  EXPECT_TRUE(reply.replyRejected);
  SetFocus(box);
  EXPECT_EQ(Text(box), "");
  EXPECT_TRUE(reply.isFocused);
  for (const char* refused : {"   \t ", "\xC2\xA0\xE3\x80\x80 ", "Send a quick reply..."}) {
    ASSERT_TRUE(SetWindowText(box, refused).has_value());
    Click(Handle(), send);
    EXPECT_TRUE(reply.replyRejected) << refused;
  }
  EXPECT_THAT(Drain(queue_), IsEmpty());
  // The placeholder is cleared once only: what the user typed stays.
  ASSERT_TRUE(SetWindowText(box, "Yes, it prints").has_value());
  SetFocus(Handle());
  SetFocus(box);
  EXPECT_EQ(Text(box), "Yes, it prints");

  Click(Handle(), send);
  EXPECT_THAT(Drain(queue_), ElementsAre(Reply("m-typed", "Yes, it prints")));
  EXPECT_FALSE(reply.replyRejected);
  EXPECT_TRUE(GetWindowLongW(box, GWL_STYLE) & ES_READONLY);
  EXPECT_TRUE(IsRectEmpty(&reply.sendButtonRect));
  Click(Handle(), send);
  EXPECT_THAT(Drain(queue_), IsEmpty());
  EXPECT_TRUE(popup_.Showing());
}

TEST_F(MessageWindowTest, MoreOpensTheWholeFittedText) {
  Open();
  // A token that neither spaces nor slashes break.
  std::string token;
  for (int i = 0; i < 40; ++i) token += "Zq8xVb" + std::to_string(i);
  MessageBoxRequest request = kTypedMessage;
  request.Text = "Please enter this licence key before Monday: " + token + " and confirm.";
  Show(request);
  const PopupView& view = popup_.View();
  ASSERT_TRUE(view.MoreShown());
  const int closedHeight = Height();
  EXPECT_GE(view.moreRect.left, view.textRect.right);

  Click(Handle(), view.moreRect);
  EXPECT_TRUE(view.isOpened);
  EXPECT_FALSE(view.MoreShown());
  EXPECT_GT(Height(), closedHeight);
  // "Reply" moved under the whole text, and the popup holds it.
  EXPECT_GT(popup_.Reply().replyRect.top, view.textOpenedRect.bottom);
  EXPECT_EQ(Height(), view.openedHeight + 10);

  // The token was cut into lines that each fit the text's width.
  const int width = view.textRect.right - view.textRect.left;
  auto font = CreateFont(14, kFontFace, false, false, resources_, fonts_);
  ASSERT_TRUE(font.has_value());
  WindowDc screen = GetWindowDc(nullptr);
  Selection selected = Select(screen.get(), font->get());
  std::wstring fitted = view.fittedText;
  EXPECT_GT(std::count(fitted.begin(), fitted.end(), L'\n'), 5);
  std::size_t start = 0;
  while (start < fitted.size()) {
    const std::size_t end = std::min(fitted.find(L'\n', start), fitted.size());
    RECT line{0, 0, width - 1, 0};
    ASSERT_TRUE(CalcRect(std::wstring_view(fitted).substr(start, end - start), screen.get(), line, true));
    EXPECT_LT(line.right - line.left, width);
    start = end + 1;
  }
  std::erase(fitted, L'\n');
  EXPECT_EQ(base::WideToUtf8Lossy(fitted), request.Text);

  // Replying under an opened text puts the box under it.
  Click(Handle(), popup_.Reply().replyRect);
  EXPECT_EQ(Height(), view.openedHeight + 43);
  RECT box{};
  GetWindowRect(popup_.ReplyBox(), &box);
  MapWindowPoints(nullptr, Handle(), reinterpret_cast<POINT*>(&box), 2);
  EXPECT_GT(box.top, view.textOpenedRect.bottom);
}

TEST_F(MessageWindowTest, APopupNeverGrowsPastItsWorkAreaAndItsLongTextScrolls) {
  sys::ComApartment com;  // pictures, and the screen reader's view
  Open();
  const auto inWorkArea = [this](const char* state) {
    const RECT window = WindowRect(Handle());
    EXPECT_GE(window.top, testing::WorkArea(Handle()).top) << state;
    EXPECT_LE(window.bottom, testing::WorkArea(Handle()).bottom) << state;
  };
  // One line of title, for the measure of a line.
  Show(kChipMessage);
  const int titleLine = popup_.View().titleRect.bottom - popup_.View().titleRect.top;

  // A title of 5,000 characters without a blank, and 300 lines of text.
  const MessageBoxRequest request = testing::TallRequest(kChipMessage, 5000);
  Show(request);
  const PopupView& view = popup_.View();
  const auto& reply = popup_.Reply();
  EXPECT_TRUE(view.fittedTitle.ends_with(L"\u2026"));
  EXPECT_LE(view.titleRect.bottom - view.titleRect.top, kTitleMaxLines * titleLine);
  EXPECT_GT(view.titleRect.bottom - view.titleRect.top, (kTitleMaxLines - 1) * titleLine);
  inWorkArea("closed");
  EXPECT_LT(reply.replyRect.bottom, Height());
  testing::Screenshot(Handle(), "message-popup-long-title");

  // Opened, the text shows as far as the screen allows and scrolls; what
  // is under it stays in the popup.
  Click(Handle(), view.moreRect);
  ASSERT_TRUE(view.isOpened);
  ASSERT_TRUE(view.TextScrolls());
  inWorkArea("opened");
  EXPECT_EQ(Height(), view.openedHeight + 10);
  EXPECT_GT(reply.replyRect.top, view.textOpenedRect.bottom);
  EXPECT_LT(reply.replyRect.bottom, Height());
  HWND bar = FindWindowExW(Handle(), nullptr, L"ScrollBar", nullptr);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(IsWindowVisible(bar));
  RECT barRect = WindowRect(bar);
  MapWindowPoints(nullptr, Handle(), reinterpret_cast<POINT*>(&barRect), 2);
  EXPECT_GE(barRect.left, view.textOpenedRect.right) << "beside the text, not over it";
  EXPECT_EQ(barRect.top, view.textOpenedRect.top);

  // The wheel, the keys and the scroll bar scroll it, never past its ends.
  const int line = view.textRect.bottom - view.textRect.top;
  SendMessageW(Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
  EXPECT_GE(view.textScroll, line);
  Key(Handle(), VK_END);
  EXPECT_EQ(view.textScroll, view.TextScrollMax());
  Key(Handle(), VK_DOWN);
  EXPECT_EQ(view.textScroll, view.TextScrollMax());
  testing::Screenshot(Handle(), "message-popup-long-text-end");
  Key(Handle(), VK_HOME);
  EXPECT_EQ(view.textScroll, 0);
  SendMessageW(Handle(), WM_VSCROLL, MAKEWPARAM(SB_PAGEDOWN, 0), reinterpret_cast<LPARAM>(bar));
  EXPECT_GT(view.textScroll, line);
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), view.textScroll);

  // Reply and its chips stay within reach, as does the close box.
  Click(Handle(), reply.replyRect);
  inWorkArea("replying");
  ASSERT_EQ(view.chipFrames.size(), 3u);
  for (const auto& [text, frame] : view.chipFrames) EXPECT_LT(frame.bottom, Height()) << text;

  // A screen reader reads the whole title and the whole text.
  const std::vector<testing::ReadPart> parts = testing::ReadParts(Handle());
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts[0].name, base::Utf8ToWideLossy(request.Title));
  EXPECT_EQ(parts[0].value, base::Utf8ToWideLossy(request.Text));
  Click(Handle(), view.closeRect);
  EXPECT_THAT(Drain(queue_), ElementsAre(Reply("m-chips", "_READ_")));

  // The next popup starts at the top of its text, without the scroll bar.
  Show(kChipMessage);
  EXPECT_EQ(popup_.View().textScroll, 0);
  EXPECT_FALSE(IsWindowVisible(bar));
}

TEST_F(MessageWindowTest, AShortTextHasNoMoreAndEveryMessageStartsClosed) {
  Open();
  MessageBoxRequest request = kTypedMessage;
  request.Text = "The printer is back.";
  Show(request);
  EXPECT_FALSE(popup_.View().MoreShown());
  const int height = Height();
  Click(Handle(), popup_.View().moreRect);
  EXPECT_FALSE(popup_.View().isOpened);
  EXPECT_EQ(Height(), height);

  // Hidden by the core with a reply half typed: the next popup starts over.
  Click(Handle(), popup_.Reply().replyRect);
  SetFocus(popup_.ReplyBox());
  ASSERT_TRUE(SetWindowText(popup_.ReplyBox(), "half a rep").has_value());
  popup_.Hide();
  EXPECT_FALSE(popup_.Showing());
  EXPECT_THAT(Drain(queue_), IsEmpty());
  Show(kChipMessage);
  EXPECT_FALSE(popup_.Reply().isReply);
  EXPECT_FALSE(IsRectEmpty(&popup_.Reply().replyRect));
  EXPECT_EQ(Text(popup_.ReplyBox()), "");
  EXPECT_EQ(ClientSize(popup_.ReplyBox()).cx, 0);
  EXPECT_EQ(popup_.View().MessageId, "m-chips");
}

TEST_F(MessageWindowTest, AnIconKeyWithoutABitmapShowsTheMessageBitmap) {
  Open();
  struct Case {
    const char* icon;
    const char* shown;
  } cases[] = {{"task", "task"},       {"task_failed", "task_failed"}, {"message", "message"},
               {"reply", "reply"},     {"warning", "message"},         {"", "message"},
               {"no such key", "message"}};
  for (const Case& c : cases) {
    MessageBoxRequest request = kTypedMessage;
    request.Icon = c.icon;
    Show(request);
    EXPECT_EQ(popup_.View().bitmapKey, c.shown) << c.icon;
    ASSERT_NE(popup_.View().bitmap, nullptr);
    EXPECT_TRUE(popup_.View().bitmap->Loaded());
  }
}

TEST_F(MessageWindowTest, ItSitsInTheCornerBesideTheTaskbar) {
  Open();
  Show(kChipMessage);
  const RECT window = WindowRect(Handle());
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(Handle(), MONITOR_DEFAULTTOPRIMARY), &monitor));
  const RECT& work = monitor.rcWork;
  EXPECT_GE(window.left, work.left);
  EXPECT_GE(window.top, work.top);
  EXPECT_LE(window.right, work.right);
  EXPECT_LE(window.bottom, work.bottom);
  const auto taskbar = GetTaskBarPos();
  if (!taskbar || taskbar->edge == 3) {
    EXPECT_EQ(window.right, work.right - 10);
  }
  if (!taskbar) {
    EXPECT_EQ(window.bottom, work.bottom - 10);
  }

  // The resize request, a private message, sizes it again for its state.
  SetWindowPos(Handle(), nullptr, 0, 0, 1, 1, SWP_NOZORDER | SWP_NOACTIVATE);
  static_assert(kResizeRequestMessage >= WM_APP);
  SendMessageW(Handle(), kResizeRequestMessage, 0, 0);
  const RECT again = WindowRect(Handle());
  EXPECT_EQ(again.right - again.left, window.right - window.left);
  EXPECT_EQ(again.bottom - again.top, window.bottom - window.top);
}

TEST_F(MessageWindowTest, AltF4SendsTheReadMarkOnce) {
  Open();
  Show(kTypedMessage);
  SendMessageW(Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(popup_.Showing());
  SendMessageW(Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_THAT(Drain(queue_), ElementsAre(Reply("m-typed", "_READ_")));
}

TEST_F(MessageWindowTest, OtherThreadsCannotShowAndTheirHideIsPosted) {
  Open();
  std::thread([&] {
    auto shown = popup_.Show(kTypedMessage);
    ASSERT_FALSE(shown.has_value());
    EXPECT_EQ(shown.error().Text(), "a popup is shown from its window thread only");
  }).join();
  EXPECT_FALSE(popup_.Showing());
  Show(kTypedMessage);
  std::thread([&] { popup_.Hide(); }).join();
  EXPECT_TRUE(popup_.Showing());
  EXPECT_TRUE(PumpUntil([&] { return !popup_.Showing(); }));
}

TEST_F(MessageWindowTest, AFullQueueNeitherBlocksNorLosesTheAnswer) {
  Open();
  Show(kChipMessage);
  for (std::size_t i = 0; i < kPopoverQueueCapacity; ++i) ASSERT_TRUE(queue_->TrySend(Reply("filler", "x")));
  Click(Handle(), popup_.Reply().replyRect);
  Click(Handle(), popup_.View().chipFrames.at("Yes"));
  Click(Handle(), popup_.View().closeRect);
  EXPECT_FALSE(popup_.Showing());
  EXPECT_EQ(Drain(queue_).size(), kPopoverQueueCapacity);
  // Both answers follow, in order, once there is room.
  std::vector<MessageParams> later;
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& p : Drain(queue_)) later.push_back(std::move(p));
    return later.size() >= 2;
  }));
  EXPECT_THAT(later, ElementsAre(Reply("m-chips", "Yes"), Reply("m-chips", "_READ_")));
}

// A whole answer by keyboard alone: "more", "Reply", a chip, and Esc for
// the read mark; Tab wraps and Shift+Tab goes back.
TEST_F(MessageWindowTest, TheKeyboardAnswersAndEscSendsTheReadMark) {
  sys::ComApartment com;
  Open();
  Show(kChipMessage);
  HWND window = Handle();
  EXPECT_FALSE(popup_.FocusedPart().has_value());  // no mark for mouse users
  Key(window, VK_TAB);
  EXPECT_TRUE(FocusOn(popup_, popup_.View().moreRect));
  testing::Screenshot(window, "message-popup-keyboard-more");
  Key(window, VK_RETURN);
  ASSERT_TRUE(popup_.View().isOpened);
  EXPECT_TRUE(FocusOn(popup_, popup_.Reply().replyRect));
  Key(window, VK_TAB);
  EXPECT_TRUE(FocusOn(popup_, popup_.View().closeRect));
  Key(window, VK_TAB);
  EXPECT_TRUE(FocusOn(popup_, popup_.Reply().replyRect));
  ShiftTab(window);
  EXPECT_TRUE(FocusOn(popup_, popup_.View().closeRect));
  ShiftTab(window);
  Key(window, VK_SPACE);
  ASSERT_TRUE(popup_.Reply().isReply);
  EXPECT_TRUE(FocusOn(popup_, popup_.View().chipFrames.at("Yes")));
  Key(window, VK_TAB);
  EXPECT_TRUE(FocusOn(popup_, popup_.View().chipFrames.at("No")));
  testing::Screenshot(window, "message-popup-keyboard-chip");
  EXPECT_THAT(Drain(queue_), IsEmpty());
  Key(window, VK_RETURN);
  EXPECT_THAT(Drain(queue_), ElementsAre(Reply("m-chips", "No")));
  Key(window, VK_ESCAPE);
  EXPECT_FALSE(popup_.Showing());
  EXPECT_THAT(Drain(queue_), ElementsAre(Reply("m-chips", "_READ_")));

  // The next message starts without a mark.
  Show(kTypedMessage);
  EXPECT_FALSE(popup_.FocusedPart().has_value());
  ShiftTab(window);
  EXPECT_TRUE(FocusOn(popup_, popup_.View().closeRect));
  Key(window, VK_ESCAPE);
  EXPECT_THAT(Drain(queue_), ElementsAre(Reply("m-typed", "_READ_")));
}

// What a screen reader reads of the popup, and answers given through it:
// the title with the whole text, "more", "Reply" and the close box, then
// the chips; the part with the keyboard says so.
TEST_F(MessageWindowTest, AScreenReaderReadsThePartsAndAnswersThroughThem) {
  const sys::ComApartment com;
  Open();
  Show(kChipMessage);
  HWND window = Handle();
  const auto names = [&] {
    std::vector<std::pair<std::wstring, long>> out;
    for (const testing::ReadPart& part : testing::ReadParts(window)) out.emplace_back(part.name, part.role);
    return out;
  };
  EXPECT_THAT(names(), ElementsAre(std::pair{std::wstring(L"IT department"), ROLE_SYSTEM_STATICTEXT},
                                   std::pair{std::wstring(L"more"), ROLE_SYSTEM_LINK},
                                   std::pair{std::wstring(L"Reply"), ROLE_SYSTEM_LINK},
                                   std::pair{std::wstring(L"Close"), ROLE_SYSTEM_PUSHBUTTON}));
  EXPECT_EQ(testing::ReadParts(window)[0].value, base::Utf8ToWideLossy(kChipMessage.Text));

  ASSERT_EQ(testing::ActOnPart(window, 3), S_OK);  // "Reply"
  EXPECT_THAT(names(), ElementsAre(std::pair{std::wstring(L"IT department"), ROLE_SYSTEM_STATICTEXT},
                                   std::pair{std::wstring(L"more"), ROLE_SYSTEM_LINK},
                                   std::pair{std::wstring(L"Yes"), ROLE_SYSTEM_PUSHBUTTON},
                                   std::pair{std::wstring(L"No"), ROLE_SYSTEM_PUSHBUTTON},
                                   std::pair{std::wstring(L"Not this week"), ROLE_SYSTEM_PUSHBUTTON},
                                   std::pair{std::wstring(L"Close"), ROLE_SYSTEM_PUSHBUTTON}));
  // Tab's mark is the part a screen reader calls focused.
  SetFocus(window);
  Key(window, VK_TAB);
  Key(window, VK_TAB);
  EXPECT_TRUE(testing::ReadParts(window)[2].state & STATE_SYSTEM_FOCUSED);
  ASSERT_EQ(testing::ActOnPart(window, 4), S_OK);  // "No"
  EXPECT_THAT(Drain(queue_), ElementsAre(Reply("m-chips", "No")));
  // The answer shows in the read-only box.
  const testing::ReadPart box = testing::ReadParts(window).back();
  EXPECT_EQ(box.name, L"Reply Sent");
  EXPECT_EQ(box.value, L"No");
  EXPECT_TRUE(box.state & STATE_SYSTEM_READONLY);

  ASSERT_EQ(testing::ActOnPart(window, 3), S_OK);  // "Close", once the chips went
  EXPECT_FALSE(popup_.Showing());
  EXPECT_THAT(Drain(queue_), ElementsAre(Reply("m-chips", "_READ_")));
  EXPECT_THAT(testing::ReadParts(window), IsEmpty());
}

// A typed answer by keyboard alone: "Reply" puts the keyboard into the box,
// Enter there refuses a blank answer and sends a typed one, Tab goes on to
// the send button, Esc in the box sends the read mark.
TEST_F(MessageWindowTest, ATypedReplyByKeyboard) {
  Open();
  Show(kTypedMessage);
  HWND window = Handle();
  HWND box = popup_.ReplyBox();
  Key(window, VK_TAB);
  ASSERT_TRUE(FocusOn(popup_, popup_.Reply().replyRect));
  Key(window, VK_RETURN);
  ASSERT_TRUE(popup_.Reply().isReply);
  EXPECT_EQ(GetFocus(), box);
  EXPECT_FALSE(popup_.FocusedPart().has_value());
  Key(box, VK_RETURN);
  EXPECT_TRUE(popup_.Reply().replyRejected);
  Key(box, VK_TAB);
  EXPECT_EQ(GetFocus(), window);
  EXPECT_TRUE(FocusOn(popup_, popup_.Reply().sendButtonRect));
  SetFocus(box);
  for (wchar_t c : std::wstring(L"It prints")) SendMessageW(box, WM_CHAR, c, 0);
  Key(box, VK_RETURN);
  EXPECT_TRUE(popup_.Reply().isSend);
  EXPECT_THAT(Drain(queue_), ElementsAre(Reply("m-typed", "It prints")));
  Key(window, VK_ESCAPE);
  EXPECT_THAT(Drain(queue_), ElementsAre(Reply("m-typed", "_READ_")));

  Show(kTypedMessage);
  Key(window, VK_TAB);
  Key(window, VK_SPACE);
  ASSERT_EQ(GetFocus(), box);
  Key(box, VK_ESCAPE);
  EXPECT_FALSE(popup_.Showing());
  EXPECT_THAT(Drain(queue_), ElementsAre(Reply("m-typed", "_READ_")));
}

TEST(MessageWindowLayoutTest, ScalesWithTheDpi) {
  auto instance = GetInstance();
  ASSERT_TRUE(instance.has_value());
  SystemFonts fonts;
  const Resources resources = testing::ShippedResources();
  for (int dpi : {96, 192}) {
    PopoverAnswers answers{4};
    MessageWindow popup;
    popup.OverrideDpi(dpi);
    ASSERT_TRUE(popup.Create(*instance, resources, fonts, answers.Sink()).has_value());
    ASSERT_TRUE(popup.Show(kTypedMessage).has_value());
    const RECT window = WindowRect(popup.Handle());
    EXPECT_EQ(window.right - window.left, Scale(350, dpi));
    const PopupView& view = popup.View();
    EXPECT_EQ(view.closeRect.bottom - view.closeRect.top, Scale(13, dpi));
    EXPECT_EQ(view.titleRect.left, Scale(40 + 25, dpi));  // the bitmap is 40 pixels wide at 96 DPI
    Click(popup.Handle(), popup.Reply().replyRect);
    EXPECT_EQ(ClientSize(popup.Handle()).cy, view.BaseHeight() + Scale(43, dpi));
    EXPECT_EQ(ClientSize(popup.ReplyBox()).cx, Scale(240, dpi));
  }
}

COLORREF PixelAt(HWND window, int x, int y) {
  UpdateWindow(window);
  WindowDc dc = GetWindowDc(window);
  return GetPixel(dc.get(), x, y);
}

// Every part drawn in the theme's colours: the background, the popup's
// edge, the close box, the chips' frames, the refused reply box's frame
// and the answered box; and back to our own when the setting goes off.
TEST(MessageWindowHighContrastTest, DrawsWithTheSystemColours) {
  sys::ComApartment com;
  testing::ForcedHighContrast forced;
  auto instance = GetInstance();
  ASSERT_TRUE(instance.has_value());
  SystemFonts fonts;
  const Resources resources = testing::ShippedResources();
  PopoverAnswers answers{16};
  MessageWindow popup;
  ASSERT_TRUE(popup.Create(*instance, resources, fonts, answers.Sink()).has_value());
  HWND window = popup.Handle();
  const COLORREF background = testing::kThemeWindow;
  const COLORREF text = testing::kThemeText;
  const COLORREF link = testing::kThemeLink;

  testing::ShowPopup(popup, kChipMessage);
  testing::PumpFor(std::chrono::milliseconds(100));
  const SIZE client = ClientSize(window);
  EXPECT_EQ(PixelAt(window, 0, client.cy / 2), text);  // the edge
  EXPECT_EQ(PixelAt(window, 3, client.cy - 3), background);
  const RECT close = popup.View().closeRect;
  EXPECT_EQ(PixelAt(window, (close.left + close.right) / 2, (close.top + close.bottom) / 2), text);
  testing::Screenshot(window, "high-contrast-message-popup-closed");

  Click(window, popup.Reply().replyRect);
  const RECT chip = popup.View().chipFrames.at("Yes");
  EXPECT_EQ(PixelAt(window, chip.left, (chip.top + chip.bottom) / 2), link);
  EXPECT_EQ(PixelAt(window, chip.left + 1, chip.top + 1), background);
  testing::Screenshot(window, "high-contrast-message-popup-chips");

  testing::ShowPopup(popup, kTypedMessage);
  Click(window, popup.Reply().replyRect);
  Click(window, popup.Reply().sendButtonRect);  // refused: nothing typed
  const int frameLeft = 13;  // the reply box's frame at 96 DPI
  EXPECT_EQ(PixelAt(window, frameLeft, popup.Reply().boxTop), testing::kThemeHighlight);
  testing::Screenshot(window, "high-contrast-message-popup-reply-refused");
  ASSERT_TRUE(SetWindowText(popup.ReplyBox(), "Yes, it prints again").has_value());
  Click(window, popup.Reply().sendButtonRect);
  testing::PumpFor(std::chrono::milliseconds(100));
  const RECT input = popup.Reply().inputRect;
  EXPECT_EQ(PixelAt(window, input.right - 2, input.bottom - 2), background);
  testing::Screenshot(window, "high-contrast-message-popup-reply-sent");

  // Turned off, the popup follows at the setting's broadcast, without
  // being shown again.
  OverrideHighContrast(std::nullopt);
  SendMessageW(window, WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
  testing::PumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(PixelAt(window, 0, ClientSize(window).cy / 2), colour::kWhite);
  EXPECT_EQ(PixelAt(window, input.right - 2, input.bottom - 2), colour::kSentBackground);
}

// Each state at 96 and 192 DPI, for people to look at.
TEST(MessageWindowScreenshotTest, EveryState) {
  sys::ComApartment com;
  auto instance = GetInstance();
  ASSERT_TRUE(instance.has_value());
  SystemFonts fonts;
  const Resources resources = testing::ShippedResources();
  for (int dpi : {96, 192}) {
    const std::string suffix = "-" + std::to_string(dpi) + "dpi";
    PopoverAnswers answers{16};
    MessageWindow popup;
    popup.OverrideDpi(dpi);
    ASSERT_TRUE(popup.Create(*instance, resources, fonts, answers.Sink()).has_value());
    HWND window = popup.Handle();

    ASSERT_TRUE(popup.Show(kChipMessage).has_value());
    testing::Screenshot(window, "message-popup-closed" + suffix);
    Click(window, popup.View().moreRect);
    testing::Screenshot(window, "message-popup-opened" + suffix);
    Click(window, popup.Reply().replyRect);
    testing::Screenshot(window, "message-popup-chips" + suffix);
    Click(window, popup.View().chipFrames.at("Not this week"));
    testing::Screenshot(window, "message-popup-chip-sent" + suffix);

    ASSERT_TRUE(popup.Show(kTypedMessage).has_value());
    Click(window, popup.Reply().replyRect);
    testing::Screenshot(window, "message-popup-reply-box" + suffix);
    const RECT send = popup.Reply().sendButtonRect;
    Click(window, send);
    testing::Screenshot(window, "message-popup-reply-refused" + suffix);
    ASSERT_TRUE(SetWindowText(popup.ReplyBox(), "Yes, it prints again").has_value());
    Click(window, send);
    testing::Screenshot(window, "message-popup-reply-sent" + suffix);
  }
}

}  // namespace
}  // namespace brivel::tray::ui
