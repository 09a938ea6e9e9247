// The reboot popup under Wine on a display, driven by window messages: the
// bitmap from the configuration, a choice, a notice without choices, and
// "more".
#include "brivel-tray/ui/rebootwindow/reboot_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "brivel-tray/ui/messagewindow/popup_test_support.h"
#include "common/base/utf.h"
#include "common/sys/com.h"

namespace brivel::tray::ui {
namespace {

using testing::Click;
using testing::ClientSize;
using testing::Drain;
using testing::PopoverAnswers;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// 10:42 in the morning.
constexpr std::int64_t kMorning = 10 * 3600 + 42 * 60;

// Two options and RequiresReply give chips and no close box; MessageID "r-1" is what each reply in
// these tests carries.
const MessageBoxRequest kNotice{.Icon = "warning",
                                .Title = "Restart needed",
                                .Text = "Updates were installed on this computer. It restarts tonight at 22:00 "
                                        "unless you restart it earlier.",
                                .RequiresReply = true,
                                .ReplyOptions = {"Restart now", "Tonight"},
                                .MessageID = "r-1"};

// A default configuration with only the reboot icon setting changed.
model::Configuration WithRebootIcon(std::string file) {
  model::Configuration config;
  config.RebootNotificationIconFile = std::move(file);
  return config;
}

class RebootWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A user folder whose custom bitmap (the send button's, 24 pixels
    // square) can be told from the warning bitmap (40 pixels).
    userFolder_ = std::filesystem::temp_directory_path() / "brivel-reboot-window-test";
    // Created fresh each run and removed in TearDown; overwrite_existing replaces a custom.bmp
    // left from an earlier run.
    std::filesystem::create_directories(userFolder_);
    std::filesystem::copy_file(std::filesystem::path(BRIVEL_TEST_RESOURCES_DIR) / "reply.bmp",
                               userFolder_ / "custom.bmp", std::filesystem::copy_options::overwrite_existing);
    // The shipped resources with this folder as the user folder, so custom.bmp can be found by
    // name.
    resources_ = std::make_unique<Resources>(testing::ShippedResources(userFolder_));
  }
  void TearDown() override { std::filesystem::remove_all(userFolder_); }

  // Creates the popup on the test thread, which becomes its window thread; each dismissal is
  // recorded in dismissed_.
  void Open(const model::Configuration& config = {}) {
    auto instance = GetInstance();
    ASSERT_TRUE(instance.has_value());
    auto created = popup_.Create(*instance, *resources_, fonts_, queue_.Sink(), config,
                                 [this](const std::string& id) { dismissed_.push_back(id); });
    ASSERT_TRUE(created.has_value()) << created.error().Text();
  }
  void Show(const MessageBoxRequest& request) { testing::ShowPopup(popup_, request); }
  HWND Handle() const { return popup_.Handle(); }

