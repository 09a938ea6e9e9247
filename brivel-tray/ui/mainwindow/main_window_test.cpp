// The main window under Wine on a display, driven with window messages:
// header, hover, placement, the history with its groups and rows, replies
// reaching the popover queue, scrolling, the menu (also rebuilt while it is
// open), the icon, hidden mode, the hosted popups, and the end from another
// thread. The clock and the time zone are fixed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <tuple>

#include "brivel-tray/ui/common/accessible_test_support.h"
#include "brivel-tray/ui/common/test_support.h"
#include "brivel-tray/ui/common/wic.h"
#include "brivel-tray/ui/mainwindow/main_window.h"
#include "common/base/test_support.h"
#include "common/base/utf.h"
#include "common/sys/com.h"

namespace brivel::tray::ui {
namespace {

using testing::PumpUntil;
using testing::ShippedResources;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr int kZoneOffset = 3600;  // the test's time zone, one hour east of UTC

std::int64_t LocalMillis(int year, int month, int day, int hour, int minute) {
  return ((base::DaysFromCivil(year, month, day) * 86400) + hour * 3600 + minute * 60 - kZoneOffset) * 1000;
}

const std::string kLongText =
    "Your computer will restart tonight at 22:00 to finish installing this month's security updates. Please save "
    "your work before you leave and keep the computer switched on; the restart takes about fifteen minutes.";

MessageListItem Message(std::string id, std::string text, std::int64_t date, bool requiresReply = false,
                        std::vector<std::string> options = {}) {
  MessageListItem item;
  item.ID = std::move(id);
  item.Text = std::move(text);
  item.Date = date;
  item.Icon = "message";
  item.RequiresReply = requiresReply;
  item.ReplyOptions = std::move(options);
  return item;
}

Rect R(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
bool Empty(RECT r) { return IsRectEmpty(&r) != FALSE; }

// What reached the shell.
class ShellLog {
 public:
  ShellNotify Notify() {
    return [this](DWORD action, const NOTIFYICONDATAW&) {
      std::lock_guard lock(mu_);
      actions_.push_back(action);
      return true;
    };
  }
  std::vector<DWORD> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(actions_, {});
  }

 private:
  std::mutex mu_;  // guards actions_
  std::vector<DWORD> actions_;
};

// The popups as the main window sees them.
class FakePopups final : public PopupHost {
 public:
  base::Result<void> ShowMessageWindow(const MessageBoxRequest& request) override {
    shown.push_back("message:" + request.MessageID);
    return {};
  }
  base::Result<void> ShowRebootWindow(const MessageBoxRequest& request) override {
    shown.push_back("reboot:" + request.MessageID);
    return {};
  }
  void HidePopups() override { ++hides; }
  void LoadRebootNotificationIcon(const model::Configuration& config) override {
    rebootIcons.push_back(config.RebootNotificationIconFile);
  }
  void SetIcon(HICON value) override { icon = value; }

  std::vector<std::string> shown;
  std::vector<std::string> rebootIcons;
  int hides = 0;
  HICON icon = nullptr;
};

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowOptions Options(int dpi = 96) {
    MainWindowOptions options;
    SystemFonts system;
    auto fonts = PrepareFonts(resources_, dpi, system);
    EXPECT_TRUE(fonts.has_value()) << fonts.error().Text();
    if (fonts) options.fonts = std::move(*fonts);
    options.resources = &resources_;
    options.menuQueue = menu_;
    options.popoverQueue = popover_;
    options.forceUpdate = [this] { ++forced_; };
    options.clock = &clock_;
    options.zone = [](base::TimePoint t) { return base::ToCivil(t, kZoneOffset); };
    options.dpi = dpi;
    options.shell = shell_.Notify();
    options.taskbar = [this] { return taskbar_; };
    options.popups = [this](const HostContext& context) -> base::Result<std::unique_ptr<PopupHost>> {
      answer_ = context.answer;
      auto popups = std::make_unique<FakePopups>();
      popups_ = popups.get();
      return popups;
    };
    static int windows = 0;
    options.className = L"BrivelMainWindowTest" + std::to_wstring(++windows);
    return options;
  }

  std::unique_ptr<MainWindow> Make(int dpi = 96) {
    auto window = std::make_unique<MainWindow>(Options(dpi));
    auto created = window->Create();
    EXPECT_TRUE(created.has_value()) << created.error().Text();
    return window;
  }

  // Shows the window and has every row drawn.
  static void ShowAndPaint(MainWindow& window) {
    if (!IsWindowVisible(window.Handle())) window.ShowAt(0, 0);
    Paint(window);
  }
  static void Paint(MainWindow& window) {
    UpdateWindow(window.Handle());
    UpdateWindow(window.List().Table().ListBox());
  }

  static MessageTableItem& Row(MainWindow& window, int index) {
    auto* row = dynamic_cast<MessageTableItem*>(window.List().Table().Item(static_cast<std::size_t>(index)));
    if (row == nullptr) throw std::runtime_error("no message row " + std::to_string(index));
    return *row;
  }
  static int ListHeightOf(MainWindow& window, int index) {
    return static_cast<int>(SendMessageW(window.List().Table().ListBox(), LB_GETITEMHEIGHT, index, 0));
  }
  // A click in the middle of a row's rectangle (relative to the row).
  static void ClickIn(MainWindow& window, int index, const RECT& r) {
    RECT row{};
    ASSERT_TRUE(window.List().Table().RowRect(index, row));
    SendMessageW(window.List().Table().ListBox(), WM_LBUTTONDOWN, MK_LBUTTON,
                 MAKELPARAM((r.left + r.right) / 2, row.top + (r.top + r.bottom) / 2));
  }
  static void MoveTo(MainWindow& window, int index, const RECT& r) {
    RECT row{};
    ASSERT_TRUE(window.List().Table().RowRect(index, row));
    SendMessageW(window.List().Table().ListBox(), WM_MOUSEMOVE, 0,
                 MAKELPARAM((r.left + r.right) / 2, row.top + (r.top + r.bottom) / 2));
  }
  static std::wstring TextOf(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
  }
  std::optional<MessageParams> Answer() { return popover_->ReceiveFor(2s); }

  // Keys as the keyboard gives them: to the window that has the keyboard,
  // the main window unless one of its reply boxes has it.
  static HWND KeyTarget(MainWindow& window) {
    HWND focus = GetFocus();
    return focus != nullptr && IsChild(window.Handle(), focus) ? focus : window.Handle();
  }
  static void Press(MainWindow& window, std::initializer_list<WPARAM> keys) {
    for (WPARAM key : keys) {
      HWND target = KeyTarget(window);
      SendMessageW(target, WM_KEYDOWN, key, 0);
      SendMessageW(target, WM_KEYUP, key, 0);
      Paint(window);
    }
  }
  static void Type(MainWindow& window, std::wstring_view text) {
    for (wchar_t c : text) SendMessageW(KeyTarget(window), WM_CHAR, c, 0);
  }
  static std::wstring Marked(MainWindow& window) {
    auto part = window.FocusedPart();
    return part ? part->name : L"(none)";
  }

