#include "brivel-tray/ui/custommessagewindow/custom_message_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace brivel::tray::ui {
namespace {

// Stands in for word-wrapped text: `lines` lines, the widest `widthPx`
// wide, each wrapped again into as many lines as the wrap width needs.
struct FakeText {
  int widthPx = 0;
  int lines = 1;
  int lineHeightPx = 17;
  std::vector<int> askedAt{};
  TextSize operator()(int wrap) {
    askedAt.push_back(wrap);
    const int perLine = widthPx <= wrap ? 1 : (widthPx + wrap - 1) / wrap;
    return {std::min(widthPx, wrap), lines * perLine * lineHeightPx};
  }
};

CustomMessageLayout Layout(FakeText& title, FakeText& text, int dpi = 96, int frame = 30) {
  return LayoutCustomMessage([&](int w) { return title(w); }, [&](int w) { return text(w); }, frame, dpi);
}

TEST(CustomMessageLayoutTest, SizesFromTheMeasuredTexts) {
  struct Case {
    const char* name;
    FakeText title, text;
    int dpi;
    int width, height, realHeight, maxPos;
  } cases[] = {
      // One short line: the smallest window, no scroll bar.
      {"short", {30, 1, 24}, {40, 1, 17}, 96, 200, 200, 131, 0},
      {"short at 192 DPI", {60, 1, 48}, {80, 1, 34}, 192, 400, 400, 232, 0},
      // The text decides the width: its width and the margins beside it.
      {"medium", {100, 1, 24}, {300, 3, 17}, 96, 455, 200, 165, 0},
      // 200 lines: the tallest window, scrolling through the rest.
      {"long", {100, 1, 24}, {300, 200, 17}, 96, 455, 500, 3514, 3014},
  };
  for (const auto& c : cases) {
    FakeText title = c.title, text = c.text;
    const CustomMessageLayout l = Layout(title, text, c.dpi);
    EXPECT_EQ(l.width, c.width) << c.name;
    EXPECT_EQ(l.height, c.height) << c.name;
    EXPECT_EQ(l.realHeight, c.realHeight) << c.name;
    EXPECT_EQ(l.maxPos, c.maxPos) << c.name;
    EXPECT_EQ(l.ScrollBar(), c.maxPos > 0) << c.name;
    // The "Copy" button keeps to the top right, beside the title.
    EXPECT_EQ(l.copyButton, (Rect{l.width - Scale(122, c.dpi), Scale(16, c.dpi), l.width - Scale(40, c.dpi),
                                  Scale(41, c.dpi)}))
        << c.name;
    EXPECT_LT(l.title.right, l.copyButton.left) << c.name;
    EXPECT_EQ(l.text.top, l.title.bottom + Scale(20, c.dpi)) << c.name;
  }
}

TEST(CustomMessageLayoutTest, TheTitleIsMeasuredWhereItIsDrawn) {
  // Wider than the window allows: wrapped at 445 pixels it takes two lines,
  // but it is drawn 343 pixels wide, where it takes three.
  FakeText title{900, 1, 24};
  FakeText text{200, 1, 17};
  const CustomMessageLayout l = Layout(title, text);
  EXPECT_EQ(l.width, 500);
  EXPECT_EQ(title.askedAt.back(), l.title.right - l.title.left);
  EXPECT_EQ(l.title, (Rect{20, 20, 363, 92}));
  EXPECT_EQ(l.text.top, 112);
  EXPECT_EQ(text.askedAt.back(), l.text.right - l.text.left);

  // A title wider than the text gets the room it was measured with, so it
  // stays on one line.
  FakeText oneLine{120, 1, 24};
  FakeText shortText{100, 1, 17};
  const CustomMessageLayout wide = Layout(oneLine, shortText);
  EXPECT_EQ(wide.title.right - wide.title.left, 120);
  EXPECT_EQ(wide.title.bottom, 44);
}

TEST(CustomMessageLayoutTest, ScrollRequests) {
  struct Case {
    int offset, maxPos;
    ScrollRequest request;
    int thumb, dpi, expected;
  } cases[] = {
      {0, 100, ScrollRequest::kLineDown, 0, 96, 1},   {0, 100, ScrollRequest::kLineUp, 0, 96, 0},
      {100, 100, ScrollRequest::kLineDown, 0, 96, 100}, {5, 100, ScrollRequest::kPageUp, 0, 96, 5},
      {15, 100, ScrollRequest::kPageUp, 0, 96, 5},    {10, 100, ScrollRequest::kPageUp, 0, 96, 0},
      {95, 100, ScrollRequest::kPageDown, 0, 96, 95}, {90, 100, ScrollRequest::kPageDown, 0, 96, 100},
      {40, 100, ScrollRequest::kTop, 0, 96, 0},       {40, 100, ScrollRequest::kBottom, 0, 96, 100},
      {0, 100, ScrollRequest::kThumb, 50, 96, 50},    {0, 100, ScrollRequest::kThumb, 500, 96, 100},
      {0, 100, ScrollRequest::kPageDown, 0, 192, 20}, {0, 100, ScrollRequest::kLineDown, 0, 192, 2},
      {0, 0, ScrollRequest::kBottom, 0, 96, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScrollOffset(c.offset, c.maxPos, c.request, c.thumb, c.dpi), c.expected)
        << "request " << static_cast<int>(c.request) << " from " << c.offset;
  }
}

TEST(CustomMessageLayoutTest, WheelMovesTenPixelsPerNotch) {
  struct Case {
    int offset, maxPos, delta, dpi, expected;
  } cases[] = {{0, 100, -120, 96, 10}, {5, 100, 120, 96, 0},   {0, 100, -240, 96, 20},
               {0, 100, -120, 192, 20}, {95, 100, -120, 96, 100}, {50, 100, -60, 96, 55}};
  for (const auto& c : cases) {
    EXPECT_EQ(WheelOffset(c.offset, c.maxPos, c.delta, c.dpi), c.expected) << c.delta << " from " << c.offset;
  }
}

TEST(CustomMessageLayoutTest, LineFeedsBecomeCarriageReturnAndLineFeed) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {{"", ""}, {"a\nb", "a\r\nb"}, {"a\r\nb", "a\r\nb"}, {"\n\n", "\r\n\r\n"}, {"a\rb", "a\rb"}};
  for (const auto& c : cases) EXPECT_EQ(WithCrLf(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace brivel::tray::ui
