/*
 * Checks the geometry rules against a 1920×1080 screen using numbers worked out by hand: placement
 * beside each taskbar edge, margins at 192 DPI, clamping into the work area, a monitor at negative
 * coordinates, the tallest allowed popup, and the message popup's height in each reply state.
 * Every table case carries a name that is printed beside a failing expectation.
 */
#include "brivel-tray/ui/messagewindow/popup_geometry.h"

#include <gtest/gtest.h>

namespace brivel::tray::ui {
namespace {

TEST(PlacePopupTest, SitsBesideTheTaskbarAndStaysInTheWorkArea) {
  const Rect screen{0, 0, 1920, 1080};
  // The taskbars as GetTaskBarPos gives them (sizes count both edges).
  const TaskbarPos bottom = TaskbarFromRect(3, {0, 1040, 1920, 1080});
  // The top case's expected y of 50 is 0 + 41 + 9: the bar's height counts both edges, and 9 is
  // the gap under a top taskbar.
  const TaskbarPos top = TaskbarFromRect(1, {0, 0, 1920, 40});
  const TaskbarPos right = TaskbarFromRect(2, {1860, 0, 1920, 1080});
  // Edge 0 falls to the left case: x = 0 + 61 + 10 = 71, while y keeps the monitor's bottom
  // margin, 1080 - 100 - 10 = 970.
  const TaskbarPos left = TaskbarFromRect(0, {0, 0, 60, 1080});
  struct Case {
    const char* name;
    std::optional<TaskbarPos> taskbar;
    Rect work;
    int width, height, dpi;
    Point expected;
  } cases[] = {
      {"bottom", bottom, {0, 0, 1920, 1040}, 350, 100, 96, {1560, 930}},
      {"top: 9 pixels under it", top, {0, 41, 1920, 1080}, 350, 100, 96, {1560, 50}},
      {"right: 10 pixels left of it", right, {0, 0, 1860, 1080}, 350, 100, 96, {1500, 970}},
      {"left", left, {61, 0, 1920, 1080}, 350, 100, 96, {71, 970}},
      {"margins scale", bottom, {0, 0, 1920, 1040}, 700, 200, 192, {1200, 820}},
      {"no taskbar: the work area's corner", std::nullopt, {0, 0, 1900, 1000}, 350, 100, 96, {1540, 890}},
      // A taskbar rectangle that disagrees with the work area (auto-hidden,
      // another monitor's) never puts the popup off the usable screen.
      {"taskbar off the screen", TaskbarFromRect(3, {0, 1300, 1920, 1340}), {0, 0, 1920, 1040}, 350, 100, 96,
       {1560, 940}},
      {"taller than the work area", bottom, {0, 0, 1920, 1040}, 350, 1500, 96, {1560, 0}},
      {"wider than the work area", right, {0, 0, 300, 1080}, 350, 100, 96, {0, 970}},
  };
  // Worked cases: the off-screen bar gives y = 1300 - 110 = 1190, clamped to 1040 - 100 = 940. The
  // tall popup gives -470 against a -460 limit, then the work area's top wins with 0. The wide
  // popup wants x 1500, the limit is 300 - 350 = -50, so it gets 0.
  for (const Case& c : cases) {
    const PopupPlacement placement{c.taskbar, screen, c.work, c.width, c.height, c.dpi};
    EXPECT_EQ(PlacePopup(placement), c.expected) << c.name;
  }
}

TEST(PlacePopupTest, FollowsTheMonitorItIsGiven) {
  // A second monitor left of the primary one, its taskbar at the bottom.
  const PopupPlacement placement{TaskbarFromRect(3, {-1280, 984, 0, 1024}), {-1280, 0, 0, 1024},
                                 {-1280, 0, 0, 984}, 350, 120, 96};
  // x = 0 - 350 - 10 and y = 984 - 120 - 10: the corner comes from the given monitor, not from the
  // origin.
  EXPECT_EQ(PlacePopup(placement), (Point{-360, 854}));
}

TEST(PlacePopupTest, TheTallestPopupKeepsItsMarginsBesideEveryTaskbar) {
  const Rect screen{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    TaskbarPos taskbar;
    Rect work;
    int dpi;
  } cases[] = {
      {"bottom", TaskbarFromRect(3, {0, 1040, 1920, 1080}), {0, 0, 1920, 1040}, 96},
      {"top", TaskbarFromRect(1, {0, 0, 1920, 40}), {0, 41, 1920, 1080}, 96},
      {"right, at 192 DPI", TaskbarFromRect(2, {1860, 0, 1920, 1080}), {0, 0, 1860, 1080}, 192},
  };
  for (const Case& c : cases) {
    // The width is the scaled 350, so the 192 DPI case uses 700. The height is filled in from
    // MaxPopupHeight before placing.
    PopupPlacement placement{c.taskbar, screen, c.work, Scale(350, c.dpi), 0, c.dpi};
    placement.height = MaxPopupHeight(placement);
    // For the bottom bar this is 1040 - 20 = 1020, placed at y = 1040 - 1020 - 10 = 10, leaving 10
    // pixels above and below.
    EXPECT_EQ(placement.height, c.work.Height() - 2 * Scale(10, c.dpi)) << c.name;
    const Point at = PlacePopup(placement);
    EXPECT_GE(at.y, c.work.top) << c.name;
    EXPECT_LE(at.y + placement.height, c.work.bottom) << c.name;
  }
  const PopupPlacement tiny{std::nullopt, {0, 0, 100, 10}, {0, 0, 100, 10}, 350, 0, 96};
  // 10 - 20 is negative, so the height is held at 0.
  EXPECT_EQ(MaxPopupHeight(tiny), 0);
}

TEST(MessagePopupHeightTest, GrowsWithWhatIsOpen) {
  // Text block 70 closed, 130 opened; chips 73; "Reply" ends at 98.
  const auto input = [](bool opened, bool requiresReply, bool replying, bool answered, bool hasOptions,
                        int dpi = 96) {
    // Only the layout constants scale with dpi; the heights given here are already pixels.
    return MessageHeightInput{.height = 70, .openedHeight = 130, .opened = opened,
                              .requiresReply = requiresReply, .replying = replying, .answered = answered,
                              .hasOptions = hasOptions, .optionsHeight = 73, .replyLinkBottom = 98, .dpi = dpi};
  };
  struct Case {
    const char* name;
    MessageHeightInput in;
    int expected;
  } cases[] = {
      {"no reply asked", input(false, false, false, false, false), 70},
      {"no reply asked, opened", input(true, false, false, false, false), 130},
      {"room for Reply", input(false, true, false, false, true), 106},
      {"opened: 10 more under the text", input(true, true, false, false, false), 140},
      {"chips offered", input(false, true, true, false, true), 143},
      {"reply box", input(false, true, true, false, false), 113},
      {"answered with a chip: the box holds it", input(false, true, true, true, true), 113},
      {"opened while replying", input(true, true, true, false, false), 173},
      {"reply box at 192 DPI", input(false, true, true, false, false, 192), 156},
  };
  // Worked values: room for Reply is max(70, 98 + 8) = 106. Opened gives max(130 + 10, 106) = 140.
  // Chips give 70 + 73 = 143. The reply box gives 70 + 43 = 113, and at 192 DPI 70 + 86 = 156.
  for (const Case& c : cases) EXPECT_EQ(MessagePopupHeight(c.in), c.expected) << c.name;
}

}  // namespace
}  // namespace brivel::tray::ui
