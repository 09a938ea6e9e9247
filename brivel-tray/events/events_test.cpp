/*
 * Tests of EventProcessor against the fixture's recording windows, outgoing queue, fixed clock and
 * captured log. Tests that start the message-handler or popover task feed events through
 * ProcessEvents and then wait on windows_.WaitForShows, since popups appear on the handler task.
 * Other tests call processEvent or HandlePopover on the test thread and check the result at once.
 * The recorded lists and shows are read under windows_.Lock() because another task may be writing
 * them. Replies drains the outgoing queue, so each call sees only the events queued since the one
 * before.
 */
#include "brivel-tray/events/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "brivel-tray/events/test_support.h"

namespace brivel::tray {
namespace {

using namespace std::chrono_literals;
using testing::Drain;

// ValidTo values are built from this: kNow - 1 has already passed, kNow expires at once, and kNow
// + 3600 keeps the expiry armed for the whole test.
constexpr std::int64_t kNow = 1765700000;  // the fixture's clock, in seconds

// isNew defaults to false, so such messages only feed the history. The extra parameters are merged
// after id, text and icon; a standard map's merge leaves existing keys in place, so `more` can
// only add keys.
model::UIEvent Message(std::int64_t date, std::string id, std::string icon = "message", bool isNew = false,
                       model::StringMap more = {}) {
  model::StringMap parameters{{"id", std::move(id)}, {"text", "Text"}, {"icon", std::move(icon)}};
  parameters.merge(more);
  return {.Name = "message", .Date = date, .IsNew = isNew, .Parameters = std::move(parameters)};
}

// Carries no parameters and is always new, so processEvent acts on it by name alone ("close",
// "restart", "refreshConfig"). The date 99 keeps it apart from the small dates the messages use.
model::UIEvent Named(std::string name) { return {.Name = std::move(name), .Date = 99, .IsNew = true}; }

// Builds what the windows would put on the popover queue: a reply by default, or a reboot choice
// when kind says so.
MessageParams Answer(std::string id, std::string text, MessageType kind = MessageType::MessageTypeReply) {
  return {.Action = kind, .MessageID = std::move(id), .ReplyText = std::move(text)};
}

class EventsTest : public testing::CoreFixture {
 protected:
  // Counts how many times the history was handed to the main window.
  std::size_t Lists() {
    auto lock = windows_.Lock();
    return windows_.lists.size();
  }
  // IDs of the popups shown so far, in the order they came up.
  std::vector<std::string> Shown() {
    auto lock = windows_.Lock();
    std::vector<std::string> ids;
    for (const auto& request : windows_.shown) ids.push_back(request.MessageID);
    return ids;
  }
  // The "RC" of each "MessageRC" event queued so far.
  std::vector<std::string> Replies() {
    std::vector<std::string> out;
    for (const model::UIEvent& event : Drain(outgoing_)) {
      EXPECT_EQ(event.Name, "MessageRC");
      EXPECT_EQ(*event.FindParameter("UserName"), testing::kTestAccount);
      out.push_back(*event.FindParameter("RC"));
    }
    return out;
  }
};

// A history hand-over is expected on the first poll because forceUpdate_ starts true. Only the
// "message" and "warning" icons are listed here.
TEST_F(EventsTest, TheHistoryIsHandedOverOnlyWhenItChangesOrWasAskedFor) {
  const std::vector<model::UIEvent> poll = {Message(1, "a"), Message(2, "b", "warning"), Message(3, "c", "task"),
                                            Named("close")};
  events_.ProcessEvents(poll, std::nullopt);
  ASSERT_EQ(Lists(), 1u) << "the first poll always";
  std::vector<std::string> ids;
  for (const auto& item : windows_.lists[0]) ids.push_back(item.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"})) << "task messages and other events are not listed";

  // The same poll again changes nothing, so there is no hand-over until ForceUpdate asks for one.
  events_.ProcessEvents(poll, std::nullopt);
  EXPECT_EQ(Lists(), 1u);
  events_.ForceUpdate();
  events_.ProcessEvents(poll, std::nullopt);
  EXPECT_EQ(Lists(), 2u);

  // "c" (a task) has gone, but it was never listed, so it causes no hand-over; the next polls drop
  // the listed "b" and then add "e".
  events_.ProcessEvents({Message(1, "a"), Message(2, "b", "warning"), Named("close")}, std::nullopt);
  EXPECT_EQ(Lists(), 2u) << "an unlisted event went away";
  events_.ProcessEvents({Message(1, "a")}, std::nullopt);
  EXPECT_EQ(Lists(), 3u) << "a listed message went away";
  events_.ProcessEvents({Message(1, "a"), Message(5, "e")}, std::nullopt);
  EXPECT_EQ(Lists(), 4u) << "a new message";
}

// Found by fuzzing: an unlisted event with a listed message's date hid the
// message's coming and going from the history.
TEST_F(EventsTest, AListedMessageSharingItsDateWithAnotherEventStillComesAndGoes) {
  const model::UIEvent listed = Message(2, "b", "warning");
  const model::UIEvent task = Message(2, "t", "task");
  for (const auto& [first, second] : {std::pair{listed, task}, std::pair{task, listed}}) {
    SCOPED_TRACE(first.FindParameter("id")->c_str());
    // An empty poll between rounds resets what the processor knows, so both orders start from the
    // same state.
    events_.ProcessEvents({}, std::nullopt);
    events_.ProcessEvents({Message(1, "a"), first}, std::nullopt);
    const std::size_t lists = Lists();
    events_.ProcessEvents({Message(1, "a"), first, second}, std::nullopt);
    // With the listed message first, adding the task at the same date changes no listed item, so
    // there is no hand-over. With the task first, the listed message that arrives at the shared
    // date must still count as new.
    EXPECT_EQ(Lists(), lists + (first == task ? 1 : 0)) << "the message came";
    events_.ProcessEvents({Message(1, "a")}, std::nullopt);
    ASSERT_EQ(Lists(), lists + (first == task ? 2 : 1)) << "the message went";
    // The last hand-over holds only "a": the listed message at date 2 was seen to go.
    EXPECT_EQ(windows_.lists.back().size(), 1u);
  }
}

TEST_F(EventsTest, HistoryItemsCarryTheUsersReplyAndTheReplyChoices) {
  // Only the account's own reply counts: "Yes" marks it sent, and the other user's "No" is
  // ignored.
  model::UIEvent answered = Message(1, "a", "message", false, {{"requiresReply", "true"}, {"replyOptions", "Yes,No"}});
  answered.Replies = model::StringMap{{std::string(testing::kTestAccount), "Yes"}, {"OTHER\\user", "No"}};
  model::UIEvent read = Message(2, "b", "warning", false, {{"replyOptions2", "Now~Later"}});
  // A read mark is carried as the reply text but does not count as a sent reply.
  read.Replies = model::StringMap{{std::string(testing::kTestAccount), "_READ_"}};
  events_.ProcessEvents({answered, read, Message(3, "c")}, std::nullopt);
  ASSERT_EQ(Lists(), 1u);
  const auto& list = windows_.lists[0];
  EXPECT_EQ(list[0], (MessageListItem{.ID = "a", .RequiresReply = true, .ReplyOptions = {"Yes", "No"},
                                      .ReplySent = true, .ReplyText = "Yes", .Text = "Text", .Icon = "message",
                                      .Date = 1}));
  EXPECT_FALSE(list[1].ReplySent);
  EXPECT_EQ(list[1].ReplyText, "_READ_");
  EXPECT_EQ(list[1].ReplyOptions, (std::vector<std::string>{"Now", "Later"}));
  // With no replies at all, the text stays empty.
  EXPECT_FALSE(list[2].ReplySent);
  EXPECT_EQ(list[2].ReplyText, "");
}

TEST(ReplyRules, RequiresReplyAndOptions) {
  // The match is exact and case-sensitive, with no trimming, so "tRUE" and " true" are false.
  for (const std::string yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_TRUE(buildRequiresReply(model::StringMap{{"requiresReply", yes}})) << yes;
  }
  for (const std::string no : {"yes", "", "0", "false", "tRUE", " true"}) {
    EXPECT_FALSE(buildRequiresReply(model::StringMap{{"requiresReply", no}})) << no;
  }
  EXPECT_FALSE(buildRequiresReply(std::nullopt));

  struct Case {
    model::StringMap parameters;
    std::vector<std::string> options;
  };
  // replyOptions2 wins over replyOptions and keeps its commas; spaces and empty pieces survive; an
  // empty string gives one empty option; no key gives none.
  const Case cases[] = {
      {{{"replyOptions2", "Yes, please~No"}, {"replyOptions", "A,B"}}, {"Yes, please", "No"}},
      {{{"replyOptions", " A,,B "}}, {" A", "", "B "}},
      {{{"replyOptions", ""}}, {""}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(buildReplyOptions(c.parameters), c.options);
}

TEST_F(EventsTest, PopupsComeOneAtATimeAndTheReadMarkLetsTheNextOneUp) {
  events_.StartMessageHandler();
  events_.StartPopoverTask();
  // "a" has an empty icon and title, which are shown as the defaults "message" and "New Message".
  // "c", a task, is not listed but still pops up.
  events_.ProcessEvents({Message(1, "a", "", true, {{"title", ""}}), Message(2, "b", "warning", true),
                         Message(3, "c", "task", true)},
                        std::nullopt);
  ASSERT_TRUE(windows_.WaitForShows(1));
  EXPECT_EQ(windows_.shown[0], (MessageBoxRequest{.Icon = "message", .Title = "New Message", .Text = "Text",
                                                  .MessageID = "a"}));
  // Gives the handler time to show "b" wrongly if the slot did not hold it back.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Shown(), std::vector<std::string>{"a"}) << "the next waits for the first to end";

  // The read mark ends "a" and frees the slot, so "b" comes up.
  ASSERT_TRUE(events_.Popover()->Send(Answer("a", "_READ_")));
  ASSERT_TRUE(windows_.WaitForShows(2));
  EXPECT_EQ(windows_.shown[1].Icon, "warning");
  // A reboot choice ends its popup the same way a read mark does.
  ASSERT_TRUE(events_.Popover()->Send(Answer("b", "Restart now", MessageType::MessageTypeRebootReply)));
  ASSERT_TRUE(windows_.WaitForShows(3));
  EXPECT_EQ(Shown(), (std::vector<std::string>{"a", "b", "c"}));
  // Both answers are queued as MessageRC events, in the order they were given.
  EXPECT_EQ(Replies(), (std::vector<std::string>{"_READ_", "Restart now"}));
}

TEST_F(EventsTest, ALateReadMarkOrChoiceNeverEndsTheNextPopup) {
  events_.StartMessageHandler();
  events_.ProcessEvents({Message(1, "a", "message", true), Message(2, "b", "warning", true)}, std::nullopt);
  ASSERT_TRUE(windows_.WaitForShows(1));
  // Closing "a" from outside lets "b" up before the late answers arrive.
  events_.processEvent(Named("close"));  // "a" goes from outside
  ASSERT_TRUE(windows_.WaitForShows(2));
  // The user's read mark for "a" and a history read mark arrive late.
  events_.HandlePopover(Answer("a", "_READ_"));
  events_.HandlePopover(Answer("x", "_READ_"));
  events_.HandlePopover(Answer("a", "Restart", MessageType::MessageTypeRebootReply));
  EXPECT_TRUE(events_.PopupShowing()) << "\"b\" stays";
  // An answer for the popup on screen does end it.
  events_.HandlePopover(Answer("b", "Restart", MessageType::MessageTypeRebootReply));
  EXPECT_FALSE(events_.PopupShowing());
}

TEST_F(EventsTest, EndersOfOnePopupEndItOnceAndNeverTheNext) {
  // Each round one popup is ended by two tasks at the same moment (as an
  // expiry and an answer, or a dismissal and an answer, may) while the
  // next message waits for the slot: exactly one of them hides it, and the
  // next popup stays. Both start from a spin, so that they meet as closely
  // as the machine allows; the outcome never depends on the timing.
  events_.StartMessageHandler();
  constexpr int kRounds = 1000;
  const auto id = [](int i) { return "m" + std::to_string(i); };
  // Starts the chain: each round ends popup i while popup i + 1 waits for the slot.
  events_.processEvent(Message(0, id(0), "message", true));
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(windows_.WaitForShows(static_cast<std::size_t>(i) + 1));
    events_.processEvent(Message(i + 1, id(i + 1), "message", true));
    std::atomic<int> ready{0};
    // A spin barrier: neither thread goes on until both have arrived, so the two enders run as
    // close together as possible.
    const auto together = [&ready] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
    };
    // The popover task's two ways of ending a popup take the same path.
    std::thread other([&] {
      together();
      // Even rounds race a reboot choice against the read mark, and odd rounds race a dismissal
      // against it.
      i % 2 == 0 ? events_.HandlePopover(Answer(id(i), "Later", MessageType::MessageTypeRebootReply))
                 : events_.PopupDismissed(id(i));
    });
    // Closes made by other threads, such as the handler's, are left out of the count.
    const std::thread::id enders[] = {std::this_thread::get_id(), other.get_id()};
    together();
    events_.HandlePopover(Answer(id(i), "_READ_"));
    other.join();
    ASSERT_TRUE(windows_.WaitForShows(static_cast<std::size_t>(i) + 2));
    auto lock = windows_.Lock();
    // closedOn holds the thread of each close. Exactly one of the two enders may have closed popup
    // i.
    const auto byEnders = std::count_if(windows_.closedOn.begin(), windows_.closedOn.end(), [&](std::thread::id t) {
      return t == enders[0] || t == enders[1];
    });
    windows_.closedOn.clear();
    lock.unlock();
    ASSERT_EQ(byEnders, 1) << "round " << i;
    ASSERT_TRUE(events_.PopupShowing()) << "the next popup was ended too, round " << i;
    (void)Drain(outgoing_);
  }
}

TEST_F(EventsTest, ADismissedNoticeGoesWithoutSendingAndLetsTheNextOneUp) {
  events_.StartMessageHandler();
  // An expiry an hour ahead arms the timer while "r" shows.
  events_.ProcessEvents({Message(1, "r", "warning", true, {{"ValidTo", std::to_string(kNow + 3600)}}),
                         Message(2, "next", "message", true)},
                        std::nullopt);
  ASSERT_TRUE(windows_.WaitForShows(1));
  EXPECT_TRUE(events_.Timer().Armed());
  // Only the message on screen can be dismissed.
  events_.PopupDismissed("other");  // not on screen: nothing happens
  EXPECT_TRUE(events_.PopupShowing());
  events_.PopupDismissed("r");
  ASSERT_TRUE(windows_.WaitForShows(2));
  EXPECT_EQ(Shown(), (std::vector<std::string>{"r", "next"}));
  // Dismissing sends no answer, and it stops the expiry.
  EXPECT_TRUE(Replies().empty());
  EXPECT_FALSE(events_.Timer().Armed());
}

TEST_F(EventsTest, OneRealAnswerPerMessageAfterAnyNumberOfReadMarks) {
  // Read marks are sent each time until a real answer. After "Yes", both the later read mark and
  // "No" are dropped.
  for (const auto& [text, sends] : std::vector<std::pair<std::string, bool>>{
           {"_READ_", true}, {"_READ_", true}, {"Yes", true}, {"_READ_", false}, {"No", false}}) {
    events_.HandlePopover(Answer("m", text));
    EXPECT_EQ(Replies().size(), sends ? 1u : 0u) << text;
  }
  // A read mark after the answer changes nothing: the message stays answered.
  events_.HandlePopover(Answer("m", "Maybe"));
  EXPECT_TRUE(Replies().empty());
  // The record is kept per message, so another message's first answer is still sent.
  events_.HandlePopover(Answer("other", "Yes"));
  EXPECT_EQ(Replies(), std::vector<std::string>{"Yes"});
}

TEST_F(EventsTest, ExpiredMessagesDoNotPopUpAndOddExpiriesNeverBreakTheQueue) {
  events_.StartMessageHandler();
  // "expired" is already past and never shows. "odd" has a ValidTo that is not a number, so it
  // shows with no expiry. "huge" is the largest int64 and must not overflow when it is turned into
  // a delay.
  const std::string past = std::to_string(kNow - 1);
  events_.ProcessEvents({Message(1, "expired", "message", true, {{"ValidTo", past}}),
                         Message(2, "odd", "message", true, {{"ValidTo", "soon"}}),
                         Message(3, "huge", "message", true, {{"ValidTo", "9223372036854775807"}})},
                        std::nullopt);
  ASSERT_TRUE(windows_.WaitForShows(1));
  EXPECT_EQ(Shown(), std::vector<std::string>{"odd"});
  EXPECT_FALSE(events_.Timer().Armed()) << "a ValidTo that is not a number means no expiry";
  // Closing "odd" frees the slot for "huge".
  events_.processEvent(Named("close"));
  ASSERT_TRUE(windows_.WaitForShows(2));
  EXPECT_EQ(Shown(), (std::vector<std::string>{"odd", "huge"}));
  EXPECT_TRUE(events_.Timer().Armed()) << "clamped, not overflowed";
}

TEST_F(EventsTest, AnExpiryHidesThePopupAndLetsTheNextOneUp) {
  events_.StartMessageHandler();
  events_.ProcessEvents({Message(1, "a", "message", true, {{"ValidTo", std::to_string(kNow)}}),
                         Message(2, "b", "message", true)},
                        std::nullopt);
  // The fixture's timer adds nothing, so the first popup expires at once.
  ASSERT_TRUE(windows_.WaitForShows(2));
  EXPECT_EQ(Shown(), (std::vector<std::string>{"a", "b"}));
  // The expiry closes "a" through the windows before "b" comes up.
  EXPECT_GE(windows_.closes, 1);
  EXPECT_TRUE(capture_.Has("Timer expired, calling callback function"));
}

TEST_F(EventsTest, CloseWithoutAPopupChangesNothingAndAFailedShowFreesTheSlot) {
  events_.StartMessageHandler();
  // Even with no popup, "close" still asks the windows to close once, and the slot stays free.
  events_.processEvent(Named("close"));
  EXPECT_EQ(windows_.closes, 1);
  EXPECT_FALSE(events_.PopupShowing());

  // Makes the next show fail. The slot must be freed and "a"'s armed expiry stopped, or "b" would
  // never come up.
  windows_.failShows = 1;
  events_.ProcessEvents({Message(1, "a", "message", true, {{"ValidTo", std::to_string(kNow + 3600)}}),
                         Message(2, "b", "message", true)},
                        std::nullopt);
  ASSERT_TRUE(windows_.WaitForShows(2));
  EXPECT_TRUE(capture_.Has("messageHandler MessageBoxShow failed with error %s the popup cannot be shown"));
  EXPECT_FALSE(events_.Timer().Armed()) << "the failed popup's expiry is stopped";
}

TEST_F(EventsTest, ATicketStopsTheExpiryOfTheShownPopupAndIsAssignedByTheMenusSettings) {
  events_.StartMessageHandler();
  events_.ProcessEvents({Message(1, "a", "message", true, {{"ValidTo", std::to_string(kNow + 3600)}})}, std::nullopt);
  ASSERT_TRUE(windows_.WaitForShows(1));
  EXPECT_TRUE(events_.Timer().Armed());

  const MessageParams ticket{.Action = MessageType::MessageTypeTicket, .Title = "Printer", .Description = "Jammed"};
  // A ticket stops the expiry but neither hides the popup nor frees the slot.
  events_.HandlePopover(ticket);
  EXPECT_FALSE(events_.Timer().Armed());
  EXPECT_TRUE(events_.PopupShowing()) << "a ticket leaves the popup alone";

  // A ticket entry with these parameters makes later tickets take the keyword as a title prefix
  // and, with the chat on, go to the service desk.
  model::Configuration config;
  config.Menu = {{.Title = "Create Ticket", .Action = "Ticket",
                  .Parameters = model::StringMap{{"HelpDeskChatTicket", "true"}, {"Keyword", "[IT]"}}}};
  menu_.Refresh(config);
  // Sent before the poll values name a chat: prefixed, but still assigned to the MSP.
  events_.HandlePopover(ticket);
  (void)values_.Update("ep", "chat");
  // The poll values now name a chat, so this ticket goes to the ServiceDesk.
  events_.HandlePopover(ticket);
  const auto sent = Drain(outgoing_);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (model::UIEvent{.Name = "Ticket", .Parameters = model::StringMap{{"AssignTo", "MSP"},
                                                                                      {"Description", "Jammed"},
                                                                                      {"Title", "Printer"}}}));
  EXPECT_EQ(*sent[1].FindParameter("Title"), "[IT] Printer");
  EXPECT_EQ(*sent[1].FindParameter("AssignTo"), "MSP") << "no chat";
  EXPECT_EQ(*sent[2].FindParameter("AssignTo"), "ServiceDesk");
}

TEST_F(EventsTest, ATicketFitsWhenItsEventFitsInOneRequest) {
  // A thousand typed '&', escaped for the help desk: it fits. Twice that
  // (10,000 bytes of description) cannot reach the plugin service.
  std::string escaped;
  // 1000 × "&amp;" is 5,000 bytes, which fits; appending it again gives 10,000 bytes, which does
  // not.
  for (int i = 0; i < 1000; ++i) escaped += "&amp;";
  MessageParams ticket{.Action = MessageType::MessageTypeTicket, .Title = "Printer", .Description = escaped};
  EXPECT_TRUE(events_.TicketFits(ticket));
  ticket.Description += escaped;
  EXPECT_FALSE(events_.TicketFits(ticket));
}

TEST_F(EventsTest, RefreshConfigFollowsHiddenModeAndQuitsWhenTheFileIsBroken) {
  // Sets the starting mode to shown, the first entry of hiddenModes.
  menu_.Refresh({});  // as start-up does: shown, not hidden
  WriteConfiguration(R"({"HiddenMode": true, "RebootNotificationIconFile": "reboot.bmp", "Menu": [{"Title": "X"}]})");
  // Entering hidden mode records the change and the reboot icon, but neither rebuilds the menu nor
  // restarts.
  events_.processEvent(Named("refreshConfig"));
  EXPECT_EQ(windows_.hiddenModes, (std::vector<bool>{false, true}));
  EXPECT_EQ(windows_.rebootIcons.back(), "reboot.bmp");
  EXPECT_TRUE(windows_.menu.empty()) << "hidden mode does not rebuild the menu";
  EXPECT_TRUE(actions_.Started().empty());

  WriteConfiguration(R"({"HiddenMode": false})");
  // Leaving hidden mode restarts the tray: the executable is started with kRestartArgument, and
  // the window quits.
  events_.processEvent(Named("refreshConfig"));
  EXPECT_EQ(actions_.Started(),
            std::vector<std::string>{"C:/Brivel/bin/platform-brivel-tray.exe Restarted Brivel Tray"});
  EXPECT_EQ(windows_.quits, 1);

  WriteConfiguration(R"({"IconTooltip": "Fresh", "Menu": [{"Title": "X", "Action": "Text"}]})");
  // A plain reload sets the tooltip and rebuilds the menu from the file.
  events_.processEvent(Named("refreshConfig"));
  EXPECT_EQ(windows_.title, "Fresh");
  EXPECT_EQ(windows_.menu.size(), 1u);

  WriteConfiguration("{ broken");
  // A file that cannot be read is logged and quits the tray. The quit queue gets a second entry,
  // but the window, already destroyed by the restart, is not destroyed again.
  events_.processEvent(Named("refreshConfig"));
  EXPECT_TRUE(capture_.Has("LoadConfigurationFailed error in loading refreshConfig event"));
  EXPECT_EQ(quit_->Size(), 2u);
  EXPECT_EQ(windows_.quits, 1) << "the window is destroyed once";
}

TEST_F(EventsTest, TheExtraEventComesFirstAndRestartQuitsEvenWhenItFails) {
  menu_.Refresh({});
  WriteConfiguration(R"({"IconTooltip": "Chat"})");
  // The extra event is handled before the list, so the tooltip changes before the list's "restart"
  // is acted on.
  events_.ProcessEvents({Named("restart")}, Named("refreshConfig"));
  EXPECT_EQ(windows_.title, "Chat");
  actions_.failStart = true;
  // The start fails, and restartApp still quits. Started records both attempts, the "restart"
  // event's and this one.
  events_.restartApp();
  EXPECT_TRUE(capture_.Has("RestartAppFailed error in restarting the tray app access denied"));
  EXPECT_EQ(actions_.Started().size(), 2u);
  EXPECT_EQ(windows_.quits, 1);
  // Quitting never blocks, however often it is asked for.
  for (int i = 0; i < 5; ++i) quitter_.Quit();
  // Extra Quit calls add nothing to the quit queue, which still holds two entries.
  EXPECT_EQ(quit_->Size(), 2u);
}

}  // namespace
}  // namespace brivel::tray
