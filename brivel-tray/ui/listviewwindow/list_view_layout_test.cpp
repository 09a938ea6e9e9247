#include "brivel-tray/ui/listviewwindow/list_view_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brivel::tray::ui {
namespace {

// Stands in for the two fonts: headings 9 pixels a character and 21 high,
// ordinary lines 7 and 17, times the DPI's factor; nothing takes no room.
MeasureListText Fonts(int factor = 1) {
  return [factor](std::string_view text, bool heading) {
    if (text.empty()) return TextExtent{};
    const int chars = static_cast<int>(text.size());
    return heading ? TextExtent{0, 9 * chars * factor, 21 * factor} : TextExtent{0, 7 * chars * factor, 17 * factor};
  };
}

ListViewLayout Layout(const std::vector<model::KeyValue>& content, TextExtent header, int dpi = 96,
                      int screenHeight = 1200) {
  const int factor = dpi / 96;
  return LayoutListView({.header = header,
                         .copy = {0, 30 * factor, 17 * factor},
                         .content = content,
                         .measure = Fonts(factor),
                         .scrollBarWidth = 17,
                         .screenHeight = screenHeight,
                         .dpi = dpi});
}

const std::vector<model::KeyValue> kContacts = {{"Phone", "555"}, {"Email", "help@example.com"}};

TEST(ListViewLayoutTest, ContactDetailsAreAsWideAsHeaderAndButtonNeed) {
  const ListViewLayout l = Layout(kContacts, {0, 120, 28});
  // The lines alone would be 213 wide; header and button need 235, and the
  // key column takes the difference.
  EXPECT_EQ(l.contentWidth, 235);
  EXPECT_EQ(l.keyColumn, 78);
  EXPECT_EQ(l.contentHeight, 42);
  EXPECT_EQ(l.headerText, (Rect{11, 6, 162, 35}));
  EXPECT_EQ(l.copyButton, (Rect{169, 5, 253, 34}));
  EXPECT_EQ(l.headerHeight, 49);
  EXPECT_EQ(l.clientWidth, 265);
  EXPECT_EQ(l.clientHeight, 116);
  EXPECT_EQ(l.centringHeight, 91);
  // The list reaches the client area's bottom edge and no further.
  EXPECT_EQ(l.list, (Rect{13, 59, 264, 116}));
  // The first key is no heading: a line under the header.
  EXPECT_TRUE(l.separator);
  EXPECT_EQ(l.separatorLine, (Rect{12, 47, 253, 48}));

  // Everything scales with the DPI (the header and button decide the width).
  const ListViewLayout big = Layout(kContacts, {0, 240, 56}, 192);
  const auto twice = [](Rect r) { return Rect{2 * r.left, 2 * r.top, 2 * r.right, 2 * r.bottom}; };
  EXPECT_EQ(big.list, twice(l.list));
  EXPECT_EQ(big.copyButton, twice(l.copyButton));
  EXPECT_EQ(big.headerText, twice(l.headerText));
  EXPECT_EQ(big.clientHeight, 2 * l.clientHeight);
}

TEST(ListViewLayoutTest, HeadingsAndMultiLineValues) {
  const std::vector<model::KeyValue> report = {
      {"##Device", ""}, {"Computer Name:", "PC-1"}, {"##Network", ""}, {"Adapter:", "Ethernet\nSecond line"}};
  const ListViewLayout l = Layout(report, {0, 200, 28});
  ASSERT_EQ(l.lines.size(), 4u);
  struct Expected {
    const char* key;
    bool heading;
    int height, keyTop;
  } expected[] = {{"Device", true, 31, 0},  // the first heading: 10 above
                  {"Computer Name:", false, 21, 0},
                  {"Network", true, 51, 20},  // any other: 30 above, drawn 20 lower
                  {"Adapter:", false, 42, 0}};  // two value lines, each 17 + 4
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(l.lines[i].key, expected[i].key) << i;
    EXPECT_EQ(l.lines[i].heading, expected[i].heading) << i;
    EXPECT_EQ(l.lines[i].height, expected[i].height) << i;
    EXPECT_EQ(l.lines[i].keyTop, expected[i].keyTop) << i;
  }
  EXPECT_EQ(l.contentHeight, 145);
  EXPECT_EQ(l.contentWidth, 315);
  EXPECT_EQ(l.keyColumn, 193);
  EXPECT_FALSE(l.separator);

  // Keys and values of their own widths: the widest key sets the column,
  // the widest value line (with room for a scroll bar) the rest.
  const ListViewLayout wide = Layout({{"A much longer key:", "x"}, {"K", "a value that is rather long\nshort"}}, {0, 50, 28});
  EXPECT_EQ(wide.keyColumn, 18 * 7 + 21);
  EXPECT_EQ(wide.contentWidth, wide.keyColumn + 27 * 7 + 1 + 34 + 10);
}

TEST(ListViewLayoutTest, ALongReportScrollsInsideThreeQuartersOfTheScreen) {
  std::vector<model::KeyValue> report;
  for (int i = 0; i < 200; ++i) report.push_back({"Line " + std::to_string(i) + ":", "value"});
  const ListViewLayout l = Layout(report, {0, 200, 28});
  EXPECT_EQ(l.contentHeight, 200 * 21);
  EXPECT_EQ(l.centringHeight, 900);
  EXPECT_EQ(l.clientHeight, 925);
  EXPECT_EQ(l.list.top, l.headerHeight + 10);
  EXPECT_EQ(l.list.bottom, l.clientHeight);
  EXPECT_LT(l.list.Height(), l.contentHeight);

  // Nothing to show: the header alone, with its line.
  const ListViewLayout empty = Layout({}, {0, 120, 28});
  EXPECT_EQ(empty.contentHeight, 0);
  EXPECT_EQ(empty.contentWidth, 235);
  EXPECT_TRUE(empty.separator);
}

}  // namespace
}  // namespace brivel::tray::ui