  Resources resources_ = ShippedResources();
  base::FixedTimeSource clock_{base::TimePoint(std::chrono::milliseconds(LocalMillis(2024, 3, 5, 12, 0)))};
  ShellLog shell_;
  FakePopups* popups_ = nullptr;
  std::function<bool(MessageParams)> answer_;
  std::atomic<int> forced_{0};
  MenuChannel menu_ = std::make_shared<base::Channel<MenuCommand>>(64);
  PopoverChannel popover_ = std::make_shared<base::Channel<MessageParams>>(64);
  base::Result<TaskbarPos> taskbar_ = base::Fail("no taskbar found");
};

TEST_F(MainWindowTest, GeometryAtEveryDpi) {
  for (int dpi : {96, 192}) {
    auto window = Make(dpi);
    const auto S = [dpi](int value) { return Scale(value, dpi); };
    RECT frame{};
    GetWindowRect(window->Handle(), &frame);
    EXPECT_EQ(frame.right - frame.left, S(450));
    EXPECT_EQ(frame.bottom - frame.top, S(570));
    EXPECT_EQ(GetWindowLongW(window->Handle(), GWL_STYLE) & (WS_POPUP | WS_BORDER), WS_POPUP | WS_BORDER);
    EXPECT_TRUE(GetWindowLongW(window->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_FALSE(IsWindowVisible(window->Handle()));

    const int r = window->ClientRect().right;
    const int bottom = window->ClientRect().bottom;
    EXPECT_EQ(r, S(450) - 2);  // the one-pixel border
    const auto& rects = window->Header();
    EXPECT_EQ(R(rects.closeButton), (Rect{r - S(48), 0, r, S(47)}));
    EXPECT_EQ(R(rects.menuButton), (Rect{r - S(96), 0, r - S(48), S(47)}));
    EXPECT_EQ(R(rects.header), (Rect{0, 0, r - S(96), S(47)}));

    HWND list = window->List().Table().ListBox();
    RECT listRect{};
    GetWindowRect(list, &listRect);
    MapWindowPoints(nullptr, window->Handle(), reinterpret_cast<POINT*>(&listRect), 2);
    EXPECT_EQ(R(listRect), (Rect{0, S(48), r + 1, bottom}));
    EXPECT_EQ(window->List().Table().ListBoxHeight(), bottom - S(48));

    // The title is centred in the header's height.
    window->SetTitle("Brivel Messages");
    EXPECT_EQ(window->Title(), "Brivel Messages");
    const RECT title = window->Header().title;
    EXPECT_GT(title.top, 0);
    EXPECT_LT(title.top, S(24));
    EXPECT_EQ(title.right, r);
  }
}

TEST_F(MainWindowTest, HoverCloseShowAndNoMoving) {
  auto window = Make();
  HWND hwnd = window->Handle();
  const auto& rects = window->Header();
  const auto centre = [](const RECT& r) { return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2); };

  SendMessageW(hwnd, WM_MOUSEMOVE, 0, centre(rects.closeButton));
  EXPECT_TRUE(window->CloseHover());
  EXPECT_FALSE(window->MenuHover());
  SendMessageW(hwnd, WM_MOUSEMOVE, 0, centre(rects.menuButton));
  EXPECT_FALSE(window->CloseHover());
  EXPECT_TRUE(window->MenuHover());
  // Every edge of a button counts.
  SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(rects.closeButton.left, rects.closeButton.bottom));
  EXPECT_TRUE(window->CloseHover());
  SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  EXPECT_FALSE(window->CloseHover() || window->MenuHover());

  // The mouse leaves the window: the timer notices.
  window->ShowAt(0, 0);
  EXPECT_EQ(forced_, 1);
  SendMessageW(hwnd, WM_MOUSEMOVE, 0, centre(rects.menuButton));
  SetCursorPos(5, 5);
  EXPECT_TRUE(PumpUntil([&] { return !window->MenuHover(); }, 3s));

  // The close button hides; the icon shows the window again at its point,
  // beside a taskbar along the bottom.
  SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, centre(rects.closeButton));
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_FALSE(window->CloseHover());
  taskbar_ = TaskbarFromRect(3, {0, 1160, 1920, 1200});
  SendMessageW(hwnd, WmSystrayMessage, MAKEWPARAM(1900, 1180), MAKELPARAM(kSelect, kIconID));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(forced_, 2);
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  EXPECT_EQ(frame.left, 1920 - 450);
  EXPECT_EQ(frame.top, 1160 - 570 - 10);

  // The keyboard move that SC_MOVE would start is refused: the arrow keys
  // and Enter queued for it reach nothing.
  for (WPARAM key : {VK_LEFT, VK_LEFT, VK_UP, VK_RETURN}) PostMessageW(hwnd, WM_KEYDOWN, key, 0);
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOVE, 0);
  PumpUntil([] { return false; }, 100ms);
  RECT after{};
  GetWindowRect(hwnd, &after);
  EXPECT_EQ(R(after), R(frame));
  // WM_CLOSE hides too.
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_NE(window->Handle(), nullptr);
}

TEST_F(MainWindowTest, HistoryGroupsCountsAndEmptyState) {
  auto window = Make();
  MessageTable& table = window->List().Table();
  window->SetMessageList({});
  ASSERT_EQ(table.Count(), 1u);
  EXPECT_NE(dynamic_cast<MessageTableNoMessagesItem*>(table.Item(0)), nullptr);
  EXPECT_EQ(ListHeightOf(*window, 0), table.ListBoxHeight());

  window->SetMessageList({Message("yesterday-late", "a", LocalMillis(2024, 3, 4, 23, 59), true),
                          Message("midnight", "b", LocalMillis(2024, 3, 5, 0, 0), true),
                          Message("morning", "c", LocalMillis(2024, 3, 5, 9, 30))});
  ASSERT_EQ(table.Count(), 5u);
  auto* today = dynamic_cast<MessageTableHeader*>(table.Item(0));
  auto* earlier = dynamic_cast<MessageTableHeader*>(table.Item(3));
  ASSERT_TRUE(today != nullptr && earlier != nullptr);
  EXPECT_EQ(today->Text(), "Today (2)");
  EXPECT_EQ(earlier->Text(), "Last 30 days (1)");
  EXPECT_EQ(Row(*window, 1).MessageId(), "morning");
  EXPECT_EQ(Row(*window, 2).MessageId(), "midnight");
  EXPECT_EQ(Row(*window, 4).MessageId(), "yesterday-late");
  // Every header is as high as the widest sample, whatever its text.
  EXPECT_EQ(ListHeightOf(*window, 0), ListHeightOf(*window, 3));
  EXPECT_GT(ListHeightOf(*window, 0), 21);

  // The reply boxes of replaced rows go with them.
  ShowAndPaint(*window);
  ClickIn(*window, 2, Row(*window, 2).Rects().reply);
  HWND box = Row(*window, 2).ReplyBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(GetParent(box), table.ListBox());
  window->SetMessageList({Message("old", "d", LocalMillis(2024, 2, 1, 9, 0))});
  EXPECT_FALSE(IsWindow(box));
  ASSERT_EQ(table.Count(), 3u);
  EXPECT_EQ(dynamic_cast<MessageTableHeader*>(table.Item(0))->Text(), "Today (0)");
  EXPECT_EQ(dynamic_cast<MessageTableHeader*>(table.Item(1))->Text(), "Last 30 days (1)");
}

TEST_F(MainWindowTest, ShowMoreAndShowLess) {
  auto window = Make();
  window->SetMessageList({Message("long", kLongText, LocalMillis(2024, 3, 5, 10, 0), true),
                          Message("short", "Lunch is served.", LocalMillis(2024, 3, 5, 9, 0))});
  ShowAndPaint(*window);
  MessageTableItem& longRow = Row(*window, 1);
  ASSERT_TRUE(longRow.HasMoreText());
  const int closed = ListHeightOf(*window, 1);
  EXPECT_EQ(longRow.Snapshot().listHeight, closed);

  MoveTo(*window, 1, longRow.Rects().more);
  EXPECT_TRUE(longRow.Snapshot().moreHover);
  ClickIn(*window, 1, longRow.Rects().more);
  EXPECT_TRUE(longRow.Snapshot().opened);
  EXPECT_FALSE(longRow.Snapshot().moreHover);
  const int opened = ListHeightOf(*window, 1);
  EXPECT_GT(opened, closed);
  // "Reply Now" moved under the whole text, and still opens the reply box.
  EXPECT_EQ(longRow.Rects().reply.top, longRow.Rects().collapse.top);
  ClickIn(*window, 1, longRow.Rects().reply);
  EXPECT_TRUE(longRow.Snapshot().replying);
  EXPECT_EQ(ListHeightOf(*window, 1), opened + 38);

  ClickIn(*window, 1, longRow.Rects().collapse);
  EXPECT_FALSE(longRow.Snapshot().opened);
  EXPECT_EQ(ListHeightOf(*window, 1), closed + 38);

  // One line only: "Show More" is grey and does nothing.
  MessageTableItem& shortRow = Row(*window, 2);
  EXPECT_FALSE(shortRow.HasMoreText());
  const int shortHeight = ListHeightOf(*window, 2);
  ClickIn(*window, 2, shortRow.Rects().more);
  EXPECT_FALSE(shortRow.Snapshot().opened);
  EXPECT_EQ(ListHeightOf(*window, 2), shortHeight);
  // Nothing to reply to: no "Reply Now".
  EXPECT_FALSE(shortRow.Snapshot().replying);
}

