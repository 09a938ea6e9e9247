// A stand-in for the tray's windows that records what the core asks of
// them, and the core assembled around it, for the tests of event
// processing and the menu.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "brivel-tray/config/chat_token.h"
#include "brivel-tray/config/resources.h"
#include "brivel-tray/events/events.h"
#include "brivel-tray/events/menu.h"
#include "brivel-tray/events/quit.h"
#include "brivel-tray/events/system_actions.h"
#include "brivel-tray/events/tray_windows.h"
#include "brivel-tray/network/client.h"
#include "brivel-tray/events/global_timer.h"
#include "brivel-tray/network/poll_values.h"
#include "common/base/test_support.h"
#include "common/base/time.h"
#include "common/logger/test_support.h"

namespace brivel::tray::testing {

// Records every call the core makes under mu_, and wakes waiters on changed_ only when a popup is
// shown or closed. The records are public so that tests can set failures before a run and read the
// results afterwards.
class FakeWindows final : public TrayWindows {
 public:
  // One appended menu entry. Equality is defaulted so that a test can compare the whole recorded
  // menu with an expected vector.
  struct MenuEntry {
    MenuHandle parent;
    std::string title;
    enum Kind { kItem, kSubmenu, kSeparator } kind;
    int id;  // the command identifier of an item, the handle of a submenu

    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
  };

  // Each call appends a new list rather than replacing the last one, so a test sees every history
  // handed over, in order.
  void SetMessageList(std::vector<MessageListItem> items) override {
    std::lock_guard lock(mu_);
    lists.push_back(std::move(items));
  }
  // The request is recorded and waiters are woken before the failure check, so failed shows also
  // count in shown. With failShows = 2, the first two shows fail and the third succeeds.
  base::Result<void> MessageBoxShow(const MessageBoxRequest& request) override {
    std::lock_guard lock(mu_);
    shown.push_back(request);
    changed_.notify_all();
    if (failShows > 0) {
      --failShows;
      return base::Fail("the popup cannot be shown");
    }
    return {};
  }
  // The thread id is kept so that a test can check which of the core's tasks closed the popups.
  void MessageBoxClose() override {
    std::lock_guard lock(mu_);
    ++closes;
    closedOn.push_back(std::this_thread::get_id());
    changed_.notify_all();
  }
  void SetTitle(std::string text) override {
    std::lock_guard lock(mu_);
    title = std::move(text);
  }
  void SetHiddenMode(bool value) override {
    std::lock_guard lock(mu_);
    hiddenModes.push_back(value);
  }
  void Quit() override {
    std::lock_guard lock(mu_);
    ++quits;
  }
  // Numbering restarts with each clean: item ids restart from 0 and submenu handles from 1,
  // because 0 is kTopMenu.
  void CleanMenu(std::uint64_t value) override {
    std::lock_guard lock(mu_);
    menu.clear();
    nextID_ = 0;
    nextSubmenu_ = 1;
    generation = value;
  }
  // A title in failAdds fails before anything is recorded, and nextID_ is not advanced. With
  // failAdds = {"B"}, adding A, B and C gives A = 0 and C = 1.
  base::Result<int> AddMenuItem(MenuHandle parent, std::string text, std::string) override {
    std::lock_guard lock(mu_);
    if (failAdds.contains(text)) return base::Fail("no room");
    menu.push_back({parent, std::move(text), MenuEntry::kItem, nextID_});
    return nextID_++;
  }
  // Submenu handles are counted apart from item ids, so the first item and the first submenu get 0
  // and 1 respectively.
  base::Result<MenuHandle> AddMenu(MenuHandle parent, std::string text, std::string) override {
    std::lock_guard lock(mu_);
    if (failAdds.contains(text)) return base::Fail("no room");
    menu.push_back({parent, std::move(text), MenuEntry::kSubmenu, nextSubmenu_});
    return nextSubmenu_++;
  }
  base::Result<void> AddSeparator(MenuHandle parent) override {
    std::lock_guard lock(mu_);
    // Separators cannot be clicked, so they take the id -1, and failAdds never makes them fail.
    menu.push_back({parent, "", MenuEntry::kSeparator, -1});
    return {};
  }
  base::Result<void> LoadIcon(const std::filesystem::path& file) override {
    std::lock_guard lock(mu_);
    // Only a file named broken.png fails. A failed load is not recorded in loadedIcons.
    if (file.filename() == "broken.png") return base::Fail("not an icon");
    loadedIcons.push_back(file);
    return {};
  }
  void ApplyIcon() override {
    std::lock_guard lock(mu_);
    ++appliedIcons;
  }
  void SetTooltip(std::string text) override {
    std::lock_guard lock(mu_);
    tooltips.push_back(std::move(text));
  }
  void ShowBalloon(std::string text, std::string, int, BalloonIcon) override {
    std::lock_guard lock(mu_);
    balloons.push_back(std::move(text));
  }
  void LoadRebootNotificationIcon(const model::Configuration& config) override {
    std::lock_guard lock(mu_);
    rebootIcons.push_back(config.RebootNotificationIconFile);
  }
  void ShowTicketWindow() override {
    std::lock_guard lock(mu_);
    ++ticketWindows;
  }
  void ShowListView(ListViewRequest request) override {
    std::lock_guard lock(mu_);
    listViews.push_back(std::move(request));
  }
  void ShowCustomMessage(std::string caption, std::string heading, std::string text) override {
    std::lock_guard lock(mu_);
    customMessages.push_back({std::move(caption), std::move(heading), std::move(text)});
  }
  // The value is fixed and no record is kept, so no lock is needed.
  std::vector<model::KeyValue> BuildSystemInfo() override { return {{"Device", "test-host"}}; }

