/*
 * Wraps the GDI text calls the windows use. Measuring runs DrawTextW in its calculate mode, and
 * drawing sets a temporary text colour. Fitting hands a width-measuring callback to the portable
 * fitter. Chip layout passes a measuring callback on the screen DC to LayoutReplyOptions. Chip
 * frames are drawn with the DC pen in the palette's link colour, and times are formatted from
 * local seconds in the user's locale.
 */
#include "brivel-tray/ui/common/text.h"

#include <climits>

#include "brivel-tray/ui/common/gdi.h"
#include "brivel-tray/ui/common/palette.h"
#include "common/base/utf.h"
#include "common/sys/win_support.h"

namespace brivel::tray::ui {
namespace {

constexpr int kTimeBufferUnits = 100;

// DrawTextW takes an int count, so longer text is cut to INT_MAX units rather than turning into a
// negative count.
int ClampToInt(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

base::Result<void> CalcRect(std::wstring_view text, HDC dc, RECT& rect, bool multiLine) {
  const UINT format = DT_CALCRECT | DT_NOPREFIX | (multiLine ? DT_WORDBREAK : DT_SINGLELINE);
  // DrawTextW returns zero on failure; DT_NOPREFIX makes an ampersand measure as itself, as
  // DrawText below draws it.
  if (DrawTextW(dc, text.data(), ClampToInt(text.size()), &rect, format) == 0) {
    return base::Fail(sys::LastError("DrawText"));
  }
  return {};
}

void DrawText(HDC dc, std::wstring_view text, HFONT font, RECT rect, COLORREF textColour, UINT format,
              int verticalOffset) {
  if (SelectObject(dc, font) == nullptr) return;
  COLORREF previous = CLR_INVALID;
  // kKeep leaves the DC's colour alone; any other colour is put back afterwards, so only the
  // selected font remains changed.
  if (textColour != colour::kKeep) previous = SetTextColor(dc, textColour);
  OffsetRect(&rect, 0, verticalOffset);
  DrawTextW(dc, text.data(), ClampToInt(text.size()), &rect, format | DT_NOPREFIX);
  if (textColour != colour::kKeep) SetTextColor(dc, previous);
}

std::wstring UpdateStringToFitWidth(HDC dc, std::wstring_view text, int width) {
  const auto measure = [dc, width](std::u16string_view part) {
    // With the right edge at width - 1, a part counts as fitting only when it is narrower than
    // `width`; a failed measurement gives the fitter -1.
    RECT rect{0, 0, width - 1, 0};
    if (!CalcRect(AsWide(part), dc, rect, true)) return -1;
    return static_cast<int>(rect.right - rect.left);
  };
  const std::u16string fitted = ui::UpdateStringToFitWidth(AsUtf16(text), width, measure);
  return std::wstring(AsWide(fitted));
}

base::Result<ChipLayout> LayoutOptions(const std::vector<std::string>& options, bool requiresReply,
                                       ChipConstants constants, HFONT font, int dpi) {
  WindowDc screen = GetWindowDc(nullptr);
  // Failing to get the screen DC or to select the font yields an empty layout, not an error.
  if (!screen) return ChipLayout{};
  Selection selected = Select(screen.get(), font);
  if (!selected) return ChipLayout{};
  const auto measure = [dc = screen.get()](const std::string& text) -> base::Result<TextExtent> {
    RECT rect{};
    if (auto done = CalcRect(base::Utf8ToWideLossy(text), dc, rect, false); !done) return base::Fail(done.error());
    return TextExtent{rect.top, rect.right - rect.left, rect.bottom - rect.top};
  };
  return LayoutReplyOptions(options, requiresReply, constants, dpi, measure);
}

void DrawStaticOptionsBorder(HDC dc, const Rect& text, int itemTop, int dpi) {
  const Rect f = ChipFrame(text, dpi);
  const int top = f.top + itemTop;
  const int bottom = f.bottom + itemTop;
  SelectObject(dc, GetStockObject(DC_PEN));
  SetDCPenColor(dc, CurrentPalette().link);
  const auto line = [dc](int x1, int y1, int x2, int y2) {
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
  };
  line(f.left, top, f.right, top);
  line(f.left, bottom, f.right, bottom);
  line(f.left, top, f.left, bottom);
  line(f.right, top, f.right, bottom + 1);  // LineTo stops short of its end point
}

std::wstring FormatTime(std::int64_t localSeconds) {
  constexpr std::int64_t kDaySeconds = 86400;
  // Time of day kept non-negative for times before the epoch: -60 % 86400 is -60, plus 86400 gives
  // 86340, which is 23:59.
  const std::int64_t ofDay = ((localSeconds % kDaySeconds) + kDaySeconds) % kDaySeconds;
  SYSTEMTIME time{};
  time.wHour = static_cast<WORD>(ofDay / 3600);
  time.wMinute = static_cast<WORD>((ofDay % 3600) / 60);
  wchar_t buffer[kTimeBufferUnits] = {};
  const int written = GetTimeFormatEx(nullptr, TIME_NOSECONDS, &time, nullptr, buffer, kTimeBufferUnits);
  if (written <= 0) return {};
  // `written` counts the terminating null, which the string leaves out.
  return std::wstring(buffer, static_cast<std::size_t>(written - 1));
}

}  // namespace brivel::tray::ui
