// The custom message window under Wine on a display.
#include "brivel-tray/ui/custommessagewindow/custom_message_window.h"

#include <gtest/gtest.h>

#include "brivel-tray/ui/common/accessible_test_support.h"
#include "brivel-tray/ui/common/test_support.h"
#include "brivel-tray/ui/custommessagewindow/clipboard.h"
#include "brivel-tray/ui/custommessagewindow/window_test_support.h"
#include "common/sys/com.h"

namespace brivel::tray::ui {
namespace {

using testing::PumpUntil;
using testing::ShippedResources;

std::string Lines(int count, const std::string& prefix = "Line ") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += prefix + std::to_string(i) + (i < count ? "\n" : "");
  return text;
}

// Each test gets a freshly created window. SetUp stops the test when the module instance or Create
// fails, and checks that Create leaves the window hidden.
class CustomMessageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto instance = GetInstance();
    ASSERT_TRUE(instance.has_value());
    auto created = window_.Create(*instance, ShippedResources());
    ASSERT_TRUE(created.has_value()) << created.error().Text();
    EXPECT_FALSE(IsWindowVisible(window_.Handle()));
  }
  // The condition never turns true, so this always pumps messages for the full 50 ms and queued
  // messages are handled before the checks.
  void Settle() { PumpUntil([] { return false; }, std::chrono::milliseconds(50)); }
  RECT WindowRect() const {
    RECT r{};
    GetWindowRect(window_.Handle(), &r);
    return r;
  }
  bool ScrollBarShown() const { return (GetWindowLongPtrW(window_.Handle(), GWL_STYLE) & WS_VSCROLL) != 0; }
  // The "Copy" button's top in the client area.
  int ButtonTop() const {
    // Turns the button's screen rectangle into client coordinates, so the value moves as the
    // content scrolls.
    HWND button = GetDlgItem(window_.Handle(), kCopyButtonId);
    RECT r{};
    GetWindowRect(button, &r);
    POINT p{r.left, r.top};
    ScreenToClient(window_.Handle(), &p);
    return p.y;
  }
  void Scroll(WORD request) {
    SendMessageW(window_.Handle(), WM_VSCROLL, MAKEWPARAM(request, 0), 0);
  }
  void Wheel(int delta) {
    // The wheel delta goes in the high word as a signed 16-bit value. The cast through short keeps
    // its bits, so -120 is sent as 0xFF88 and read back as one notch down.
    SendMessageW(window_.Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(delta))), 0);
  }

  CustomMessageWindow window_;
};