  // Waits until `count` popups have been asked for; false after `limit`.
  bool WaitForShows(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    // wait_for with a predicate returns the predicate's value at the deadline, so a count reached
    // just as time runs out still gives true.
    return changed_.wait_for(lock, limit, [&] { return shown.size() >= count; });
  }
  bool WaitForCloses(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return closes >= count; });
  }

  // Reads of the records below happen once the core is done with them, or
  // under Lock().
  [[nodiscard]] std::unique_lock<std::mutex> Lock() { return std::unique_lock(mu_); }

  std::vector<std::vector<MessageListItem>> lists;
  std::vector<MessageBoxRequest> shown;
  // The number of upcoming MessageBoxShow calls that fail; each failure decrements it.
  int failShows = 0;
  int closes = 0;
  std::vector<std::thread::id> closedOn;  // the thread of each close
  std::string title;
  std::vector<bool> hiddenModes;
  int quits = 0;
  std::vector<MenuEntry> menu;
  std::uint64_t generation = 0;
  // Titles whose AddMenuItem or AddMenu call fails.
  std::set<std::string> failAdds;
  std::vector<std::filesystem::path> loadedIcons;
  int appliedIcons = 0;
  std::vector<std::string> tooltips;
  std::vector<std::string> balloons;
  std::vector<std::string> rebootIcons;
  int ticketWindows = 0;
  std::vector<ListViewRequest> listViews;
  std::vector<std::vector<std::string>> customMessages;

 private:
  std::mutex mu_;  // guards every record above
  std::condition_variable changed_;
  // The next item id and the next submenu handle; CleanMenu resets both.
  int nextID_ = 0;
  MenuHandle nextSubmenu_ = 1;
};

// What the system actions were asked to do.
struct ActionLog {
  std::mutex mu;  // guards the lists below
  std::vector<std::string> ran;
  std::vector<std::string> opened;
  std::vector<std::string> started;
  // When set, startProgram records the call and then fails.
  bool failStart = false;

  // Each accessor returns a copy taken under the lock, so a test can read the log while the core's
  // tasks are still writing to it.
  std::vector<std::string> Ran() {
    std::lock_guard lock(mu);
    return ran;
  }
  std::vector<std::string> Opened() {
    std::lock_guard lock(mu);
    return opened;
  }
  std::vector<std::string> Started() {
    std::lock_guard lock(mu);
    return started;
  }
};