TEST_F(MainWindowTest, AChipAnswersOnce) {
  auto window = Make();
  window->SetMessageList(
      {Message("poll", "Can we update your computer now?", LocalMillis(2024, 3, 5, 10, 0), true, {"Yes", "No", "Call me later"})});
  ShowAndPaint(*window);
  MessageTableItem& row = Row(*window, 1);
  const int base = ListHeightOf(*window, 1);
  ClickIn(*window, 1, row.Rects().reply);
  EXPECT_TRUE(row.Snapshot().replying);
  const int withChips = ListHeightOf(*window, 1);
  EXPECT_GT(withChips, base);
  Paint(*window);
  const auto chips = row.Rects().chips;
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_FALSE(IsWindowVisible(row.ReplyBox()));

  ClickIn(*window, 1, chips.at("No"));
  auto answer = Answer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (MessageParams{MessageType::MessageTypeReply, "poll", "No", "", ""}));
  EXPECT_TRUE(row.Snapshot().sent);
  EXPECT_EQ(row.Snapshot().replyText, "No");
  EXPECT_EQ(ListHeightOf(*window, 1), base + 38);
  Paint(*window);
  EXPECT_EQ(TextOf(row.ReplyBox()), L"No");
  EXPECT_TRUE(GetWindowLongW(row.ReplyBox(), GWL_STYLE) & ES_READONLY);
  EXPECT_TRUE(IsWindowVisible(row.ReplyBox()));

  // The chips are gone; a click where one was sends nothing more.
  ClickIn(*window, 1, chips.at("Yes"));
  EXPECT_FALSE(popover_->TryReceive().has_value());
}

TEST_F(MainWindowTest, TypedReplyNeedsTextAndTurnsRedWithout) {
  auto window = Make();
  window->SetMessageList({Message("ask", "Anything we can improve?", LocalMillis(2024, 3, 5, 10, 0), true)});
  ShowAndPaint(*window);
  MessageTableItem& row = Row(*window, 1);
  const int base = ListHeightOf(*window, 1);
  ClickIn(*window, 1, row.Rects().reply);
  EXPECT_EQ(ListHeightOf(*window, 1), base + 38);
  Paint(*window);
  HWND box = row.ReplyBox();
  EXPECT_EQ(TextOf(box), L"Send a quick reply...");
  EXPECT_TRUE(IsWindowVisible(box));

  // The untouched placeholder is not an answer.
  ClickIn(*window, 1, row.Rects().send);
  EXPECT_TRUE(row.Snapshot().rejected);
  EXPECT_FALSE(popover_->TryReceive().has_value());

  // Focus clears the placeholder; blanks are not an answer either.
  SetFocus(box);
  EXPECT_EQ(TextOf(box), L"");
  for (wchar_t c : std::wstring(L"  \u00A0\u3000")) SendMessageW(box, WM_CHAR, c, 0);
  ClickIn(*window, 1, row.Rects().send);
  EXPECT_TRUE(row.Snapshot().rejected);
  EXPECT_FALSE(popover_->TryReceive().has_value());

  SetWindowTextW(box, L"");
  for (wchar_t c : std::wstring(L" Thanks, all good")) SendMessageW(box, WM_CHAR, c, 0);
  ClickIn(*window, 1, row.Rects().send);
  auto answer = Answer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->ReplyText, " Thanks, all good");  // as typed, not trimmed
  EXPECT_EQ(answer->MessageID, "ask");
  const auto state = row.Snapshot();
  EXPECT_TRUE(state.sent);
  EXPECT_FALSE(state.rejected);
  EXPECT_TRUE(GetWindowLongW(box, GWL_STYLE) & ES_READONLY);
  EXPECT_TRUE(Empty(row.Rects().send));
  // A second focus keeps the answer.
  SetFocus(window->Handle());
  SetFocus(box);
  EXPECT_EQ(TextOf(box), L" Thanks, all good");
}

TEST_F(MainWindowTest, AnsweredElsewhereAndRebootNotices) {
  auto window = Make();
  MessageListItem answered = Message("done", "Shall we?", LocalMillis(2024, 3, 5, 10, 0), true, {"Yes", "No"});
  answered.ReplySent = true;
  answered.ReplyText = "Yes";
  MessageListItem reboot = Message("reboot", "Restart tonight", LocalMillis(2024, 3, 5, 9, 0), true, {"Now", "Later"});
  reboot.Icon = "warning";
  reboot.ReplyText = "Later";
  window->SetMessageList({answered, reboot});
  ShowAndPaint(*window);

  // Answered elsewhere: the answer shows at once, read-only beside "Reply
  // Sent", and there is no "Reply Now" that would offer to answer again.
  MessageTableItem& row = Row(*window, 1);
  EXPECT_TRUE(row.Snapshot().sent);
  EXPECT_TRUE(row.Snapshot().replying);
  EXPECT_TRUE(Empty(row.Rects().reply));
  EXPECT_EQ(TextOf(row.ReplyBox()), L"Yes");
  EXPECT_TRUE(GetWindowLongW(row.ReplyBox(), GWL_STYLE) & ES_READONLY);
  EXPECT_TRUE(IsWindowVisible(row.ReplyBox()));
  // Where "Reply Now" would be, a click changes nothing.
  MessageTableItem& notice = Row(*window, 2);
  const RECT replyPlace = Row(*window, 1).Rects().more;
  ClickIn(*window, 1, {replyPlace.right + 30, replyPlace.top, replyPlace.right + 60, replyPlace.bottom});
  EXPECT_EQ(TextOf(row.ReplyBox()), L"Yes");
  EXPECT_FALSE(popover_->TryReceive().has_value());

  // A reboot notice never offers "Reply Now" and makes no reply box.
  EXPECT_TRUE(Empty(notice.Rects().reply));
  ClickIn(*window, 2, replyPlace);
  EXPECT_FALSE(notice.Snapshot().replying);
  EXPECT_EQ(notice.ReplyBox(), nullptr);
}

TEST_F(MainWindowTest, AnAnswerGivenInAPopupShowsInTheHistoryUntilTheServiceListsIt) {
  auto window = Make();
  MessageListItem ask = Message("ask", "Shall we?", LocalMillis(2024, 3, 5, 10, 0), true, {"Yes", "No"});
  MessageListItem typed = Message("typed", "Any wishes?", LocalMillis(2024, 3, 5, 9, 30), true);
  MessageListItem reboot = Message("reboot", "Restart tonight", LocalMillis(2024, 3, 5, 9, 0), true, {"Now", "Later"});
  reboot.Icon = "warning";
  window->SetMessageList({ask, typed, reboot});
  ShowAndPaint(*window);
  EXPECT_FALSE(Empty(Row(*window, 1).Rects().reply)) << "\"Reply Now\" before the answer";

  // The popups answer through the main window, as the tray wires them.
  ASSERT_TRUE(answer_);
  ASSERT_TRUE(answer_({MessageType::MessageTypeReply, "ask", "_READ_", "", ""}));
  EXPECT_FALSE(Row(*window, 1).Snapshot().sent) << "a read mark is no answer";
  ASSERT_TRUE(answer_({MessageType::MessageTypeReply, "ask", "Yes", "", ""}));
  ASSERT_TRUE(answer_({MessageType::MessageTypeReply, "typed", "All fine", "", ""}));
  ASSERT_TRUE(answer_({MessageType::MessageTypeRebootReply, "reboot", "Later", "", ""}));
  for (const char* sent : {"_READ_", "Yes", "All fine", "Later"}) {
    auto answer = popover_->TryReceive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ReplyText, sent);
  }
  const auto shows = [&](int index, const std::string& answer) {
    Paint(*window);
    const MessageTableItem& row = Row(*window, index);
    EXPECT_TRUE(row.Snapshot().sent) << index;
    EXPECT_EQ(row.Snapshot().replyText, answer) << index;
    EXPECT_TRUE(Empty(row.Rects().reply)) << index;
    EXPECT_EQ(TextOf(row.ReplyBox()), base::Utf8ToWideLossy(answer)) << index;
    EXPECT_TRUE(GetWindowLongW(row.ReplyBox(), GWL_STYLE) & ES_READONLY) << index;
  };
  shows(1, "Yes");
  shows(2, "All fine");
  EXPECT_EQ(Row(*window, 3).Snapshot().replyText, "Later") << "the notice's choice beside its text";

  // A list that does not carry the answers yet (the window was shown before
  // the next poll) still shows them.
  window->SetMessageList({ask, typed, reboot});
  shows(1, "Yes");
  shows(2, "All fine");
  EXPECT_EQ(Row(*window, 3).Snapshot().replyText, "Later");

  // Once the service lists an answer, the row shows what it says.
  ask.ReplySent = true;
  ask.ReplyText = "No";
  window->SetMessageList({ask, typed, reboot});
  shows(1, "No");
  shows(2, "All fine");
  EXPECT_FALSE(popover_->TryReceive().has_value()) << "showing an answer sends nothing";
}