  std::filesystem::path userFolder_;
  std::unique_ptr<Resources> resources_;
  SystemFonts fonts_;
  PopoverAnswers queue_{kPopoverQueueCapacity};
  std::vector<std::string> dismissed_;
  // A fixed clock keeps the shown time at 10:42 for every layout and screenshot.
  RebootWindow popup_{[] { return kMorning; }};
};

TEST_F(RebootWindowTest, TheConfiguredBitmapOrTheWarningBitmap) {
  // A URL setting is reduced to its file name, custom.bmp, so the 24-pixel bitmap is used.
  Open(WithRebootIcon("https://cdn.example.com/icons/custom.bmp?v=3"));
  Show(kNotice);
  EXPECT_EQ(popup_.View().bitmap->Width(), 24);

  struct Case {
    const char* file;
    int width;
  } cases[] = {{"", 40}, {"missing.bmp", 40}, {"custom.bmp", 24}, {"http://host/none.bmp", 40}};
  for (const Case& c : cases) {
    ASSERT_TRUE(popup_.LoadBitmap(*GetInstance(), WithRebootIcon(c.file)).has_value()) << c.file;
    // Each LoadBitmap takes effect only at the next Show.
    Show(kNotice);
    EXPECT_EQ(popup_.View().bitmap->Width(), c.width) << c.file;
  }

  // Neither file: the error, and the bitmap in use stays.
  const Resources nowhere("C:\\no-such-folder", "C:\\no-such-folder-either");
  // Both resource folders are absent, so both files fail. Create returns the fallback's error,
  // which names warning.bmp, and no window is made.
  RebootWindow other;
  auto instance = GetInstance();
  auto failed = other.Create(*instance, nowhere, fonts_, queue_.Sink(), {}, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().Text(), HasSubstr("warning.bmp"));

  // From another thread, LoadBitmap fails its window-thread check, so the 40-pixel bitmap from the
  // last case stays in use.
  std::thread([&] { EXPECT_FALSE(popup_.LoadBitmap(*GetInstance(), WithRebootIcon("custom.bmp")).has_value()); }).join();
  Show(kNotice);
  EXPECT_EQ(popup_.View().bitmap->Width(), 40);
}

TEST_F(RebootWindowTest, AChoiceHidesTheNoticeAtOnceAndIsSent) {
  Open();
  Show(kNotice);
  const PopupView& view = popup_.View();
  // A notice with options is not closable.
  EXPECT_FALSE(view.IsClosable);
  ASSERT_EQ(view.chipFrames.size(), 2u);
  const RECT now = view.chipFrames.at("Restart now");
  const RECT tonight = view.chipFrames.at("Tonight");
  // Both on one row under the text; the popup is the text block and the chips.
  EXPECT_EQ(now.top, tonight.top);
  EXPECT_GT(now.top, view.textRect.bottom);
  // The client height is the base height plus the chips, as ClientHeight computes it.
  EXPECT_EQ(ClientSize(Handle()).cy, view.height + view.chips.height);
  // The time stays clear of the title.
  EXPECT_GT(popup_.DateRect().left, view.titleRect.right);

  // Alt+F4 cannot end a notice that asks for a choice.
  SendMessageW(Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
  // OnCloseCommand ignores Alt+F4 while choices are shown.
  EXPECT_TRUE(popup_.Showing());

  // The click hides the popup, and exactly one reply is queued with the chip's text.
  Click(Handle(), tonight);
  EXPECT_FALSE(popup_.Showing());
  EXPECT_THAT(Drain(queue_), ElementsAre(MessageParams{.Action = MessageType::MessageTypeRebootReply,
                                                       .MessageID = "r-1",
                                                       .ReplyText = "Tonight"}));
  // A click on the hidden popup sends nothing, and a choice never calls the dismiss handler.
  Click(Handle(), now);
  EXPECT_THAT(Drain(queue_), IsEmpty());
  EXPECT_THAT(dismissed_, IsEmpty());
}

TEST_F(RebootWindowTest, ANoticeWithoutChoicesHasACloseBoxThatSendsNothing) {
  Open();
  // There are three ways to have no choices: no reply required, no options, and options that are
  // all empty strings. Each gives a close box and no chips.
  MessageBoxRequest noReply = kNotice;
  noReply.RequiresReply = false;
  MessageBoxRequest noOptions = kNotice;
  noOptions.ReplyOptions.clear();
  MessageBoxRequest emptyOptions = kNotice;
  emptyOptions.ReplyOptions = {"", ""};
  int id = 0;
  for (MessageBoxRequest request : {noReply, noOptions, emptyOptions}) {
    request.MessageID = "r-" + std::to_string(++id);
    Show(request);
    const PopupView& view = popup_.View();
    ASSERT_TRUE(view.IsClosable) << request.MessageID;
    EXPECT_TRUE(view.chipFrames.empty());
    // The time sits left of the close box and right of the title.
    EXPECT_LT(popup_.DateRect().right, view.closeRect.left);
    EXPECT_GT(popup_.DateRect().left, view.titleRect.right);
    // The third notice is ended by Alt+F4, which OnCloseCommand turns into Dismiss because the
    // notice is closable.
    if (id == 3) {
      SendMessageW(Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
      Click(Handle(), view.closeRect);
    }
    EXPECT_FALSE(popup_.Showing()) << request.MessageID;
    // A second click after hiding must not dismiss again, so dismissed_ holds each id once.
    Click(Handle(), view.closeRect);
  }
  EXPECT_THAT(dismissed_, ElementsAre("r-1", "r-2", "r-3"));
  // Closing a notice puts nothing in the answer queue.
  EXPECT_THAT(Drain(queue_), IsEmpty());
}

// By keyboard alone: Esc cannot end a notice that asks for a choice, Tab
// reaches "more" and the chips in reading order, Enter chooses; a notice
// without choices ends with Esc as with its close box.
TEST_F(RebootWindowTest, TheKeyboardChoosesAndEscEndsOnlyANoticeWithoutChoices) {
  sys::ComApartment com;
  Open();
  Show(kNotice);
  HWND window = Handle();
  // Esc does nothing while the notice asks for a choice.
  testing::Key(window, VK_ESCAPE);
  EXPECT_TRUE(popup_.Showing());
  testing::Key(window, VK_TAB);
  EXPECT_TRUE(testing::FocusOn(popup_, popup_.View().moreRect));
  testing::Key(window, VK_TAB);
  EXPECT_TRUE(testing::FocusOn(popup_, popup_.View().chipFrames.at("Restart now")));
  testing::Key(window, VK_TAB);
  EXPECT_TRUE(testing::FocusOn(popup_, popup_.View().chipFrames.at("Tonight")));
  testing::Screenshot(window, "reboot-popup-keyboard-chip");
  // Shift+Tab moves back from "Tonight" to "Restart now", and Space chooses the focused chip.
  testing::ShiftTab(window);
  testing::Key(window, VK_SPACE);
  EXPECT_FALSE(popup_.Showing());
  EXPECT_THAT(Drain(queue_), ElementsAre(MessageParams{.Action = MessageType::MessageTypeRebootReply,
                                                       .MessageID = "r-1",
                                                       .ReplyText = "Restart now"}));

  MessageBoxRequest noOptions = kNotice;
  noOptions.ReplyOptions.clear();
  noOptions.MessageID = "r-2";
  Show(noOptions);
  // A new notice starts with no part focused.
  EXPECT_FALSE(popup_.FocusedPart().has_value());
  testing::ShiftTab(window);
  // Shift+Tab from no focus lands on the close box.
  EXPECT_TRUE(testing::FocusOn(popup_, popup_.View().closeRect));
  // Esc then ends the notice as its close box would, calling the dismiss handler with "r-2".
  testing::Key(window, VK_ESCAPE);
  EXPECT_FALSE(popup_.Showing());
  EXPECT_THAT(dismissed_, ElementsAre("r-2"));
}

TEST_F(RebootWindowTest, MoreOpensTheTextUntilAChoiceIsMade) {
  Open();
  Show(kNotice);
  const PopupView& view = popup_.View();
  // The first line does not hold the whole text, so "more" is shown.
  ASSERT_TRUE(view.MoreShown());
  Click(Handle(), view.moreRect);
  // view refers into the popup, so it reflects the relayout done by the click.
  EXPECT_TRUE(view.isOpened);
  // With the text opened, the client height is the opened text block plus the chips.
  EXPECT_EQ(ClientSize(Handle()).cy, view.openedHeight + view.chips.height);
  EXPECT_GT(view.chipFrames.at("Tonight").top, view.textOpenedRect.bottom);

  // Hidden by the core, the next notice keeps the opened text; a choice
  // closes it for the next one.
  popup_.Hide();
  Show(kNotice);
  EXPECT_TRUE(view.isOpened);
  Click(Handle(), view.chipFrames.at("Restart now"));
  Show(kNotice);
  EXPECT_FALSE(view.isOpened);
}

TEST_F(RebootWindowTest, ALongNoticeKeepsItsChoicesOnTheScreen) {
  Open();
  Show(testing::TallRequest(kNotice, 3000));
  const PopupView& view = popup_.View();
  // TallRequest lengthens the notice, and the title is cut with an ellipsis.
  EXPECT_TRUE(view.fittedTitle.ends_with(L"\u2026"));
  Click(Handle(), view.moreRect);
  // The opened text is taller than fits, so FitOpenedText made it scroll.
  ASSERT_TRUE(view.TextScrolls());
  const RECT window = testing::WindowRect(Handle());
  // The window stays within the work area, and the chips stay below the text and inside the client
  // area.
  EXPECT_GE(window.top, testing::WorkArea(Handle()).top);
  EXPECT_LE(window.bottom, testing::WorkArea(Handle()).bottom);
  const RECT tonight = view.chipFrames.at("Tonight");
  EXPECT_GT(tonight.top, view.textOpenedRect.bottom);
  EXPECT_LT(tonight.bottom, ClientSize(Handle()).cy);
  // Page Down scrolls the text, and the chip can still be clicked afterward.
  testing::Key(Handle(), VK_NEXT);
  EXPECT_GT(view.textScroll, 0);
  Click(Handle(), tonight);
  EXPECT_THAT(Drain(queue_), ElementsAre(MessageParams{.Action = MessageType::MessageTypeRebootReply,
                                                       .MessageID = "r-1",
                                                       .ReplyText = "Tonight"}));
}

// Captures the closable notice and the notice with choices at 96 and 192 DPI. The dismiss handler
// is empty, which Dismiss checks before calling.
TEST(RebootWindowScreenshotTest, EveryState) {
  sys::ComApartment com;
  auto instance = GetInstance();
  ASSERT_TRUE(instance.has_value());
  SystemFonts fonts;
  const Resources resources = testing::ShippedResources();
  MessageBoxRequest noChoices = kNotice;
  noChoices.Title = "Restart tonight";
  noChoices.Text = "Your computer restarts at 22:00 to finish installing updates.";
  noChoices.ReplyOptions.clear();
  for (int dpi : {96, 192}) {
    const std::string suffix = "-" + std::to_string(dpi) + "dpi";
    // A fresh queue and popup for each DPI.
    PopoverAnswers answers{4};
    RebootWindow popup([] { return kMorning; });
    popup.OverrideDpi(dpi);
    ASSERT_TRUE(popup.Create(*instance, resources, fonts, answers.Sink(), {}, {}).has_value());
    HWND window = popup.Handle();
    ASSERT_TRUE(popup.Show(noChoices).has_value());
    const POINT close = testing::Center(popup.View().closeRect);
    // Moves the pointer over the close box before the screenshot is taken.
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(close.x, close.y));
    testing::Screenshot(window, "reboot-popup-no-choices" + suffix);
    // Closing through the box lets the next Show reuse the same window.
    Click(window, close);
    ASSERT_TRUE(popup.Show(kNotice).has_value());
    testing::Screenshot(window, "reboot-popup-choices" + suffix);
    // Opens the text for the last screenshot.
    Click(window, popup.View().moreRect);
    testing::Screenshot(window, "reboot-popup-opened" + suffix);
  }
}

}  // namespace
}  // namespace brivel::tray::ui