// The lambdas capture log by reference, so the log must outlive every SystemActions made from it.
inline SystemActions RecordingActions(ActionLog& log) {
  return {
      .runCommand =
          [&log](const std::string& program) -> base::Result<void> {
        std::lock_guard lock(log.mu);
        log.ran.push_back(program);
        // A program name containing a space fails after it has been recorded. For example,
        // "notepad" succeeds and "no such" fails.
        if (program.find(' ') != std::string::npos) return base::Fail("no such program");
        return {};
      },
      .openUrl =
          [&log](const std::string& url) -> base::Result<void> {
        std::lock_guard lock(log.mu);
        log.opened.push_back(url);
        return {};
      },
      .executablePath = []() -> base::Result<std::filesystem::path> {
        // A fixed path is returned, so tests do not depend on where the test binary runs.
        return std::filesystem::path("C:/Brivel/bin/platform-brivel-tray.exe");
      },
      .startProgram =
          [&log](const std::filesystem::path& program, const std::string& argument) -> base::Result<void> {
        std::lock_guard lock(log.mu);
        // Each start is recorded as the generic-form path, a space, then the argument, so that a
        // test compares a single string.
        log.started.push_back(program.generic_string() + " " + argument);
        if (log.failStart) return base::Fail("access denied");
        return {};
      },
  };
}

inline constexpr std::string_view kTestAccount = "ACME\\John Smith";
inline constexpr std::string_view kTestChatKey = "0123456789abcdef0123456789ABCDEF";

// The tray's core assembled around fake windows and recorded system
// actions, with a fixed clock, a resource folder of its own and no pause
// between events. The tasks are not started; a test starts what it needs.
class CoreFixture : public ::testing::Test {
 protected:
  // The resource folder gets a default_icon.png whose content is only text; FakeWindows never
  // reads icon content, it only judges by file name.
  CoreFixture() {
    std::filesystem::create_directories(dir_ / "Brivel" / "Resources");
    base::testing::WriteFile(dir_ / "Brivel" / "Resources" / "default_icon.png", "png");
  }

  // Writes the configuration file that a reload reads.
  void WriteConfiguration(std::string_view json) {
    // The file is written at the configuration path that resources_ gives.
    base::testing::WriteFile(resources_.ConfigurationPath(), json);
  }

  // Members are initialised in declaration order and destroyed in reverse. dir_ must come before
  // resources_, and windows_, quitter_ and menu_ before events_, so events_ is destroyed first.
  logger::testing::LogCapture capture_;
  base::testing::TempDir dir_;
  Resources resources_ = InitTrayConfig(dir_ / "profile", dir_ / "Brivel" / "bin" / "platform-brivel-tray.exe");
  FakeWindows windows_;
  ActionLog actions_;
  PollValues values_;
  OutgoingQueue outgoing_ = base::MakeChannel<model::UIEvent>(kOutgoingQueueCapacity);
  QuitQueue quit_ = base::MakeChannel<bool>(kQuitQueueCapacity);
  // The fixed clock gives every test the same current time.
  base::FixedTimeSource clock_{base::TimePoint(std::chrono::seconds(1765700000))};
  ChatKey chatKey_{crypto::SecretBytes(kTestChatKey)};
  Quitter quitter_{windows_, quit_, capture_.Logger()};
  // menu_ and events_ each get their own RecordingActions, but both write into actions_, so the
  // log interleaves their calls.
  Menu menu_{windows_,  resources_, values_, outgoing_, quitter_, chatKey_, std::string(kTestAccount),
             RecordingActions(actions_), clock_, capture_.Logger()};
  EventProcessor events_{windows_, menu_, quitter_, values_, outgoing_, resources_, std::string(kTestAccount),
                         RecordingActions(actions_), clock_, capture_.Logger(),
                         EventOptions{.eventPause = std::chrono::milliseconds(0),
                                      .timerExtension = std::chrono::milliseconds(0),
                                      .fetch = [](std::string_view, const std::filesystem::path&) -> base::Result<void> {
                                        // Every download fails, so paths that fetch a file take
                                        // their failure branch.
                                        return base::Fail("no network in tests");
                                      },
                                      .popover = nullptr}};
};

// What the outgoing queue holds now, in order.
inline std::vector<model::UIEvent> Drain(const OutgoingQueue& queue) {
  // TryReceive is called until it yields nothing, so only events already queued are taken and the
  // call never waits.
  std::vector<model::UIEvent> out;
  while (auto event = queue->TryReceive()) out.push_back(std::move(*event));
  return out;
}

}  // namespace brivel::tray::testing
