// The list window under Wine on a display, with contact details and the
// report of the machine the test runs on.
#include "brivel-tray/ui/listviewwindow/list_view_window.h"

#include <gtest/gtest.h>

#include "brivel-tray/systeminfo/copy_text.h"
#include "brivel-tray/systeminfo/machine_source.h"
#include "brivel-tray/ui/common/accessible_test_support.h"
#include "brivel-tray/ui/common/test_support.h"
#include "brivel-tray/ui/custommessagewindow/clipboard.h"
#include "brivel-tray/ui/custommessagewindow/window_test_support.h"
#include "common/base/utf.h"
#include "common/logger/test_support.h"
#include "common/sys/com.h"

namespace brivel::tray::ui {
namespace {

using testing::PumpUntil;
using testing::ShippedResources;

// Every request here gives its values this colour. The separator checks compare a screen pixel
// against it, so where no line is drawn, the pixel there must be some other colour.
constexpr COLORREF kValueColour = 0x00666666;

// Three rows. The first key is no heading, so the window draws a line under the header. The third
// value spans two lines, so its row is taller than the others.
ListViewRequest Contacts() {
  return {.Title = "Contact details",
          .Header = "Contact info",
          .Items = {{"Phone:", "+1 555 0100"}, {"Email:", "help@example.com"}, {"Hours:", "8:00 to 17:00\nMonday to Friday"}},
          .ValueColour = kValueColour};
}

// The items come from the machine running the test, so their contents vary. The tests check only
// the row count, the copied text's first characters, and that the copy equals ListViewCopyText of
// the same items.
ListViewRequest Report() {
  logger::testing::LogCapture capture;
  return {.Title = "System information",
          .Header = "System information",
          .Items = BuildSystemInfo(capture.Logger()),
          .ValueColour = kValueColour};
}

// Each test gets a window that is created but hidden. Show fills it and makes it visible.
class ListViewWindowTest : public ::testing::Test {
 protected:
  // ASSERT ends the test at once when there is no instance or creation fails. The last check holds
  // that creating alone never shows the window.
  void SetUp() override {
    auto instance = GetInstance();
    ASSERT_TRUE(instance.has_value());
    auto created = window_.Create(*instance, ShippedResources());
    ASSERT_TRUE(created.has_value()) << created.error().Text();
    EXPECT_FALSE(IsWindowVisible(window_.Handle()));
  }
  // The predicate never holds, so this always pumps messages for the full 50 ms. That lets layout
  // and painting finish before sizes or pixels are read.
  void Settle() { PumpUntil([] { return false; }, std::chrono::milliseconds(50)); }
  HWND List() const { return GetDlgItem(window_.Handle(), kListViewListId); }
  // LB_GETTOPINDEX gives the first visible row, so the scroll tests read the position through it
  // rather than through a selection.
  int TopIndex() const { return static_cast<int>(SendMessageW(List(), LB_GETTOPINDEX, 0, 0)); }
  COLORREF Pixel(int x, int y) { return testing::PixelAt(window_.Handle(), x, y); }
  // The buffer is zeroed, so a failed read gives an empty string. Text longer than 255 characters
  // comes back cut.
  std::wstring Text(HWND control) const {
    wchar_t text[256] = {};
    GetWindowTextW(control, text, 256);
    return text;
  }
  HWND Header() const { return GetWindow(window_.Handle(), GW_CHILD); }