TEST_F(CustomMessageWindowTest, OneShortLineGivesTheSmallestWindowWithoutScrollBar) {
  window_.Show("IT department", "Note", "Closed.");
  Settle();
  EXPECT_TRUE(IsWindowVisible(window_.Handle()));
  const RECT r = WindowRect();
  // One short line gives the 200 by 200 minimum in both directions.
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_EQ(r.bottom - r.top, 200);
  EXPECT_FALSE(ScrollBarShown());
  wchar_t caption[64] = {};
  GetWindowTextW(window_.Handle(), caption, 64);
  EXPECT_STREQ(caption, L"IT department");
  // With nothing to scroll, the range ends at 0 and the button sits 16 pixels below the client
  // top.
  EXPECT_EQ(window_.Layout().maxPos, 0);
  EXPECT_EQ(ButtonTop(), 16);
  // Centred on the screen.
  EXPECT_EQ(r.left, GetSystemMetrics(SM_CXSCREEN) / 2 - 100);
  // For a 200-pixel window, the top is half the screen height less 100, as the left edge is half
  // the width less 100.
  EXPECT_EQ(r.top, GetSystemMetrics(SM_CYSCREEN) / 2 - 100);

  SendMessageW(window_.Handle(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(window_.Handle()));
  // WM_CLOSE hides the window but keeps its handle, so a later Show reuses it.
  EXPECT_NE(window_.Handle(), nullptr);
}

TEST_F(CustomMessageWindowTest, ALongTextScrollsByLinePageThumbAndWheel) {
  window_.Show("Notice", "Two hundred lines", Lines(200));
  Settle();
  const RECT r = WindowRect();
  // Two hundred lines pass the 500-pixel cap, so the height stops there and the rest scrolls.
  EXPECT_EQ(r.bottom - r.top, 500);
  EXPECT_TRUE(ScrollBarShown());
  const int maxPos = window_.Layout().maxPos;
  // The scroll range ends at the content's full height less the 500 pixels of the window.
  EXPECT_EQ(maxPos, window_.Layout().realHeight - 500);
  EXPECT_GT(maxPos, 2000);

  // One wheel notch down moves 10 pixels. The button, a child window, moves up with the content,
  // and the bar's own position follows.
  Wheel(-120);
  EXPECT_EQ(window_.ScrollPos(), 10);
  EXPECT_EQ(ButtonTop(), 16 - 10);
  EXPECT_EQ(GetScrollPos(window_.Handle(), SB_VERT), 10);
  // A line is 1 pixel here: five lines up from 10 leave 5.
  for (int i = 0; i < 5; ++i) Scroll(SB_LINEUP);
  EXPECT_EQ(window_.ScrollPos(), 5);
  Scroll(SB_PAGEUP);  // less than a page above: stays
  EXPECT_EQ(window_.ScrollPos(), 5);
  // A page down adds 10, so 5 becomes 15.
  Scroll(SB_PAGEDOWN);
  EXPECT_EQ(window_.ScrollPos(), 15);
  // Two notches up would reach -15, so the offset clamps at 0.
  Wheel(240);
  EXPECT_EQ(window_.ScrollPos(), 0);
  Scroll(SB_BOTTOM);
  EXPECT_EQ(window_.ScrollPos(), maxPos);
  Wheel(-120);
  EXPECT_EQ(window_.ScrollPos(), maxPos);
  Scroll(SB_PAGEDOWN);
  EXPECT_EQ(window_.ScrollPos(), maxPos);

  // A new text starts at the top, the button with it.
  window_.Show("Notice", "Short", "One line.");
  Settle();
  EXPECT_EQ(window_.ScrollPos(), 0);
  EXPECT_EQ(ButtonTop(), 16);
  EXPECT_FALSE(ScrollBarShown());
}

// By keyboard alone: the navigation keys scroll as the scroll bar does,
// Tab reaches "Copy" where Enter and Space copy, and Esc closes.
TEST_F(CustomMessageWindowTest, KeyboardScrollsCopiesAndCloses) {
  window_.Show("Notice", "Two hundred lines", Lines(200));
  Settle();
  HWND window = window_.Handle();
  HWND copy = GetDlgItem(window, kCopyButtonId);
  const auto press = [&](WPARAM key) { testing::PressKey(window, key); };
  const int maxPos = window_.Layout().maxPos;
  // The keys move as the scroll requests do: Down and Up by 1, Page Down and Page Up by 10, End
  // and Home to the ends. Page Up from 10 reaches 0.
  press(VK_DOWN);
  EXPECT_EQ(window_.ScrollPos(), 1);
  press(VK_NEXT);
  EXPECT_EQ(window_.ScrollPos(), 11);
  press(VK_UP);
  EXPECT_EQ(window_.ScrollPos(), 10);
  press(VK_PRIOR);
  EXPECT_EQ(window_.ScrollPos(), 0);
  press(VK_END);
  EXPECT_EQ(window_.ScrollPos(), maxPos);
  press(VK_HOME);
  EXPECT_EQ(window_.ScrollPos(), 0);

  press(VK_TAB);
  ASSERT_EQ(GetFocus(), copy);
  for (WPARAM key : {VK_RETURN, VK_SPACE}) {
    // Putting other text on the clipboard first proves that each key made a new copy.
    ASSERT_TRUE(CopyToClipboard(window, L"before").has_value());
    press(key);
    EXPECT_EQ(testing::ClipboardText().substr(0, 16), L"Line 1\r\nLine 2\r\n") << key;
  }
  press(VK_DOWN);  // from "Copy" too
  EXPECT_EQ(window_.ScrollPos(), 1);
  // A second Tab takes the focus from the button back to the window itself.
  press(VK_TAB);
  EXPECT_EQ(GetFocus(), window);
  // The first pass presses Esc with the window focused. The second pass shows the window again,
  // since Esc hid it, and presses Esc from the button.
  for (bool fromCopy : {false, true}) {
    if (!IsWindowVisible(window)) window_.Show("Notice", "Again", "Short.");
    if (fromCopy) press(VK_TAB);
    press(VK_ESCAPE);
    EXPECT_FALSE(IsWindowVisible(window)) << fromCopy;
  }
}

TEST_F(CustomMessageWindowTest, AVeryLongTextIsDrawnWhereverItIsScrolledTo) {
  // Far taller than any bitmap a window could hold at once.
  window_.Show("Notice", "Long", Lines(30000, "A rather long line of the configured text, number "));
  Settle();
  // At 30000 lines the content is over 300000 pixels tall. Both ends must show more than 500 dark
  // pixels once UpdateWindow forces the paint.
  EXPECT_GT(window_.Layout().realHeight, 300000);
  RECT client{};
  GetClientRect(window_.Handle(), &client);
  for (WORD request : {SB_TOP, SB_BOTTOM}) {
    Scroll(request);
    UpdateWindow(window_.Handle());
    EXPECT_GT(testing::DarkPixels(window_.Handle(), client), 500) << request;
  }
}

// In a forced high-contrast theme: the theme's window colour behind the
// theme's (light) text colour.
TEST_F(CustomMessageWindowTest, HighContrastDrawsWithTheSystemColours) {
  testing::ForcedHighContrast forced;
  window_.Show("IT department", "Note", "The help desk is closed on Friday.");
  Settle();
  // A pixel near the corner lies outside the texts, so it shows the theme's window colour.
  EXPECT_EQ(testing::PixelAt(window_.Handle(), 2, 2), testing::kThemeWindow);
  const Rect& t = window_.Layout().text;
  const RECT text{t.left, t.top, t.right, t.bottom};
  // Fewer dark pixels than the text rectangle holds means part of it is drawn light, as the
  // theme's text colour is.
  EXPECT_LT(testing::DarkPixels(window_.Handle(), text), (text.right - text.left) * (text.bottom - text.top));
}

TEST_F(CustomMessageWindowTest, CopyPutsTheTextWithCarriageReturnsOnTheClipboard) {
  // The second line already ends in \r\n and reaches the clipboard without a doubled carriage
  // return, while bare line feeds gain one.
  window_.Show("Notice", "Title", "First line\nSecond line\r\nThird line");
  Settle();
  SendMessageW(GetDlgItem(window_.Handle(), kCopyButtonId), BM_CLICK, 0, 0);
  Settle();
  EXPECT_EQ(testing::ClipboardText(), L"First line\r\nSecond line\r\nThird line");
}

TEST_F(CustomMessageWindowTest, AScreenReaderReadsTitleTextAndCopy) {
  // Reading the parts needs COM on this thread for the test's scope.
  const sys::ComApartment com;
  window_.Show("Notice", "Title", Lines(60));
  Settle();
  // Scrolling a page first shows that the reported places follow the scroll offset.
  Scroll(SB_PAGEDOWN);
  const std::vector<testing::ReadPart> parts = testing::ReadParts(window_.Handle());
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, L"Title");
  EXPECT_EQ(parts[0].role, ROLE_SYSTEM_STATICTEXT);
  // The whole text, with the line breaks it is shown with.
  EXPECT_EQ(parts[1].name.substr(0, 16), L"Line 1\r\nLine 2\r\n");
  EXPECT_EQ(parts[1].role, ROLE_SYSTEM_STATICTEXT);
  EXPECT_EQ(parts[2].name, L"Copy");
  EXPECT_EQ(parts[2].role, ROLE_SYSTEM_PUSHBUTTON);
  // The title's place follows the scrolling: it is above the client area now.
  sys::Com<IAccessible> object = testing::ClientObject(window_.Handle());
  ASSERT_TRUE(object);
  long x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(object->accLocation(&x, &y, &w, &h, testing::ChildId(1)), S_OK);
  POINT origin{0, 0};
  ClientToScreen(window_.Handle(), &origin);
  // The reported top is in screen coordinates: the client origin, plus the title's layout top,
  // less the scroll offset.
  EXPECT_EQ(y, origin.y + window_.Layout().title.top - window_.ScrollPos());
  EXPECT_GT(window_.ScrollPos(), 0);
  // Part 3 is "Copy"; acting on it copies the text as a click does.
  ASSERT_EQ(testing::ActOnPart(window_.Handle(), 3), S_OK);
  EXPECT_EQ(testing::ClipboardText().substr(0, 8), L"Line 1\r\n");
}