TEST_F(MainWindowTest, WheelScrollCodesAndPaging) {
  auto window = Make();
  std::vector<MessageListItem> items;
  for (int i = 0; i < 20; ++i) {
    items.push_back(Message("m" + std::to_string(i), "Message " + std::to_string(i), LocalMillis(2024, 3, 1, 8, i), true));
  }
  window->SetMessageList(items);
  ShowAndPaint(*window);
  MessageTable& table = window->List().Table();
  HWND list = table.ListBox();
  const auto wheel = [&](short delta) { SendMessageW(list, WM_MOUSEWHEEL, MAKEWPARAM(0, delta), 0); };
  const auto scroll = [&](WORD code, WORD position = 0) {
    SendMessageW(list, WM_VSCROLL, MAKEWPARAM(code, position), 0);
  };

  // One row per wheel message, whatever the delta.
  wheel(-120);
  EXPECT_EQ(table.TopIndex(), 1);
  wheel(-360);
  EXPECT_EQ(table.TopIndex(), 2);
  wheel(120);
  EXPECT_EQ(table.TopIndex(), 1);
  wheel(480);
  wheel(120);
  EXPECT_EQ(table.TopIndex(), 0);
  // The wheel reaches the window with the focus: the list scrolls all the same.
  SendMessageW(window->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, -120), 0);
  EXPECT_EQ(table.TopIndex(), 1);
  wheel(120);
  scroll(SB_LINEDOWN);
  scroll(SB_LINEDOWN);
  EXPECT_EQ(table.TopIndex(), 2);
  scroll(SB_LINEUP);
  EXPECT_EQ(table.TopIndex(), 1);
  scroll(SB_THUMBTRACK, 7);
  EXPECT_EQ(table.TopIndex(), 7);
  scroll(SB_THUMBPOSITION, 3);  // not acted on
  EXPECT_EQ(table.TopIndex(), 7);
  scroll(SB_TOP);
  EXPECT_EQ(table.TopIndex(), 0);
  scroll(SB_BOTTOM);
  RECT last{};
  ASSERT_TRUE(table.RowRect(static_cast<int>(table.Count()) - 1, last));
  EXPECT_LE(last.bottom, table.ListBoxHeight());
  EXPECT_GT(table.TopIndex(), 0);

  // A page is every row that was wholly visible.
  scroll(SB_TOP);
  int firstHidden = 0;
  for (RECT r{}; table.RowRect(firstHidden, r) && r.bottom <= table.ListBoxHeight();) ++firstHidden;
  scroll(SB_PAGEDOWN);
  EXPECT_EQ(table.TopIndex(), firstHidden);
  scroll(SB_PAGEUP);
  EXPECT_EQ(table.TopIndex(), 0);

  // A reply box goes out of sight with its row and comes back with it.
  ClickIn(*window, 2, Row(*window, 2).Rects().reply);
  Paint(*window);
  HWND box = Row(*window, 2).ReplyBox();
  ASSERT_TRUE(IsWindowVisible(box));
  scroll(SB_THUMBTRACK, 12);
  EXPECT_FALSE(IsWindowVisible(box));
  scroll(SB_TOP);
  EXPECT_TRUE(IsWindowVisible(box));
  RECT row{};
  RECT boxRect{};
  ASSERT_TRUE(table.RowRect(2, row));
  GetWindowRect(box, &boxRect);
  MapWindowPoints(nullptr, list, reinterpret_cast<POINT*>(&boxRect), 2);
  EXPECT_GT(boxRect.top, row.top);
  EXPECT_LT(boxRect.bottom, row.bottom);
}

TEST_F(MainWindowTest, PageDownMovesNothingPastARowTallerThanTheList) {
  auto window = Make();
  std::string huge;
  for (int i = 0; i < 40; ++i) huge += kLongText + " ";
  window->SetMessageList({Message("huge", huge, LocalMillis(2024, 3, 5, 10, 0)),
                          Message("after", "after", LocalMillis(2024, 3, 5, 9, 0))});
  ShowAndPaint(*window);
  ClickIn(*window, 1, Row(*window, 1).Rects().more);
  MessageTable& table = window->List().Table();
  ASSERT_GT(ListHeightOf(*window, 1), table.ListBoxHeight());
  table.SetTopIndex(1);
  SendMessageW(table.ListBox(), WM_VSCROLL, SB_PAGEDOWN, 0);
  EXPECT_EQ(table.TopIndex(), 1);
}

TEST_F(MainWindowTest, MenuNumbersEntriesFromZeroAfterEachClean) {
  auto window = Make();
  window->CleanMenu(7);
  EXPECT_EQ(window->MenuGeneration(), 7u);
  EXPECT_EQ(window->AddMenuItem(kTopMenu, "Contact details", "").value_or(-1), 0);
  EXPECT_EQ(window->AddMenuItem(kTopMenu, "Help", "").value_or(-1), 1);
  ASSERT_TRUE(window->AddSeparator(kTopMenu).has_value());
  auto more = window->AddMenu(kTopMenu, "More", "");
  ASSERT_TRUE(more.has_value());
  // Identifiers are shared by the menu and its submenus.
  EXPECT_EQ(window->AddMenuItem(*more, "Inside", "").value_or(-1), 2);
  EXPECT_EQ(window->AddMenuItem(kTopMenu, "Quit", "").value_or(-1), 3);
  auto bad = window->AddMenuItem(*more + 5, "Nowhere", "");
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().Text(), HasSubstr("no menu"));
  HMENU top = window->MenuOf(kTopMenu);
  EXPECT_EQ(GetMenuItemCount(top), 5);
  EXPECT_EQ(GetMenuItemCount(window->MenuOf(*more)), 1);
  EXPECT_EQ(GetSubMenu(top, 3), window->MenuOf(*more));

  window->CleanMenu(8);
  EXPECT_EQ(window->MenuOf(*more), nullptr);
  EXPECT_EQ(window->AddMenuItem(kTopMenu, "Only", "").value_or(-1), 0);
  EXPECT_EQ(GetMenuItemCount(window->MenuOf(kTopMenu)), 1);
}

// Checks `done` every few milliseconds until it holds or the time is up.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The window on a thread of its own, as in the tray, with this thread as
// one of the core's tasks.
class WindowThread {
 public:
  explicit WindowThread(MainWindowOptions options) {
    std::promise<void> ready;
    auto started = ready.get_future();
    options.ready = [&ready] { ready.set_value(); };
    thread_ = std::thread([this, options = std::move(options)]() mutable {
      MainWindow window(std::move(options));
      window_ = &window;
      auto result = window.Run();
      window_ = nullptr;
      done_.set_value(std::move(result));
    });
    started.wait();
  }
  ~WindowThread() {
    if (MainWindow* window = window_.load(); window != nullptr) window->Quit();
    thread_.join();
  }
  MainWindow* operator->() { return window_.load(); }
  // Reads state on the window thread.
  template <class F>
  auto On(F read) {
    decltype(read()) value{};
    window_.load()->Run([&] { value = read(); });
    return value;
  }
  // The result of Run, once the loop has ended.
  std::optional<base::Result<void>> WaitDone(std::chrono::milliseconds limit) {
    if (result_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }

 private:
  std::atomic<MainWindow*> window_{nullptr};
  std::promise<base::Result<void>> done_;
  std::future<base::Result<void>> result_ = done_.get_future();
  std::thread thread_;
};

TEST_F(MainWindowTest, AMenuRebuiltWhileOpenStillNamesWhatWasShown) {
  WindowThread window(Options());
  HWND hwnd = window->Handle();
  window->CleanMenu(1);
  for (const char* title : {"Contact details", "Run the inventory", "Quit"}) {
    ASSERT_TRUE(window->AddMenuItem(kTopMenu, title, "").has_value());
  }
  SendMessageW(hwnd, WmSystrayMessage, 0, MAKELPARAM(kSelect, kIconID));
  const RECT button = window.On([&] { return window->Header().menuButton; });
  const LPARAM onButton = MAKELPARAM((button.left + button.right) / 2, (button.top + button.bottom) / 2);
  const auto openMenu = [&] {
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, onButton);
    return WaitFor([&] { return window.On([&] { return window->MenuShowing(); }); });
  };
  const auto keys = [&](std::initializer_list<WPARAM> list) {
    for (WPARAM key : list) PostMessageW(hwnd, WM_KEYDOWN, key, 0);
  };

