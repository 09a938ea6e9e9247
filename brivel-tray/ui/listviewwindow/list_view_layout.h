// The list window without its window: how each line of a contact list or a
// system report is measured, the key column, and where the header, the
// "Copy" button, the list and the window go. Portable, so the rules are
// tested natively with a measuring stand-in.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "brivel-tray/ui/common/layout.h"
#include "model/tray_config.h"

namespace brivel::tray::ui {

// A key that begins with this is a section heading, shown without it.
inline constexpr std::string_view kHeadingMarker = "##";

// Layout numbers at 96 DPI; every one is scaled by the window's DPI.
inline constexpr int kHeaderExtraHeightPx = 1;    // below the header text
inline constexpr int kButtonExtraHeightPx = 11;   // around the "Copy" text
inline constexpr int kHeaderExtraWidthPx = 85;    // header and button side by side
inline constexpr int kButtonExtraWidthPx = 54;
inline constexpr int kKeyGapPx = 21;              // after the widest key
inline constexpr int kFirstHeadingExtraPx = 10;   // above the first heading
inline constexpr int kHeadingExtraPx = 30;        // above any other heading
inline constexpr int kHeadingDropPx = 20;         // how far down such a heading is drawn
inline constexpr int kValueLineGapPx = 4;
inline constexpr int kValueExtraWidthPx = 1;
inline constexpr int kValueColumnGapPx = 10;
inline constexpr int kHeaderLeftPx = 11;
inline constexpr int kHeaderTopPx = 6;
inline constexpr int kButtonLeftPx = 18;          // past the header text's right edge
inline constexpr int kButtonTopPx = 5;
inline constexpr int kHeaderGapPx = 20;           // between header and list
inline constexpr int kListLeftPx = 13;
inline constexpr int kListTopGapPx = 10;
inline constexpr int kListExtraWidthPx = 16;
inline constexpr int kClientExtraWidthPx = 30;
inline constexpr int kClientExtraHeightPx = 25;
inline constexpr int kSeparatorInsetPx = 12;      // the line under the header, from both sides
inline constexpr int kSeparatorRisePx = 2;        // above the header's bottom
inline constexpr int kHeadingRuleLeftPx = 3;      // a heading's underline: out to the left,
inline constexpr int kHeadingRuleRightPx = 12;    // short of the right,
inline constexpr int kHeadingRuleRisePx = 7;      // above the line's bottom

// The size of one line of text in the headings' (medium) font or the
// ordinary lines' (small) font.
using MeasureListText = std::function<TextExtent(std::string_view text, bool heading)>;

// One line of the list as measured.
struct ListLine {
  std::string key{};    // as shown: a heading without its marker
  std::string value{};
  bool heading = false;
  int height = 0;
  int keyTop = 0;       // where the key is drawn inside the line
};

struct ListViewLayout {
  std::vector<ListLine> lines{};
  int keyColumn = 0;       // where values start
  int contentWidth = 0;
  int contentHeight = 0;
  int headerHeight = 0;    // the header band, gap below it included
  Rect headerText{};       // client coordinates
  Rect copyButton{};
  Rect list{};
  int clientWidth = 0;
  int clientHeight = 0;
  // The height the window is centred by: the shorter of three quarters of
  // the screen and header with content.
  int centringHeight = 0;
  // A line under the header, when the list does not start with a heading.
  bool separator = false;
  Rect separatorLine{};
};

struct ListViewInput {
  TextExtent header{};  // the header text in the big font
  TextExtent copy{};    // "Copy" in the small font
  const std::vector<model::KeyValue>& content;
  MeasureListText measure;
  int scrollBarWidth = 0;  // the system's vertical scroll bar, in pixels
  int screenHeight = 0;
  int dpi = kBaseDpi;
};

// The list fills the client area down to its bottom edge, so that the
// last row and the end of the scroll bar always show.
[[nodiscard]] ListViewLayout LayoutListView(const ListViewInput& input);

}  // namespace brivel::tray::ui