  ListViewWindow window_;
};

TEST_F(ListViewWindowTest, ContactDetailsFillTheWindowWithALineUnderTheHeader) {
  window_.Show(Contacts());
  Settle();
  EXPECT_TRUE(IsWindowVisible(window_.Handle()));
  EXPECT_EQ(Text(window_.Handle()), L"Contact details");
  // One list row for each of the three items.
  EXPECT_EQ(SendMessageW(List(), LB_GETCOUNT, 0, 0), 3);
  const ListViewLayout& l = window_.Layout();
  RECT client{};
  GetClientRect(window_.Handle(), &client);
  // The layout's stored client size must match the real client area, or its rectangles would be
  // drawn in the wrong place.
  EXPECT_EQ(client.right, l.clientWidth);
  EXPECT_EQ(client.bottom, l.clientHeight);
  // The value of two lines makes its row taller than the others.
  RECT first{}, third{};
  // LB_GETITEMRECT fills each row's rectangle in list coordinates. Only the heights are compared.
  SendMessageW(List(), LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
  SendMessageW(List(), LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&third));
  EXPECT_GT(third.bottom - third.top, first.bottom - first.top);
  // The first key is no heading: a line in the values' colour under the header.
  ASSERT_TRUE(l.separator);
  // The separator's midpoint, read on its top pixel row.
  EXPECT_EQ(Pixel((l.separatorLine.left + l.separatorLine.right) / 2, l.separatorLine.top), kValueColour);

  // WM_CLOSE only hides. The handle stays, so the same window can be shown again.
  SendMessageW(window_.Handle(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(window_.Handle()));
  EXPECT_NE(window_.Handle(), nullptr);
}

// In a forced high-contrast theme the line, the rows and the list below its
// last row take the theme's colours.
TEST_F(ListViewWindowTest, HighContrastDrawsWithTheSystemColours) {
  testing::ForcedHighContrast forced;
  window_.Show(Contacts());
  Settle();
  const ListViewLayout& l = window_.Layout();
  ASSERT_TRUE(l.separator);
  EXPECT_EQ(Pixel((l.separatorLine.left + l.separatorLine.right) / 2, l.separatorLine.top), testing::kThemeText);
  RECT first{}, list{};
  SendMessageW(List(), LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
  GetClientRect(List(), &list);
  // One point just inside the first row's top-right corner and one near the bottom of the list,
  // below the last of the three rows. Both must be the theme's window colour.
  EXPECT_EQ(testing::PixelAt(List(), first.right - 2, first.top + 1), testing::kThemeWindow);
  EXPECT_EQ(testing::PixelAt(List(), list.right / 2, list.bottom - 2), testing::kThemeWindow);
}

TEST_F(ListViewWindowTest, TheReportOfThisMachineIsShownAndCopied) {
  const ListViewRequest report = Report();
  // Without items, the count check below would pass on an empty list and prove nothing.
  ASSERT_FALSE(report.Items.empty());
  window_.Show(report);
  Settle();
  EXPECT_EQ(SendMessageW(List(), LB_GETCOUNT, 0, 0), static_cast<LRESULT>(report.Items.size()));
  // It starts with a heading: no line under the header.
  EXPECT_FALSE(window_.Layout().separator);
  // separatorLine is still laid out when separator is false. Its midpoint must then show no line
  // in the value colour.
  const Rect& line = window_.Layout().separatorLine;
  EXPECT_NE(Pixel((line.left + line.right) / 2, line.top), kValueColour);

  // BM_CLICK presses "Copy" as a mouse click would. Settle lets the copy reach the clipboard.
  SendMessageW(GetDlgItem(window_.Handle(), kCopyButtonId), BM_CLICK, 0, 0);
  Settle();
  const std::wstring copied = testing::ClipboardText();
  // Checked on its own ahead of the whole text, so a wrong start shows plainly.
  EXPECT_EQ(copied.substr(0, 9), L"Device \n\n");
  EXPECT_EQ(copied, base::Utf8ToWideLossy(ListViewCopyText(report.Items)));

  // Shown again with other lines, it holds only those.
  window_.Show(Contacts());
  Settle();
  EXPECT_EQ(SendMessageW(List(), LB_GETCOUNT, 0, 0), 3);
  EXPECT_TRUE(window_.Layout().separator);
}

TEST_F(ListViewWindowTest, AScreenReaderReadsTheHeaderEveryLineAndCopy) {
  // The apartment stays for the whole test, since the accessibility reads below go through COM.
  const sys::ComApartment com;
  window_.Show(Contacts());
  Settle();
  const std::vector<testing::ReadPart> parts = testing::ReadParts(window_.Handle());
  // The header, the three rows and "Copy", in that order.
  ASSERT_EQ(parts.size(), 5u);
  const std::wstring names[] = {L"Contact info", L"Phone: +1 555 0100", L"Email: help@example.com",
                                L"Hours: 8:00 to 17:00\nMonday to Friday", L"Copy"};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].name, names[i]);
    // Every part but the last reads as static text; the last is a push button.
    EXPECT_EQ(parts[i].role, i + 1 < parts.size() ? ROLE_SYSTEM_STATICTEXT : ROLE_SYSTEM_PUSHBUTTON) << i;
  }
  EXPECT_EQ(parts[4].action, L"Press");
  // "Copy" acted on through the accessibility interface copies.
  ASSERT_EQ(testing::ActOnPart(window_.Handle(), 5), S_OK);
  EXPECT_EQ(testing::ClipboardText(), base::Utf8ToWideLossy(ListViewCopyText(Contacts().Items)));
}

TEST_F(ListViewWindowTest, ALongListScrollsInsideThreeQuartersOfTheScreen) {
  ListViewRequest request = Contacts();
  request.Items.clear();
  request.Items.push_back({"##Adapters", ""});
  // With the heading row, there are 201 rows.
  for (int i = 1; i <= 200; ++i) request.Items.push_back({"Adapter " + std::to_string(i) + ":", "Ethernet"});
  window_.Show(request);
  Settle();
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  RECT client{}, list{};
  GetClientRect(window_.Handle(), &client);
  // The window is capped at three quarters of the screen height plus 25. On a 1080-pixel screen,
  // that is 1080 * 3 / 4 + 25 = 835.
  EXPECT_EQ(client.bottom, screenHeight * 3 / 4 + 25);
  // The list ends at the window's bottom edge, so its last row can show.
  GetWindowRect(List(), &list);
  // Passing two points maps both corners of the screen rectangle into the window's client
  // coordinates.
  MapWindowPoints(nullptr, window_.Handle(), reinterpret_cast<POINT*>(&list), 2);
  EXPECT_EQ(list.bottom, client.bottom);
  EXPECT_NE(GetWindowLongPtrW(List(), GWL_STYLE) & WS_VSCROLL, 0);

  EXPECT_EQ(TopIndex(), 0);
  // A page moves the top row by more than 10 rows.
  SendMessageW(List(), WM_VSCROLL, MAKEWPARAM(SB_PAGEDOWN, 0), 0);
  const int page = TopIndex();
  EXPECT_GT(page, 10);
  // The cast packs the negative delta into the high word. One notch down moves the top row by
  // exactly one.
  SendMessageW(List(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
  EXPECT_EQ(TopIndex(), page + 1);
  SendMessageW(List(), WM_VSCROLL, MAKEWPARAM(SB_BOTTOM, 0), 0);
  Settle();
  // At the bottom the last row shows whole.
  RECT last{}, listClient{};
  // Row 200 is the last of the 201 rows.
  SendMessageW(List(), LB_GETITEMRECT, 200, reinterpret_cast<LPARAM>(&last));
  GetClientRect(List(), &listClient);
  EXPECT_GE(last.top, 0);
  EXPECT_LE(last.bottom, listClient.bottom);
}

// By keyboard alone: the navigation keys scroll the list, Tab reaches
// "Copy" where Enter copies, and Esc closes.
TEST_F(ListViewWindowTest, KeyboardScrollsCopiesAndCloses) {
  ListViewRequest request = Contacts();
  // Three contact rows plus 200 more make 203 rows.
  for (int i = 1; i <= 200; ++i) request.Items.push_back({"Line " + std::to_string(i) + ":", "value"});
  window_.Show(request);
  Settle();
  HWND window = window_.Handle();
  // Keys go to the main window, not to the list. The window must pass the navigation keys on to
  // the list.
  const auto press = [&](WPARAM key) { testing::PressKey(window, key); };
  press(VK_DOWN);
  // The down arrow scrolls by one row; there is no selection to move.
  EXPECT_EQ(TopIndex(), 1);
  press(VK_UP);
  EXPECT_EQ(TopIndex(), 0);
  press(VK_NEXT);
  EXPECT_GT(TopIndex(), 10);
  press(VK_PRIOR);
  EXPECT_EQ(TopIndex(), 0);
  press(VK_END);
  // End brings the top row past 150 of the 203 rows.
  EXPECT_GT(TopIndex(), 150);
  press(VK_HOME);
  EXPECT_EQ(TopIndex(), 0);

  press(VK_TAB);
  ASSERT_EQ(GetFocus(), GetDlgItem(window, kCopyButtonId));
  // The clipboard is first given other text, so the check after Enter shows that Enter copied.
  ASSERT_TRUE(CopyToClipboard(window, L"before").has_value());
  press(VK_RETURN);
  EXPECT_EQ(testing::ClipboardText(), base::Utf8ToWideLossy(ListViewCopyText(request.Items)));
  press(VK_TAB);
  // A second Tab leaves "Copy" and puts the focus back on the window itself.
  EXPECT_EQ(GetFocus(), window);
  press(VK_ESCAPE);
  EXPECT_FALSE(IsWindowVisible(window));
}

TEST(ListViewWindowScreenshotTest, DrawsTheReportAtEveryDpi) {
  sys::ComApartment com;
  const ListViewRequest report = Report();
  for (int dpi : {96, 192}) {
    SCOPED_TRACE(dpi);
    ListViewWindow window;
    // The DPI is overridden before Create, so the window is created at that DPI.
    window.OverrideDpi(dpi);
    auto created = window.Create(*GetInstance(), ShippedResources());
    ASSERT_TRUE(created.has_value()) << created.error().Text();
    window.Show(report);
    RECT frame{};
    GetWindowRect(window.Handle(), &frame);
    // Even at 192 DPI, the taller report must not be placed above the top of the screen.
    EXPECT_GE(frame.top, 0);
    // Each DPI gets its own file name, so the second run does not replace the first.
    auto saved = testing::SaveScreenshot(window.Handle(), "list-view-report-" + std::to_string(dpi) + "dpi");
    ASSERT_TRUE(saved.has_value()) << saved.error().Text();
  }
}

}  // namespace
}  // namespace brivel::tray::ui