  ASSERT_TRUE(openMenu());
  keys({VK_DOWN, VK_DOWN, VK_RETURN});
  auto chosen = menu_->ReceiveFor(5s);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, (MenuCommand{1, 1}));

  // Rebuilt while it shows: the entry picked on screen keeps the number and
  // generation of the menu on screen, never the new menu's entry 0.
  ASSERT_TRUE(openMenu());
  window->CleanMenu(2);
  ASSERT_EQ(window->AddMenuItem(kTopMenu, "Quit", "").value_or(-1), 0);
  ASSERT_EQ(window->AddMenuItem(kTopMenu, "Something else", "").value_or(-1), 1);
  keys({VK_DOWN, VK_RETURN});
  chosen = menu_->ReceiveFor(5s);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, (MenuCommand{0, 1}));
  EXPECT_FALSE(window.On([&] { return window->MenuShowing(); }));
  EXPECT_EQ(window.On([&] { return GetMenuItemCount(window->MenuOf(kTopMenu)); }), 2);

  // Escape closes the menu and sends nothing.
  ASSERT_TRUE(openMenu());
  keys({VK_ESCAPE, VK_ESCAPE});
  EXPECT_FALSE(menu_->ReceiveFor(500ms).has_value());
}

// The menu button by keyboard: Tab reaches it, Enter opens the menu under
// it, and the menu's own keys choose.
TEST_F(MainWindowTest, MenuButtonByKeyboard) {
  WindowThread window(Options());
  HWND hwnd = window->Handle();
  window->CleanMenu(3);
  for (const char* title : {"Contact details", "Create Ticket"}) {
    ASSERT_TRUE(window->AddMenuItem(kTopMenu, title, "").has_value());
  }
  PostMessageW(hwnd, WmSystrayMessage, 0, MAKELPARAM(NIN_KEYSELECT, kIconID));
  // The window is active before the menu opens: a late activation would
  // close the menu again.
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == hwnd; }));
  PostMessageW(hwnd, WM_KEYDOWN, VK_TAB, 0);
  PostMessageW(hwnd, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(WaitFor([&] { return window.On([&] { return window->MenuShowing(); }); }));
  for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) PostMessageW(hwnd, WM_KEYDOWN, key, 0);
  auto chosen = menu_->ReceiveFor(5s);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, (MenuCommand{1, 3}));
  // The mark stays on the button; Enter there again opens the menu again.
  EXPECT_EQ(window.On([&] { return window->FocusedPart().value_or(FocusPart{}).name; }), L"Menu");
}

TEST_F(MainWindowTest, QuitFromAnotherThreadEndsTheLoopAndRemovesTheIcon) {
  WindowThread window(Options());
  window->SetHiddenMode(false);
  window->SetMessageList({Message("a", "a", LocalMillis(2024, 3, 5, 10, 0), true)});
  EXPECT_TRUE(window.On([&] { return window->IconShown(); }));
  EXPECT_THAT(shell_.Take(), ElementsAre(NIM_ADD, NIM_SETVERSION));
  HWND hwnd = window->Handle();
  HWND list = window.On([&] { return window->List().Table().ListBox(); });
  window->Quit();
  auto result = window.WaitDone(5s);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value());
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindow(list));
  EXPECT_THAT(shell_.Take(), ElementsAre(NIM_DELETE));
}

TEST_F(MainWindowTest, QuitWhileTheMenuIsOpen) {
  WindowThread window(Options());
  window->CleanMenu(1);
  ASSERT_TRUE(window->AddMenuItem(kTopMenu, "Quit", "").has_value());
  PostMessageW(window->Handle(), WmSystrayMessage, 0, MAKELPARAM(kRightButtonUp, kIconID));
  ASSERT_TRUE(WaitFor([&] { return window.On([&] { return window->MenuShowing(); }); }));
  window->Quit();
  auto result = window.WaitDone(5s);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value());
  EXPECT_FALSE(menu_->TryReceive().has_value());
}

TEST_F(MainWindowTest, AQuitBeforeTheWindowExistsEndsItOnceItDoes) {
  // The stop event comes while start-up is still making the window.
  MainWindowOptions options = Options();
  bool readied = false;
  options.ready = [&readied] { readied = true; };
  MainWindow window(std::move(options));
  window.Quit();
  // Should the quit be lost, a watchdog ends the loop after a while, with
  // the window still there.
  const UINT_PTR watchdog = SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(1); });
  auto result = window.Run();
  KillTimer(nullptr, watchdog);
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_EQ(window.Handle(), nullptr) << "the window was destroyed";
  EXPECT_FALSE(readied) << "nothing is started for a tray that is ending";
}

TEST_F(MainWindowTest, HiddenModeTaskbarRestartAndEndOfSession) {
  auto window = Make();
  HWND hwnd = window->Handle();
  const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  // Hidden until the first refresh says otherwise: the shell's restart
  // brings nothing back.
  SendMessageW(hwnd, taskbarCreated, 0, 0);
  EXPECT_TRUE(shell_.Take().empty());

  window->SetHiddenMode(false);
  EXPECT_THAT(shell_.Take(), ElementsAre(NIM_ADD, NIM_SETVERSION));
  window->SetHiddenMode(false);
  EXPECT_TRUE(shell_.Take().empty());
  SendMessageW(hwnd, taskbarCreated, 0, 0);
  EXPECT_THAT(shell_.Take(), ElementsAre(NIM_ADD, NIM_SETVERSION));

  // A logoff that another program cancelled keeps the icon.
  SendMessageW(hwnd, WM_ENDSESSION, FALSE, 0);
  EXPECT_TRUE(shell_.Take().empty());
  EXPECT_TRUE(window->IconShown());
  SendMessageW(hwnd, WM_ENDSESSION, TRUE, 0);
  EXPECT_THAT(shell_.Take(), ElementsAre(NIM_DELETE));
  EXPECT_FALSE(window->IconShown());

  window->SetHiddenMode(false);
  window->SetHiddenMode(true);
  EXPECT_THAT(shell_.Take(), ElementsAre(NIM_ADD, NIM_SETVERSION, NIM_DELETE));
  window->SetTooltip("Brivel");
  EXPECT_TRUE(shell_.Take().empty());
  window.reset();
  EXPECT_TRUE(shell_.Take().empty());
}

TEST_F(MainWindowTest, AHandOverThatIsRefusedSaysSo) {
  // No popover task to take anything: the ticket form must learn that its
  // ticket did not go, and a refused answer is not shown as given.
  MainWindowOptions options = Options();
  options.popoverQueue = nullptr;
  MainWindow window(std::move(options));
  ASSERT_TRUE(window.Create().has_value());
  ASSERT_TRUE(answer_);
  EXPECT_FALSE(answer_({.Action = MessageType::MessageTypeTicket, .Title = "Printer", .Description = "Jammed"}));
  const std::vector<MessageListItem> list = {
      Message("ask", "Shall we?", LocalMillis(2024, 3, 5, 10, 0), true, {"Yes", "No"})};
  window.SetMessageList(list);
  EXPECT_FALSE(answer_({MessageType::MessageTypeReply, "ask", "Yes", "", ""}));
  ShowAndPaint(window);
  EXPECT_FALSE(Row(window, 1).Snapshot().sent);
  window.SetMessageList(list);
  EXPECT_FALSE(Row(window, 1).Snapshot().sent) << "nor once the list comes again";
}