// Each pass makes its own window with the DPI forced before Create, so its fonts and sizes follow
// that DPI.
TEST(CustomMessageWindowScreenshotTest, DrawsAtEveryDpi) {
  sys::ComApartment com;
  const std::string text =
      "The help desk moves to the new building on Monday.\n\n"
      "From 8:00 you can reach us at extension 4400 or at https://help.example.com/requests/new-building-move.\n\n" +
      Lines(40, "Floor plan note ");
  for (int dpi : {96, 192}) {
    SCOPED_TRACE(dpi);
    CustomMessageWindow window;
    window.OverrideDpi(dpi);
    auto created = window.Create(*GetInstance(), ShippedResources());
    ASSERT_TRUE(created.has_value()) << created.error().Text();
    window.Show("IT department", "The help desk is moving to the new building", text);
    RECT r{};
    GetWindowRect(window.Handle(), &r);
    // The width stays within 500 scaled pixels, and the height meets that cap because the text is
    // longer than fits.
    EXPECT_LE(r.right - r.left, Scale(500, dpi));
    EXPECT_EQ(r.bottom - r.top, Scale(500, dpi));
    EXPECT_TRUE(window.Layout().ScrollBar());
    // The title stays clear of the "Copy" button and of the text.
    EXPECT_LT(window.Layout().title.right, window.Layout().copyButton.left);
    EXPECT_LT(window.Layout().title.bottom, window.Layout().text.top);
    auto saved = testing::SaveScreenshot(window.Handle(), "custom-message-" + std::to_string(dpi) + "dpi");
    ASSERT_TRUE(saved.has_value()) << saved.error().Text();
  }
}

}  // namespace
}  // namespace brivel::tray::ui
