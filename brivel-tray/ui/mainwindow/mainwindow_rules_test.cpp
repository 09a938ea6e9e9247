/*
 * Tests four pieces of tray window logic with fixed inputs: where the main window is placed next
 * to the taskbar, how messages are grouped under Today and Last 30 days headers, how answers
 * recorded locally are laid over a message list until the service reports them, and how an outbox
 * queues values while its channel is full. A fixed clock and a fixed one-hour offset keep the date
 * grouping the same on any machine.
 */
#include <gtest/gtest.h>

#include "brivel-tray/ui/mainwindow/answer_overlay.h"
#include "brivel-tray/ui/mainwindow/message_model.h"
#include "brivel-tray/ui/common/outbox.h"
#include "brivel-tray/ui/mainwindow/placement.h"

namespace brivel::tray::ui {
namespace {

// Window size shared by every placement case; centring on an anchor subtracts half the width, 225.
constexpr int kW = 450;
constexpr int kH = 570;

TEST(PlacementTest, BesideTheTaskbarAndInsideTheWorkArea) {
  const Rect screen{0, 0, 1920, 1080};
  // Taskbars as GetTaskBarPos reports them: sizes one more than the
  // rectangle's.
  const TaskbarPos bottom = TaskbarFromRect(3, {0, 1040, 1920, 1080});
  // The top case expects y = 41 + 9 = 50: the reported height 41 plus 9, which is 10 pixels below
  // the rectangle's edge at 40.
  const TaskbarPos top = TaskbarFromRect(1, {0, 0, 1920, 40});
  // Left case: x = 61 + 10 = 71 from the reported width; with the anchor at y 100, 100 - 570 is
  // negative, so y is clamped to the work top, 0.
  const TaskbarPos left = TaskbarFromRect(0, {0, 0, 60, 1080});
  const TaskbarPos right = TaskbarFromRect(2, {1860, 0, 1920, 1080});
  // Each case gives the taskbar, the work area, the anchor x and y (0,0 meaning no anchor), the
  // DPI and the expected top-left corner. Worked: a bottom bar with anchor x 1900 gives 1900 - 225
  // = 1675, pulled back to 1920 - 450 = 1470; y is the work bottom less the height and a 10-pixel
  // gap at 96 DPI.
  struct Case {
    const char* name;
    std::optional<TaskbarPos> bar;
    Rect work;
    int x, y, dpi;
    Point at;
  } cases[] = {
      {"bottom, icon near the right edge", bottom, {0, 0, 1920, 1040}, 1900, 1060, 96, {1470, 1040 - kH - 10}},
      {"bottom, icon in the middle", bottom, {0, 0, 1920, 1040}, 1000, 1060, 96, {775, 1040 - kH - 10}},
      {"bottom, icon near the left edge", bottom, {0, 0, 1920, 1040}, 30, 1060, 96, {0, 1040 - kH - 10}},
      {"bottom, no anchor: the right end", bottom, {0, 0, 1920, 1040}, 0, 0, 96, {1470, 1040 - kH - 10}},
      {"top: 9 below the taskbar's height", top, {0, 40, 1920, 1080}, 1800, 20, 96, {1470, 41 + 9}},
      {"left: beside it, ending at the anchor", left, {60, 0, 1920, 1080}, 30, 900, 96, {61 + 10, 900 - kH}},
      {"left, icon near the top: kept on screen", left, {60, 0, 1920, 1080}, 30, 100, 96, {71, 0}},
      {"left, no anchor", left, {60, 0, 1920, 1080}, 0, 0, 96, {71, 0}},
      {"right: beside it", right, {0, 0, 1860, 1080}, 1890, 1000, 96, {1860 - kW - 10, 1000 - kH}},
      {"right, icon near the top", right, {0, 0, 1860, 1080}, 1890, 50, 96, {1400, 0}},
      {"no taskbar: bottom right of the work area", std::nullopt, {0, 0, 1920, 1080}, 0, 0, 96,
       {1920 - kW, 1080 - kH - 10}},
      {"no taskbar, an anchor", std::nullopt, {0, 0, 1920, 1080}, 500, 700, 96, {275, 1080 - kH - 10}},
      {"bottom at 192 DPI: the gap scales", bottom, {0, 0, 1920, 1040}, 1000, 1060, 192, {775, 1040 - kH - 20}},
  };
  for (const Case& c : cases) {
    const PlacementInput in{kW, kH, c.x, c.y, c.bar, c.work, screen.right, c.dpi};
    const Point p = PlaceMainWindow(in);
    EXPECT_EQ(p, c.at) << c.name << ": got " << p.x << "," << p.y;
    // Besides the exact corner, every case must keep the whole window inside its work area.
    EXPECT_GE(p.x, c.work.left) << c.name;
    EXPECT_LE(p.x + kW, c.work.right) << c.name;
    EXPECT_GE(p.y, c.work.top) << c.name;
    EXPECT_LE(p.y + kH, c.work.bottom) << c.name;
  }
}

TEST(PlacementTest, AWindowLargerThanTheWorkAreaKeepsItsCornerOnIt) {
  // The 400 by 440 work area is smaller than the 450 by 570 window; the expected corner is the
  // work area's top-left, so the window spills right and down rather than off the top or left.
  const PlacementInput in{kW, kH, 300, 500, TaskbarFromRect(3, {0, 440, 400, 480}), {0, 0, 400, 440}, 400, 96};
  EXPECT_EQ(PlaceMainWindow(in), (Point{0, 0}));
}

constexpr int kOffset = 3600;  // the test's zone: one hour east of UTC

// Turns a wall-clock time in the test zone into UTC milliseconds: 2024-03-05 12:00 local is 11:00
// UTC, so kOffset seconds are subtracted before scaling to milliseconds.
std::int64_t LocalMillis(int year, int month, int day, int hour, int minute) {
  return ((base::DaysFromCivil(year, month, day) * 86400) + hour * 3600 + minute * 60 - kOffset) * 1000;
}

MessageListItem Message(const std::string& id, std::int64_t date) {
  MessageListItem item;
  item.ID = id;
  item.Icon = "message";
  item.Date = date;
  return item;
}

std::vector<std::string> Rows(const std::vector<MessageListItem>& model) {
  std::vector<std::string> rows;
  // Header rows are recognised by a non-empty HeaderText and shown in brackets; message rows are
  // shown by their ID.
  for (const auto& item : model) rows.push_back(item.HeaderText.empty() ? item.ID : "[" + item.HeaderText + "]");
  return rows;
}

class MessageModelTest : public ::testing::Test {
 protected:
  // The clock is pinned to noon local time on 2024-03-05, and the calendar converts with the same
  // offset, so Today means that local day.
  base::FixedTimeSource clock_{base::TimePoint(std::chrono::milliseconds(LocalMillis(2024, 3, 5, 12, 0)))};
  Calendar calendar_{&clock_, [](base::TimePoint t) { return base::ToCivil(t, kOffset); }};
};

TEST_F(MessageModelTest, TodayAndEarlierNewestFirstWithCounts) {
  const auto model = BuildMessageModel({Message("yesterday-late", LocalMillis(2024, 3, 4, 23, 59)),
                                        Message("midnight", LocalMillis(2024, 3, 5, 0, 0)),
                                        Message("noon", LocalMillis(2024, 3, 5, 11, 0)),
                                        Message("last-year", LocalMillis(2023, 3, 5, 11, 0)),
                                        Message("tomorrow", LocalMillis(2024, 3, 6, 1, 0))},
                                       calendar_);
  // Only the two messages on the clock's local day count as Today; the one a minute before local
  // midnight, the one from a year back and even the future one all fall under Last 30 days, each
  // group newest first with its count in the header.
  EXPECT_EQ(Rows(model), (std::vector<std::string>{"[Today (2)]", "noon", "midnight", "[Last 30 days (3)]",
                                                   "tomorrow", "yesterday-late", "last-year"}));
  // Separators go on header rows, not on message rows.
  EXPECT_TRUE(model[0].ShowSeparator);
  EXPECT_TRUE(model[3].ShowSeparator);
  EXPECT_FALSE(model[1].ShowSeparator);
}

TEST_F(MessageModelTest, EmptyStaysEmptyAndAnEmptyGroupKeepsItsHeader) {
  // No messages gives no headers at all, but once one message exists both headers appear, even
  // with a count of 0.
  EXPECT_TRUE(BuildMessageModel({}, calendar_).empty());
  EXPECT_EQ(Rows(BuildMessageModel({Message("old", LocalMillis(2024, 2, 1, 9, 0))}, calendar_)),
            (std::vector<std::string>{"[Today (0)]", "[Last 30 days (1)]", "old"}));
  EXPECT_EQ(Rows(BuildMessageModel({Message("now", LocalMillis(2024, 3, 5, 9, 0))}, calendar_)),
            (std::vector<std::string>{"[Today (1)]", "now", "[Last 30 days (0)]"}));
  // Dates beyond any clock are earlier messages, newest first.
  EXPECT_EQ(Rows(BuildMessageModel({Message("min", INT64_MIN), Message("max", INT64_MAX)}, calendar_)),
            (std::vector<std::string>{"[Today (0)]", "[Last 30 days (2)]", "max", "min"}));
}

TEST_F(MessageModelTest, EqualDatesKeepTheirOrder) {
  const std::int64_t at = LocalMillis(2024, 3, 5, 9, 0);
  // a and b share a date and keep their input order after the newer c, so the sort must be stable.
  EXPECT_EQ(Rows(BuildMessageModel({Message("a", at), Message("b", at), Message("c", at + 1)}, calendar_)),
            (std::vector<std::string>{"[Today (3)]", "c", "a", "b", "[Last 30 days (0)]"}));
}

TEST(AnswerOverlayTest, AnswersShowUntilTheListCarriesThemOrTheMessageGoes) {
  const auto reply = [](std::string id, std::string text, MessageType kind = MessageType::MessageTypeReply) {
    return MessageParams{.Action = kind, .MessageID = std::move(id), .ReplyText = std::move(text)};
  };
  AnswerOverlay overlay;
  // Record refuses the _READ_ marker, a ticket that carries no message ID, and an empty ID; it
  // accepts answers to replies and reboot replies.
  EXPECT_FALSE(overlay.Record(reply("a", "_READ_")));
  EXPECT_FALSE(overlay.Record({.Action = MessageType::MessageTypeTicket, .Title = "Printer"}));
  EXPECT_FALSE(overlay.Record(reply("", "Yes")));
  EXPECT_TRUE(overlay.Record(reply("a", "Yes")));
  EXPECT_TRUE(overlay.Record(reply("r", "Tonight", MessageType::MessageTypeRebootReply)));
  EXPECT_TRUE(overlay.Record(reply("gone", "No")));

  const auto item = [](std::string id, bool sent = false, std::string text = {}) {
    return MessageListItem{.ID = std::move(id), .RequiresReply = true, .ReplySent = sent, .ReplyText = std::move(text)};
  };
  // An older list: the service has none of the answers yet.
  std::vector<MessageListItem> list = {item("a", false, "_READ_"), item("r"), item("other")};
  // Apply marks matching items as sent with the recorded text, replacing even the list's own
  // unsent _READ_ text; the answer for gone, which is not in the list, is dropped.
  overlay.Apply(list);
  EXPECT_EQ(list[0], item("a", true, "Yes"));
  EXPECT_EQ(list[1], item("r", true, "Tonight"));
  EXPECT_EQ(list[2], item("other"));
  EXPECT_EQ(overlay.Size(), 2u) << "the message that is gone is forgotten";

  // The next list carries one answer: the service's word counts from now.
  list = {item("a", true, "Yes (from the service)"), item("r")};
  // Once the list shows a as sent, the overlay forgets a and the service's text stands, while r,
  // still unsent there, keeps its overlay.
  overlay.Apply(list);
  EXPECT_EQ(list[0].ReplyText, "Yes (from the service)");
  EXPECT_EQ(list[1], item("r", true, "Tonight"));
  EXPECT_EQ(overlay.AnswerFor("a"), std::nullopt);
  EXPECT_EQ(overlay.AnswerFor("r"), "Tonight");
}

TEST(OutboxTest, NeverWaitsKeepsOrderAndRefusesPastItsLimit) {
  // The channel holds 2 values and the outbox may hold 3 more waiting, so five sends succeed and
  // the sixth is refused.
  auto channel = std::make_shared<base::Channel<int>>(2);
  Outbox<int> outbox(channel, 3);
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(outbox.Send(i));  // 2 in the queue, 3 waiting
  EXPECT_EQ(outbox.Waiting(), 3u);
  EXPECT_FALSE(outbox.Send(6));
  EXPECT_EQ(channel->TryReceive(), 1);
  // A new value never overtakes those waiting.
  EXPECT_TRUE(outbox.Send(7));
  // After one receive frees a channel slot, 7 is accepted and Waiting stays 3: the oldest waiting
  // value moves into the channel and 7 joins the back.
  EXPECT_EQ(outbox.Waiting(), 3u);
  std::vector<int> got;
  // Each Flush moves waiting values into free channel slots, so draining one value at a time
  // yields the original order with 7 last.
  while (got.size() < 5) {
    outbox.Flush();
    auto value = channel->TryReceive();
    ASSERT_TRUE(value.has_value());
    got.push_back(*value);
  }
  EXPECT_EQ(outbox.Waiting(), 0u);
  EXPECT_EQ(got, (std::vector<int>{2, 3, 4, 5, 7}));

  // With no channel, Send reports failure instead of queueing.
  Outbox<int> nowhere(nullptr, 3);
  EXPECT_FALSE(nowhere.Send(1));
}

}  // namespace
}  // namespace brivel::tray::ui