TEST_F(MainWindowTest, ABalloonIsWaitedForUntilItHasGone) {
  auto window = Make();
  HWND hwnd = window->Handle();
  int gone = 0;
  const auto count = [&gone] { ++gone; };
  // No icon to show it from: nothing to wait for.
  window->ShowBalloonThen("Another copy of brivel tray is running", "Error", 3000, BalloonIcon::kError, count);
  EXPECT_EQ(gone, 1);
  EXPECT_TRUE(shell_.Take().empty());

  window->SetHiddenMode(false);
  (void)shell_.Take();
  // Shown: the wait ends when the shell says the user closed or clicked it,
  // or that its time is up, and only once.
  for (const UINT ended : {NIN_BALLOONUSERCLICK, NIN_BALLOONTIMEOUT, NIN_BALLOONHIDE}) {
    const int before = gone;
    window->ShowBalloonThen("Another copy of brivel tray is running", "Error", 3000, BalloonIcon::kError, count);
    EXPECT_THAT(shell_.Take(), ElementsAre(NIM_MODIFY));
    PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(gone, before) << "still on show";
    SendMessageW(hwnd, WmSystrayMessage, 0, MAKELPARAM(ended, kIconID));
    SendMessageW(hwnd, WmSystrayMessage, 0, MAKELPARAM(NIN_BALLOONTIMEOUT, kIconID));
    EXPECT_EQ(gone, before + 1) << ended;
  }
  // A shell that never says: the balloon's own time ends the wait.
  window->ShowBalloonThen("Restarted Brivel Tray", "Info", 200, BalloonIcon::kInfo, count);
  EXPECT_TRUE(PumpUntil([&] { return gone == 5; }, 5s));
}

TEST_F(MainWindowTest, IconsAreMadeOnTheWindowThreadAndReplaced) {
  base::testing::TempDir dir;
  const auto png = dir / "icon.png";
  const auto broken = dir / "broken.png";
  base::testing::WriteFile(png, testing::SolidPng(32, 32, 0x3366CCFF));
  base::testing::WriteFile(broken, std::string("\x89PNG\r\n\x1a\nbroken", 14));
  auto window = Make();
  window->SetHiddenMode(false);
  shell_.Take();

  ASSERT_TRUE(window->LoadIcon(png).has_value());
  EXPECT_EQ(window->CurrentIcon(), nullptr);  // loaded, not yet applied
  window->ApplyIcon();
  HICON first = window->CurrentIcon();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window->Handle(), WM_GETICON, ICON_SMALL, 0)), first);
  EXPECT_EQ(popups_->icon, first);
  EXPECT_THAT(shell_.Take(), ElementsAre(NIM_MODIFY));

  ASSERT_TRUE(window->LoadIcon(png).has_value());
  window->ApplyIcon();
  HICON second = window->CurrentIcon();
  EXPECT_NE(second, first);
  EXPECT_EQ(popups_->icon, second);
  ICONINFO info{};
  EXPECT_FALSE(GetIconInfo(first, &info));  // freed once nothing shows it

  EXPECT_FALSE(window->LoadIcon(broken).has_value());
  EXPECT_FALSE(window->LoadIcon(dir / "missing.png").has_value());
  window->ApplyIcon();
  EXPECT_EQ(window->CurrentIcon(), second);
}

TEST_F(MainWindowTest, PopupsAreShownByKindAndHiddenTogether) {
  auto window = Make();
  ASSERT_TRUE(window->MessageBoxShow({"warning", "Restart", "tonight", true, {"Now"}, "r1"}).has_value());
  ASSERT_TRUE(window->MessageBoxShow({"message", "Hello", "text", false, {}, "m1"}).has_value());
  ASSERT_TRUE(window->MessageBoxShow({"task", "Done", "text", false, {}, "t1"}).has_value());
  EXPECT_THAT(popups_->shown, ElementsAre("reboot:r1", "message:m1", "message:t1"));
  window->MessageBoxClose();
  EXPECT_EQ(popups_->hides, 1);
  model::Configuration config;
  config.RebootNotificationIconFile = "reboot.bmp";
  window->LoadRebootNotificationIcon(config);
  EXPECT_THAT(popups_->rebootIcons, ElementsAre("reboot.bmp"));
  // What the popups answer with goes to the popover queue.
  ASSERT_TRUE(answer_);
  answer_({MessageType::MessageTypeRebootReply, "r1", "Now", "", ""});
  EXPECT_EQ(popover_->TryReceive()->ReplyText, "Now");

  // Without the popups' folder, showing one is an error, not a crash.
  MainWindowOptions options = Options();
  options.popups = nullptr;
  MainWindow bare(std::move(options));
  ASSERT_TRUE(bare.Create().has_value());
  auto shown = bare.MessageBoxShow({"message", "Hello", "text", false, {}, "m2"});
  ASSERT_FALSE(shown.has_value());
  EXPECT_THAT(shown.error().Text(), HasSubstr("not available"));
  bare.MessageBoxClose();
  bare.ShowTicketWindow();
}

TEST_F(MainWindowTest, AnswersWaitInOrderWhileThePopoverTaskIsBusy) {
  popover_ = std::make_shared<base::Channel<MessageParams>>(1);
  auto window = Make();
  window->SetMessageList({Message("first", "one", LocalMillis(2024, 3, 5, 10, 0), true, {"A", "B"}),
                          Message("second", "two", LocalMillis(2024, 3, 5, 9, 0), true, {"C", "D"})});
  ShowAndPaint(*window);
  for (int index : {1, 2}) {
    ClickIn(*window, index, Row(*window, index).Rects().reply);
    Paint(*window);
  }
  // Nobody reads: both clicks return at once, the second answer waits.
  ClickIn(*window, 1, Row(*window, 1).Rects().chips.at("B"));
  ClickIn(*window, 2, Row(*window, 2).Rects().chips.at("C"));
  EXPECT_TRUE(Row(*window, 2).Snapshot().sent);
  EXPECT_EQ(popover_->TryReceive()->ReplyText, "B");
  EXPECT_FALSE(popover_->TryReceive().has_value());
  std::optional<MessageParams> second;
  EXPECT_TRUE(PumpUntil(
      [&] {
        if (!second) second = popover_->TryReceive();
        return second.has_value();
      },
      3s));
  EXPECT_EQ(second->ReplyText, "C");
}

