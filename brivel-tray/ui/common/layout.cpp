#include "brivel-tray/ui/common/layout.h"

#include <algorithm>

namespace brivel::tray::ui {

TaskbarPos TaskbarFromRect(unsigned edge, const Rect& rect) {
  return {edge, rect.left, rect.top, rect.right - rect.left + 1, rect.bottom - rect.top + 1};
}

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Offsets at which each code point of `text` ends.
std::vector<std::size_t> CodePointEnds(std::u16string_view text) {
  std::vector<std::size_t> ends;
  ends.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ++i;
    ends.push_back(i + 1);
  }
  return ends;
}

}  // namespace

std::u16string UpdateStringToFitWidth(std::u16string_view text, int width, const MeasureWrapped& measure) {
  std::u16string output;
  const std::vector<std::size_t> ends = CodePointEnds(text);
  std::size_t start = 0;  // first code point of the remainder
  const auto offset = [&](std::size_t cp) { return cp == 0 ? std::size_t{0} : ends[cp - 1]; };
  const auto rest = [&] { return text.substr(offset(start)); };
  // The width of code points [start, start + count) of the text.
  const auto prefixWidth = [&](std::size_t count) {
    return measure(text.substr(offset(start), offset(start + count) - offset(start)));
  };

  while (start < ends.size()) {
    const std::size_t left = ends.size() - start;
    // Double the prefix until it reaches the width; the whole remainder is
    // the last prefix tried.
    std::size_t fits = 0;  // longest prefix known to stay below the width
    std::size_t reaches = 0;
    int reachedWidth = 0;
    for (std::size_t count = 1;; count = std::min(count * 2, left)) {
      const int w = prefixWidth(count);
      if (w < 0) return output + std::u16string(rest());
      if (w >= width) {
        reaches = count;
        reachedWidth = w;
        break;
      }
      fits = count;
      if (count == left) return output + std::u16string(rest());
    }
    // A remainder exactly as wide as the width fits as it is.
    if (reachedWidth == width) {
      const int whole = reaches == left ? reachedWidth : prefixWidth(left);
      if (whole < 0 || whole <= width) return output + std::u16string(rest());
    }
    // The shortest prefix that reaches the width lies in (fits, reaches].
    while (reaches - fits > 1) {
      const std::size_t middle = fits + (reaches - fits) / 2;
      const int w = prefixWidth(middle);
      if (w < 0) return output + std::u16string(rest());
      (w >= width ? reaches : fits) = middle;
    }
    // Characters before the one that reaches the width stay on this line;
    // a character that alone reaches it is kept, or the cut would never end.
    const std::size_t keep = std::max<std::size_t>(reaches - 1, 1);
    output.append(text.substr(offset(start), offset(start + keep) - offset(start)));
    output.push_back(u'\n');
    start += keep;
  }
  return output;
}

std::u16string CutToHeight(std::u16string_view text, int maxHeight, std::u16string_view ellipsis,
                           const MeasureHeight& measure) {
  const int whole = measure(text);
  if (whole < 0 || whole <= maxHeight) return std::u16string(text);
  const std::vector<std::size_t> ends = CodePointEnds(text);
  const auto cut = [&](std::size_t count) {
    std::u16string_view kept = text.substr(0, count == 0 ? 0 : ends[count - 1]);
    while (!kept.empty() && (kept.back() == u' ' || kept.back() == u'\t' || kept.back() == u'\n' || kept.back() == u'\r')) {
      kept.remove_suffix(1);
    }
    return std::u16string(kept) + std::u16string(ellipsis);
  };
  // The longest start that fits lies in [fits, tooHigh).
  std::size_t fits = 0;
  std::size_t tooHigh = ends.size();
  while (tooHigh - fits > 1) {
    const std::size_t middle = fits + (tooHigh - fits) / 2;
    const int height = measure(cut(middle));
    if (height < 0) return std::u16string(text);
    (height <= maxHeight ? fits : tooHigh) = middle;
  }
  return cut(fits);
}

base::Result<ChipLayout> LayoutReplyOptions(const std::vector<std::string>& options, bool requiresReply,
                                            ChipConstants constants, int dpi, const MeasureLine& measure) {
  ChipLayout layout;
  const int firstOffset = Scale(constants.firstOffset, dpi);
  const int gap = Scale(kChipGapPx, dpi);
  const int rowLimit = Scale(kChipRowLimitPx, dpi);
  const int rowAdvance = Scale(kChipRowAdvancePx, dpi);
  const int rowHeight = Scale(kChipRowHeightPx, dpi);
  layout.height = Scale(constants.extraHeight, dpi);
  if (!requiresReply || options.empty()) return layout;

  struct Chip {
    std::string text;
    TextExtent extent;
    Rect rect;
  };
  std::vector<Chip> chips;  // one per distinct text, the later position winning
  int x = firstOffset;
  for (const std::string& option : options) {
    auto extent = measure(option);
    if (!extent) return base::Fail(extent.error());
    const Rect rect{x, 0, x + extent->width, extent->height};
    x += extent->width + gap;
    const auto same = std::find_if(chips.begin(), chips.end(), [&](const Chip& c) { return c.text == option; });
    if (same != chips.end()) {
      same->extent = *extent;
      same->rect = rect;
    } else {
      chips.push_back({option, *extent, rect});
    }
  }

  // Placed chips leave the front of `unplaced`; the rest stay in the order
  // of their left edges, which is the list's order on every row.
  std::vector<Chip*> unplaced;
  for (Chip& chip : chips) unplaced.push_back(&chip);
  const auto byLeft = [](const Chip* a, const Chip* b) { return a->rect.left < b->rect.left; };
  std::stable_sort(unplaced.begin(), unplaced.end(), byLeft);
  int rowWidth = 0;
  int nextRowTop = rowHeight;
  std::size_t next = 0;
  while (next < unplaced.size()) {
    Chip& chip = *unplaced[next];
    const bool firstOnRow = rowWidth == 0;
    rowWidth += chip.extent.width;
    if (rowWidth < rowLimit || firstOnRow) {
      ++next;
      rowWidth += rowAdvance;
      continue;
    }
    int rowX = firstOffset;
    for (std::size_t i = next; i < unplaced.size(); ++i) {
      Chip& moved = *unplaced[i];
      moved.rect = {rowX, nextRowTop + moved.extent.top, rowX + moved.extent.width,
                    nextRowTop + moved.extent.height};
      rowX += moved.extent.width + gap;
    }
    rowWidth = 0;
    nextRowTop += rowHeight;
  }

  int bottom = 0;
  for (const Chip& chip : chips) {
    bottom = std::max(bottom, chip.rect.bottom);
    layout.chips[chip.text] = chip.rect;
  }
  layout.height += bottom;
  return layout;
}

Rect ChipFrame(const Rect& text, int dpi) {
  return {text.left - Scale(kChipFrameLeftPx, dpi), text.top - Scale(kChipFrameTopPx, dpi),
          text.right + Scale(kChipFrameRightPx, dpi), text.bottom + Scale(kChipFrameBottomPx, dpi)};
}

}  // namespace brivel::tray::ui
