// What the popup tests share: clicks and keys as window messages, the
// answers that reached the popover queue, and screenshots.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "brivel-tray/events/events.h"
#include "brivel-tray/ui/common/outbox.h"
#include "brivel-tray/ui/common/test_support.h"
#include "brivel-tray/ui/common/wic.h"
#include "brivel-tray/ui/common/win32.h"

namespace brivel::tray::ui::testing {

inline POINT Center(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// A click where the popup's own procedure sees it, as a mouse would give it.
inline void Click(HWND window, POINT at) {
  const LPARAM where = MAKELPARAM(at.x, at.y);
  SendMessageW(window, WM_MOUSEMOVE, 0, where);
  SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
  SendMessageW(window, WM_LBUTTONUP, 0, where);
}
inline void Click(HWND window, const RECT& rect) { Click(window, Center(rect)); }

// Key presses as the popup's own procedure sees them once it is active.
inline void Key(HWND window, WPARAM key) {
  SendMessageW(window, WM_KEYDOWN, key, 1);
  SendMessageW(window, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001));
}
inline void ShiftTab(HWND window) {
  SendMessageW(window, WM_KEYDOWN, VK_SHIFT, 1);
  Key(window, VK_TAB);
  SendMessageW(window, WM_KEYUP, VK_SHIFT, static_cast<LPARAM>(0xC0000001));
}
// Whether the keyboard's focus mark is on `part`.
template <class Popup>
bool FocusOn(const Popup& popup, const RECT& part) {
  const auto focused = popup.FocusedPart();
  return focused && EqualRect(&*focused, &part);
}

// Shows a request in a popup and checks that it is up.
template <class Popup>
void ShowPopup(Popup& popup, const MessageBoxRequest& request) {
  auto shown = popup.Show(request);
  ASSERT_TRUE(shown.has_value()) << shown.error().Text();
  ASSERT_TRUE(popup.Showing());
}

// The popover queue as a popup's answers reach it in the tray: through an
// outbox that never waits, whose waiting answers go on with the next
// answer or, here, the next Drain (the main window flushes on a timer).
class PopoverAnswers {
 public:
  explicit PopoverAnswers(std::size_t capacity) : queue_(base::MakeChannel<MessageParams>(capacity)) {}

  [[nodiscard]] AnswerSink Sink() {
    return [this](MessageParams params) { outbox_.Send(std::move(params)); };
  }
  [[nodiscard]] base::Channel<MessageParams>* operator->() const { return queue_.get(); }
  [[nodiscard]] std::vector<MessageParams> Drain() {
    outbox_.Flush();
    std::vector<MessageParams> out;
    while (auto params = queue_->TryReceive()) out.push_back(std::move(*params));
    return out;
  }

 private:
  static constexpr std::size_t kWaitingLimit = 1000;
  PopoverQueue queue_;
  Outbox<MessageParams> outbox_{queue_, kWaitingLimit};
};

inline std::vector<MessageParams> Drain(PopoverAnswers& answers) { return answers.Drain(); }

inline SIZE ClientSize(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return {client.right, client.bottom};
}

inline RECT WindowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// The work area of the monitor the window is on.
inline RECT WorkArea(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  return monitor.rcWork;
}

// `request` with a title of `titleLength` characters and no blank, and a
// text of 300 lines: taller than any screen.
inline MessageBoxRequest TallRequest(MessageBoxRequest request, std::size_t titleLength) {
  request.Title = std::string(titleLength, 'W');
  request.Text.clear();
  for (int i = 1; i <= 300; ++i) request.Text += "Line " + std::to_string(i) + " of the notice.\n";
  return request;
}

inline void PumpFor(std::chrono::milliseconds time) {
  PumpUntil([] { return false; }, time);
}

// Lets the popup paint, then saves what the screen shows of it.
inline void Screenshot(HWND window, const std::string& name) {
  PumpFor(std::chrono::milliseconds(300));
  const auto folder = std::filesystem::path(BRIVEL_SCREENSHOT_DIR);
  std::filesystem::create_directories(folder);
  const auto file = folder / (name + ".png");
  auto saved = SaveWindowPng(window, file);
  ASSERT_TRUE(saved.has_value()) << saved.error().Text();
  EXPECT_GT(std::filesystem::file_size(file), 500u) << name;
}

}  // namespace brivel::tray::ui::testing