// Pictures of the window for people to look at: the empty state, both
// groups with a long message opened and chips, the reply box after an
// empty send beside an answered message and a reboot notice's answer, and
// the menu open over the window.
// The whole task by keyboard alone: open the history from the icon, go
// through the header to the rows, open a long message, answer another
// with a chip, type an answer into the first and send it with Enter, and
// close with Esc. The mouse leaves no mark behind.
TEST_F(MainWindowTest, KeyboardAloneThroughAWholeTask) {
  auto window = Make();
  HWND hwnd = window->Handle();
  window->SetMessageList({Message("long", kLongText, LocalMillis(2024, 3, 5, 10, 42), true),
                          Message("poll", "Can we update your computer now?", LocalMillis(2024, 3, 5, 10, 0), true,
                                  {"Yes", "Tomorrow", "Call me first"}),
                          Message("lunch", "The canteen is closed on Friday.", LocalMillis(2024, 3, 1, 12, 0))});
  SendMessageW(hwnd, WmSystrayMessage, 0, MAKELPARAM(NIN_KEYSELECT, kIconID));
  ASSERT_TRUE(IsWindowVisible(hwnd));
  Paint(*window);
  // The mouse first: it works as before and shows no mark.
  ClickIn(*window, 1, Row(*window, 1).Rects().more);
  ClickIn(*window, 1, Row(*window, 1).Rects().collapse);
  EXPECT_FALSE(window->FocusedPart().has_value());

  Press(*window, {VK_TAB});
  EXPECT_EQ(Marked(*window), L"Menu");
  Press(*window, {VK_TAB});
  EXPECT_EQ(Marked(*window), L"Close");
  Press(*window, {VK_TAB});
  ASSERT_EQ(window->FocusedPart()->kind, FocusPart::Kind::kRow);
  EXPECT_EQ(window->KeyboardRow(), 1);  // the first message, under today's heading
  // Shift+Tab goes back, Tab forth again.
  SendMessageW(hwnd, WM_KEYDOWN, VK_SHIFT, 0);
  Press(*window, {VK_TAB});
  SendMessageW(hwnd, WM_KEYUP, VK_SHIFT, 0);
  EXPECT_EQ(Marked(*window), L"Close");
  Press(*window, {VK_TAB});

  // Enter goes into the row; Enter on "Show More" opens the message.
  MessageTableItem& longRow = Row(*window, 1);
  Press(*window, {VK_RETURN});
  EXPECT_EQ(Marked(*window), L"Show More");
  Press(*window, {VK_RETURN});
  EXPECT_TRUE(longRow.Snapshot().opened);
  EXPECT_EQ(Marked(*window), L"Show Less");

  // Down to the poll; its chips after "Reply Now", in reading order.
  Press(*window, {VK_DOWN});
  EXPECT_EQ(window->KeyboardRow(), 2);
  MessageTableItem& poll = Row(*window, 2);
  Press(*window, {VK_TAB});
  EXPECT_EQ(Marked(*window), L"Reply Now");
  Press(*window, {VK_RETURN});
  EXPECT_TRUE(poll.Snapshot().replying);
  EXPECT_EQ(Marked(*window), L"Yes");
  Press(*window, {VK_TAB});
  EXPECT_EQ(Marked(*window), L"Tomorrow");
  // The mark is drawn where the chip is, in the list.
  const auto mark = window->FocusedPart();
  EXPECT_EQ(mark->window, window->List().Table().ListBox());
  Press(*window, {VK_SPACE});
  auto answer = Answer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (MessageParams{MessageType::MessageTypeReply, "poll", "Tomorrow", "", ""}));
  EXPECT_TRUE(poll.Snapshot().sent);
  EXPECT_EQ(Marked(*window), L"Reply Sent");

  // Up to the long message: "Reply Now" opens the reply box, which takes
  // the keyboard; Enter there sends what was typed.
  Press(*window, {VK_UP});
  EXPECT_EQ(window->KeyboardRow(), 1);
  Press(*window, {VK_TAB, VK_TAB});
  EXPECT_EQ(Marked(*window), L"Reply Now");
  Press(*window, {VK_RETURN});
  ASSERT_EQ(GetFocus(), longRow.ReplyBox());
  EXPECT_EQ(TextOf(longRow.ReplyBox()), L"");  // the placeholder went with the focus
  Press(*window, {VK_RETURN});  // nothing typed: refused, as a click would be
  EXPECT_TRUE(longRow.Snapshot().rejected);
  EXPECT_FALSE(popover_->TryReceive().has_value());
  Type(*window, L"I saved my work");
  Press(*window, {VK_RETURN});
  answer = Answer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (MessageParams{MessageType::MessageTypeReply, "long", "I saved my work", "", ""}));
  EXPECT_TRUE(longRow.Snapshot().sent);

  // Tab leaves the box for the next part; round past the last part to the
  // menu button. Esc closes, and the mark goes with the window.
  Press(*window, {VK_TAB});
  EXPECT_EQ(GetFocus(), hwnd);
  EXPECT_EQ(Marked(*window), L"Menu");
  Press(*window, {VK_ESCAPE});
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_FALSE(window->FocusedPart().has_value());
}

// What a screen reader reads of the history: the header's buttons, the
// headings as text, each message as a list item with its date, and in the
// keyboard's row what can be done there; acting on a part does it.
TEST_F(MainWindowTest, AScreenReaderReadsTheHistoryAndActsInIt) {
  const sys::ComApartment com;
  auto window = Make();
  HWND hwnd = window->Handle();
  window->SetMessageList({Message("poll", "Can we update your computer now?", LocalMillis(2024, 3, 5, 10, 0), true,
                                  {"Yes", "Tomorrow"}),
                          Message("lunch", "The canteen is closed on Friday.", LocalMillis(2024, 3, 1, 12, 0))});
  ShowAndPaint(*window);
  SetFocus(hwnd);
  const auto read = [&] {
    std::vector<std::tuple<std::wstring, long, std::wstring>> out;
    for (const testing::ReadPart& part : testing::ReadParts(hwnd)) out.emplace_back(part.name, part.role, part.description);
    return out;
  };
  using Part = std::tuple<std::wstring, long, std::wstring>;
  EXPECT_THAT(read(), ElementsAre(Part{L"Menu", ROLE_SYSTEM_PUSHBUTTON, L""}, Part{L"Close", ROLE_SYSTEM_PUSHBUTTON, L""},
                                  Part{L"Today (1)", ROLE_SYSTEM_STATICTEXT, L""},
                                  Part{L"Can we update your computer now?", ROLE_SYSTEM_LISTITEM, L"10:00 AM"},
                                  Part{L"Reply Now", ROLE_SYSTEM_LINK, L""},
                                  Part{L"Last 30 days (1)", ROLE_SYSTEM_STATICTEXT, L""},
                                  Part{L"The canteen is closed on Friday.", ROLE_SYSTEM_LISTITEM, L"01-Mar"}));

  // The keyboard's row (the first message until the keyboard moves) is
  // followed by what can be done in it; the part Tab reached is marked
  // focused. Acting on "Reply Now" offers the chips, on a chip answers.
  Press(*window, {VK_TAB, VK_TAB, VK_TAB, VK_TAB});
  ASSERT_EQ(Marked(*window), L"Reply Now");
  std::vector<testing::ReadPart> parts = testing::ReadParts(hwnd);
  ASSERT_EQ(parts.size(), 7u);
  EXPECT_EQ(parts[4].name, L"Reply Now");
  EXPECT_EQ(parts[4].role, ROLE_SYSTEM_LINK);
  EXPECT_TRUE(parts[4].state & STATE_SYSTEM_FOCUSED);
  EXPECT_FALSE(parts[3].state & STATE_SYSTEM_FOCUSED);
  ASSERT_EQ(testing::ActOnPart(hwnd, 5), S_OK);
  Paint(*window);
  parts = testing::ReadParts(hwnd);
  ASSERT_EQ(parts.size(), 8u);
  EXPECT_EQ(parts[4].name, L"Yes");
  EXPECT_EQ(parts[5].name, L"Tomorrow");
  EXPECT_EQ(parts[5].role, ROLE_SYSTEM_PUSHBUTTON);
  ASSERT_EQ(testing::ActOnPart(hwnd, 6), S_OK);
  auto answer = Answer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->ReplyText, "Tomorrow");
  // A heading is not acted on.
  EXPECT_EQ(testing::ActOnPart(hwnd, 3), DISP_E_MEMBERNOTFOUND);
}

// Up, Down, Page Up, Page Down, Home and End move the mark between
// messages, past the headings, and bring its row into view.
TEST_F(MainWindowTest, RowKeysMoveBetweenMessagesInView) {
  auto window = Make();
  std::vector<MessageListItem> items;
  for (int i = 0; i < 20; ++i) {
    items.push_back(Message("m" + std::to_string(i), "Message " + std::to_string(i), LocalMillis(2024, 3, 1, 8, i)));
  }
  items.push_back(Message("today", "Today's message", LocalMillis(2024, 3, 5, 9, 0)));
  window->SetMessageList(items);
  ShowAndPaint(*window);
  MessageTable& table = window->List().Table();
  const auto inView = [&](int index) {
    RECT row{}, client{};
    GetClientRect(table.ListBox(), &client);
    return table.RowRect(index, row) && row.top >= 0 && row.bottom <= client.bottom;
  };
  const int last = static_cast<int>(table.Count()) - 1;

  Press(*window, {VK_DOWN});  // from nowhere: the first message
  EXPECT_EQ(window->KeyboardRow(), 1);
  Press(*window, {VK_DOWN});  // past the older messages' heading
  EXPECT_EQ(window->KeyboardRow(), 3);
  Press(*window, {VK_UP, VK_UP});  // and no further than the first
  EXPECT_EQ(window->KeyboardRow(), 1);
  Press(*window, {VK_END});
  EXPECT_EQ(window->KeyboardRow(), last);
  EXPECT_TRUE(inView(last));
  EXPECT_GT(table.TopIndex(), 0);
  Press(*window, {VK_HOME});
  EXPECT_EQ(window->KeyboardRow(), 1);
  EXPECT_EQ(table.TopIndex(), 0);
  Press(*window, {VK_NEXT});
  const int paged = window->KeyboardRow();
  EXPECT_GT(table.TopIndex(), 0);
  EXPECT_GE(paged, table.TopIndex());
  EXPECT_TRUE(inView(paged));
  Press(*window, {VK_PRIOR});
  EXPECT_EQ(table.TopIndex(), 0);
  EXPECT_EQ(window->KeyboardRow(), 1);
  EXPECT_EQ(window->FocusedPart()->kind, FocusPart::Kind::kRow);

  // A new list keeps the keyboard on its message.
  Press(*window, {VK_DOWN, VK_DOWN});
  const std::string kept = Row(*window, window->KeyboardRow()).MessageId();
  items.push_back(Message("new", "Newer still", LocalMillis(2024, 3, 5, 11, 0)));
  window->SetMessageList(items);
  EXPECT_EQ(Row(*window, window->KeyboardRow()).MessageId(), kept);
}

