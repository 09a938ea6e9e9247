/*
 * Lays out the list window from measured text. Each KeyValue becomes a ListLine with a heading
 * flag, a height and a key offset. Meanwhile the widest key sets the key column and the widest
 * value line sets the content width, which is then widened if the header and the "Copy" button
 * need more room. The header, button, list and separator rectangles, plus the client size, follow
 * from those numbers, every constant scaled to the input's DPI, and the centring height is capped
 * at three quarters of the screen.
 */
#include "brivel-tray/ui/listviewwindow/list_view_layout.h"

#include <algorithm>

namespace brivel::tray::ui {

ListViewLayout LayoutListView(const ListViewInput& in) {
  const auto s = [dpi = in.dpi](int value) { return Scale(value, dpi); };
  ListViewLayout l;
  // The header band is as tall as the taller of the header text and the button.
  int headerHeight = std::max(in.header.height + s(kHeaderExtraHeightPx), in.copy.height + s(kButtonExtraHeightPx));
  const int minimumWidth = in.header.width + in.copy.width + s(kHeaderExtraWidthPx);
  const int buttonWidth = in.copy.width + s(kButtonExtraWidthPx);

  int valueWidest = 0;
  for (std::size_t i = 0; i < in.content.size(); ++i) {
    const model::KeyValue& kv = in.content[i];
    ListLine line;
    line.heading = kv.Key.starts_with(kHeadingMarker);
    line.key = line.heading ? kv.Key.substr(kHeadingMarker.size()) : kv.Key;
    line.value = kv.Value;
    // The heading's extra height is added to its key and to each of its value pieces: 10 pixels
    // for a heading on the first line, 30 for any later one.
    const int extra = !line.heading ? 0 : s(i == 0 ? kFirstHeadingExtraPx : kHeadingExtraPx);
    line.keyTop = line.heading && i > 0 ? s(kHeadingDropPx) : 0;

    const TextExtent key = in.measure(line.key, line.heading);
    l.keyColumn = std::max(l.keyColumn, key.width + s(kKeyGapPx));
    int valueHeight = 0;
    int widestPiece = 0;
    // The value is split at each '\n' and every piece is measured. "Ethernet\nSecond line" in the
    // test fonts gives 2 × (17 + 4) = 42.
    for (std::size_t start = 0;;) {
      // find returns npos when no newline is left; min clamps that to the end of the string, so
      // the last piece ends there.
      const std::size_t end = std::min(line.value.find('\n', start), line.value.size());
      const TextExtent piece = in.measure(std::string_view(line.value).substr(start, end - start), line.heading);
      valueHeight += piece.height + extra + s(kValueLineGapPx);
      widestPiece = std::max(widestPiece, piece.width);
      if (end == line.value.size()) break;
      start = end + 1;
    }
    // Each value line's width includes room for two scroll bar widths.
    valueWidest = std::max(valueWidest, widestPiece + s(kValueExtraWidthPx) + 2 * in.scrollBarWidth);
    line.height = std::max(key.height + extra, valueHeight);
    l.contentHeight += line.height;
    l.lines.push_back(std::move(line));
  }

  l.contentWidth = l.keyColumn + valueWidest + s(kValueColumnGapPx);
  // For the test's contacts, the lines need 56 + 147 + 10 = 213, but the header and button need
  // 120 + 30 + 85 = 235. The key column therefore grows by 22, from 56 to 78.
  if (l.contentWidth < minimumWidth) {
    l.keyColumn += minimumWidth - l.contentWidth;
    l.contentWidth = minimumWidth;
  }

  l.headerText = {s(kHeaderLeftPx), s(kHeaderTopPx), s(kHeaderLeftPx) + l.contentWidth - buttonWidth,
                  s(kHeaderTopPx) + headerHeight};
  const int buttonLeft = l.contentWidth - buttonWidth + s(kButtonLeftPx);
  l.copyButton = {buttonLeft, s(kButtonTopPx), buttonLeft + buttonWidth, s(kButtonTopPx) + headerHeight};
  // The button and header rectangles use the height before this gap; headerHeight includes it from
  // here on.
  headerHeight += s(kHeaderGapPx);
  l.headerHeight = headerHeight;

  // With 200 lines on a 1200-pixel screen, the content is 4200 high, so centringHeight is capped
  // at 900.
  const int threeQuarters = in.screenHeight * 3 / 4;
  l.centringHeight = std::min(threeQuarters, l.contentHeight + headerHeight);
  l.clientWidth = l.contentWidth + s(kClientExtraWidthPx);
  l.clientHeight = l.centringHeight + s(kClientExtraHeightPx);
  const int listLeft = s(kListLeftPx);
  // The list's bottom edge is the client area's bottom edge.
  l.list = {listLeft, headerHeight + s(kListTopGapPx), listLeft + l.contentWidth + s(kListExtraWidthPx),
            l.clientHeight};

  // An empty list gets the separator too, because there is no first line that is a heading.
  l.separator = l.lines.empty() || !l.lines.front().heading;
  const int separatorY = headerHeight - s(kSeparatorRisePx);
  l.separatorLine = {s(kSeparatorInsetPx), separatorY, l.clientWidth - s(kSeparatorInsetPx), separatorY + 1};
  return l;
}

}  // namespace brivel::tray::ui
