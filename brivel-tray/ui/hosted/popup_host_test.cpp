// Both popups as the main window hosts them, under Wine on a display.
#include "brivel-tray/ui/hosted/popup_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "brivel-tray/ui/messagewindow/popup_test_support.h"
#include "common/logger/test_support.h"

namespace brivel::tray::ui {
namespace {

using testing::Click;
using ::testing::ElementsAre;

// Builds the answer a popup is expected to hand over, with only the action, the message id and the
// reply text set, so that ElementsAre compares whole values.
MessageParams Answer(MessageType action, std::string id, std::string text) {
  return {.Action = action, .MessageID = std::move(id), .ReplyText = std::move(text)};
}

class PopupHostTest : public ::testing::Test {
 protected:
  // Builds the host the same way the main window does: the factory is given a HostContext whose
  // answer callback records each answer, plus a dismiss handler that records each id.
  void SetUp() override {
    // A copy of what the popups load, so that a test can take a file away.
    folder_ = std::filesystem::temp_directory_path() / "brivel-popup-host-test";
    // Removing the folder first stops files left by an earlier run, such as a removed warning.bmp,
    // from carrying over into this one.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "install");
    for (const char* name : {"message.bmp", "task.bmp", "task_failed.bmp", "reply.bmp", "warning.bmp",
                             "Roboto-Regular.ttf"}) {
      std::filesystem::copy_file(std::filesystem::path(BRIVEL_TEST_RESOURCES_DIR) / name,
                                 folder_ / "install" / name);
    }
    // Only the install folder is filled; the user folder is never created.
    resources_ = std::make_unique<Resources>(folder_ / "user", folder_ / "install");
    const HostContext context{.instance = *GetInstance(),
                              .fonts = unusedFonts_,
                              .colour = 0x00999999,
                              .configuration = configuration_,
                              .resources = *resources_,
                              .log = log_,
                              .answer = [this](MessageParams params) {
                                answers_.push_back(std::move(params));
                                // Returning true means every hand-over is accepted.
                                return true;
                              }};
    auto host = MakePopupHostFactory([this](const std::string& id) { dismissed_.push_back(id); })(context);
    ASSERT_TRUE(host.has_value()) << host.error().Text();
    host_ = std::move(*host);
    // The factory makes a Popups, so this cast is sound, and it gives the tests Message() and
    // Reboot().
    popups_ = static_cast<Popups*>(host_.get());
  }
  void TearDown() override {
    // The host is released before the files it was made from are deleted.
    host_.reset();
    std::filesystem::remove_all(folder_);
  }

  logger::testing::LogCapture capture_;
  // log_ is built from capture_, which is declared before it, so the bitmap test can read what the
  // popups log.
  logger::Log log_ = capture_.Logger();
  std::filesystem::path folder_;
  std::unique_ptr<Resources> resources_;
  // Popups::Create passes its own fonts_ to both popups rather than context.fonts, so this
  // dictionary stays empty.
  MessageFontsDict unusedFonts_;
  model::Configuration configuration_;
  std::vector<MessageParams> answers_;
  std::vector<std::string> dismissed_;
  std::unique_ptr<PopupHost> host_;
  Popups* popups_ = nullptr;
};

// Checks that only the "warning" icon counts as a reboot notice and that HidePopups hides both
// popups. It then checks that a chip click sends a reboot reply with the chip's text, that the
// message popup's close box sends "_READ_", and that closing a notice with no choices calls the
// dismiss handler and sends no answer.
TEST_F(PopupHostTest, RoutesAnswersAndHidesBoth) {
  const MessageBoxRequest message{.Icon = "message", .Title = "IT", .Text = "Hello", .MessageID = "m"};
  const MessageBoxRequest notice{.Icon = "warning",
                                 .Title = "Restart",
                                 .Text = "Tonight at ten",
                                 .RequiresReply = true,
                                 .ReplyOptions = {"Now", "Later"},
                                 .MessageID = "r"};
  EXPECT_FALSE(IsRebootNotice(message));
  ASSERT_TRUE(IsRebootNotice(notice));
  ASSERT_TRUE(host_->ShowMessageWindow(message).has_value());
  ASSERT_TRUE(host_->ShowRebootWindow(notice).has_value());
  host_->HidePopups();
  EXPECT_FALSE(popups_->Message().Showing());
  EXPECT_FALSE(popups_->Reboot().Showing());

  ASSERT_TRUE(host_->ShowRebootWindow(notice).has_value());
  // The click lands on the frame the view recorded for the "Later" chip.
  Click(popups_->Reboot().Handle(), popups_->Reboot().View().chipFrames.at("Later"));
  ASSERT_TRUE(host_->ShowMessageWindow(message).has_value());
  Click(popups_->Message().Handle(), popups_->Message().View().closeRect);
  EXPECT_THAT(answers_, ElementsAre(Answer(MessageType::MessageTypeRebootReply, "r", "Later"),
                                    Answer(MessageType::MessageTypeReply, "m", "_READ_")));

  MessageBoxRequest withoutChoices = notice;
  withoutChoices.ReplyOptions.clear();
  ASSERT_TRUE(host_->ShowRebootWindow(withoutChoices).has_value());
  Click(popups_->Reboot().Handle(), popups_->Reboot().View().closeRect);
  EXPECT_THAT(dismissed_, ElementsAre("r"));
  // The dismissal sent no answer, so the count is still the two answers from above.
  EXPECT_EQ(answers_.size(), 2u);
}

// The reboot popup loaded its bitmap when the host was created. Now warning.bmp is deleted and the
// configuration asks for a file that does not exist, so the load fails. The test checks that the
// failure is logged and that the earlier 40-pixel-wide bitmap is still in use.
TEST_F(PopupHostTest, ABitmapThatCannotBeLoadedIsLoggedAndTheOldOneStays) {
  std::filesystem::remove(folder_ / "install" / "warning.bmp");
  model::Configuration config;
  config.RebootNotificationIconFile = "missing.bmp";
  host_->LoadRebootNotificationIcon(config);
  // The step name is the format string and it has no verb, so the captured line shows the words as
  // an extra argument.
  EXPECT_TRUE(capture_.Has("LoadRebootNotificationIcon%!(EXTRA string=loading reboot notification icon)"));
  EXPECT_TRUE(capture_.Has("LoadImagesFailed error in loading images"));
  ASSERT_TRUE(host_->ShowRebootWindow({.Icon = "warning", .Title = "Restart", .MessageID = "r"}).has_value());
  EXPECT_EQ(popups_->Reboot().View().bitmap->Width(), 40);
}

}  // namespace
}  // namespace brivel::tray::ui