class ScreenshotTest : public MainWindowTest {
 protected:
  static std::filesystem::path Folder() {
    const auto folder = std::filesystem::path(BRIVEL_SCREENSHOT_DIR);
    std::filesystem::create_directories(folder);
    return folder;
  }
  static void Save(HWND window, const std::string& name) {
    const auto file = Folder() / (name + ".png");
    auto saved = SaveWindowPng(window, file);
    ASSERT_TRUE(saved.has_value()) << saved.error().Text();
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
  }
  // Lets Wine finish painting before the picture is taken.
  static void Settle(MainWindow& window) {
    Paint(window);
    PumpUntil([] { return false; }, 300ms);
    Paint(window);
  }
};

// The timer that takes the menu's picture while TrackPopupMenu runs its
// own loop on this thread, then closes the menu.
std::string g_menuShot;
bool g_menuSeen = false;
void CALLBACK ShootMenu(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  g_menuSeen = FindWindowW(L"#32768", nullptr) != nullptr;
  if (g_menuSeen) (void)SaveWindowPng(GetDesktopWindow(), g_menuShot);
  EndMenu();
}

// High contrast forced with a theme of the test's own (the host's colours
// stay untouched): the header and the rows draw in its colours.
TEST_F(ScreenshotTest, HighContrast) {
  sys::ComApartment com;
  testing::ForcedHighContrast forced;
  constexpr COLORREF kWindow = testing::kThemeWindow;
  constexpr COLORREF kHighlight = testing::kThemeHighlight;
  taskbar_ = TaskbarFromRect(3, {0, 1160, 1920, 1200});
  auto window = Make();
  window->SetTitle("Brivel Messages");
  window->SetMessageList({Message("long", kLongText, LocalMillis(2024, 3, 5, 10, 42), true),
                          Message("poll", "Can we install the update on your computer now?",
                                  LocalMillis(2024, 3, 5, 9, 15), true, {"Yes", "Tomorrow", "Call me first"}),
                          Message("lunch", "The canteen is closed on Friday.", LocalMillis(2024, 3, 1, 12, 0))});
  window->ShowAt(1700, 1180);
  Settle(*window);
  ClickIn(*window, 2, Row(*window, 2).Rects().reply);
  Settle(*window);
  {
    WindowDc dc = GetWindowDc(window->Handle());
    EXPECT_EQ(GetPixel(dc.get(), 1, 1), kHighlight);
  }
  RECT row{};
  ASSERT_TRUE(window->List().Table().RowRect(1, row));
  {
    HWND list = window->List().Table().ListBox();
    WindowDc dc = GetWindowDc(list);
    EXPECT_EQ(GetPixel(dc.get(), row.left + 2, row.top + 2), kWindow);
    RECT client{};
    GetClientRect(list, &client);
    EXPECT_EQ(GetPixel(dc.get(), client.right / 2, client.bottom - 2), kWindow);  // below the last row
  }
  Save(window->Handle(), "high-contrast-mainwindow");
}

// The keyboard's mark on a chip of the history, at 96 DPI.
TEST_F(ScreenshotTest, KeyboardMarkOnAChip) {
  sys::ComApartment com;
  taskbar_ = TaskbarFromRect(3, {0, 1160, 1920, 1200});
  auto window = Make();
  window->SetTitle("Brivel Messages");
  window->SetMessageList({Message("poll", "Can we update your computer now?", LocalMillis(2024, 3, 5, 9, 15), true,
                                  {"Yes", "Tomorrow", "Call me first"}),
                          Message("lunch", "The canteen is closed on Friday.", LocalMillis(2024, 3, 1, 12, 0))});
  window->ShowAt(1700, 1180);
  Settle(*window);
  Press(*window, {VK_DOWN, VK_TAB, VK_RETURN, VK_TAB});
  ASSERT_EQ(Marked(*window), L"Tomorrow");
  Settle(*window);
  Save(window->Handle(), "keyboard-main-window");
}

TEST_F(ScreenshotTest, MainWindowAtEveryDpi) {
  sys::ComApartment com;
  for (int dpi : {96, 192}) {
    const std::string suffix = "-" + std::to_string(dpi) + "dpi";
    taskbar_ = TaskbarFromRect(3, {0, 1160, 1920, 1200});
    auto window = Make(dpi);
    window->SetTitle("Brivel Messages");
    window->SetMessageList({});
    window->ShowAt(1700, 1180);
    Settle(*window);
    Save(window->Handle(), "mainwindow-empty" + suffix);

    window->SetMessageList({Message("long", kLongText, LocalMillis(2024, 3, 5, 10, 42), true),
                            Message("poll", "Can we install the update on your computer now?",
                                    LocalMillis(2024, 3, 5, 9, 15), true, {"Yes", "Tomorrow", "Call me first"}),
                            Message("lunch", "The canteen is closed on Friday.", LocalMillis(2024, 3, 1, 12, 0)),
                            Message("survey", "Please tell us how the move went.", LocalMillis(2024, 2, 20, 8, 30),
                                    true)});
    Settle(*window);
    ClickIn(*window, 1, Row(*window, 1).Rects().more);
    ClickIn(*window, 2, Row(*window, 2).Rects().reply);
    Settle(*window);
    Save(window->Handle(), "mainwindow-history" + suffix);

    MessageListItem reboot = Message("reboot", "Your computer restarts tonight at 22:00 for updates.",
                                     LocalMillis(2024, 3, 5, 8, 0), true, {"Now", "Tonight"});
    reboot.Icon = "warning";
    reboot.ReplyText = "Tonight";
    window->SetMessageList({Message("empty", "Anything we can improve in the new office?", LocalMillis(2024, 3, 5, 11, 5),
                                    true),
                            Message("typed", "Did the printer work for you today?", LocalMillis(2024, 3, 5, 10, 0), true),
                            reboot, Message("older", "Welcome to the new help desk.", LocalMillis(2024, 2, 28, 9, 0))});
    Settle(*window);
    ClickIn(*window, 1, Row(*window, 1).Rects().reply);
    Settle(*window);
    ClickIn(*window, 1, Row(*window, 1).Rects().send);  // nothing typed: red
    ClickIn(*window, 2, Row(*window, 2).Rects().reply);
    Settle(*window);
    HWND box = Row(*window, 2).ReplyBox();
    SetFocus(box);
    for (wchar_t c : std::wstring(L"Yes, thank you")) SendMessageW(box, WM_CHAR, c, 0);
    ClickIn(*window, 2, Row(*window, 2).Rects().send);
    SetFocus(window->Handle());
    Settle(*window);
    ASSERT_TRUE(Row(*window, 1).Snapshot().rejected);
    ASSERT_TRUE(Row(*window, 2).Snapshot().sent);
    Save(window->Handle(), "mainwindow-replies" + suffix);

    window->CleanMenu(1);
    for (const char* title : {"Contact details", "System information", "Help Desk Chat", "Create Ticket"}) {
      ASSERT_TRUE(window->AddMenuItem(kTopMenu, title, "").has_value());
    }
    ASSERT_TRUE(window->AddSeparator(kTopMenu).has_value());
    ASSERT_TRUE(window->AddMenuItem(kTopMenu, "Quit", "").has_value());
    RECT frame{};
    GetWindowRect(window->Handle(), &frame);
    const RECT& button = window->Header().menuButton;
    SetCursorPos(frame.left + 1 + button.left, frame.top + 1 + button.bottom);
    g_menuShot = (Folder() / ("mainwindow-menu-desktop" + suffix + ".png")).string();
    g_menuSeen = false;
    SetTimer(nullptr, 0, 500, &ShootMenu);
    ASSERT_TRUE(window->ShowMenu().has_value());
    if (!g_menuSeen) std::cout << "Wine showed no menu window to take a picture of\n";
    while (popover_->TryReceive()) {
    }
  }
}

}  // namespace
}  // namespace brivel::tray::ui
