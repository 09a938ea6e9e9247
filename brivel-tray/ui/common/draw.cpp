/*
 * Supplies the GDI drawing that tray windows share: colours, text measuring and drawing, fonts,
 * bitmaps, times, the taskbar's place and icons. CurrentPalette and HighContrastOn read the
 * high-contrast setting on every call; a test override, kept in one mutex-guarded global, wins
 * over the system's setting. CreateFont asks a FontCatalog whether the family exists and otherwise
 * installs a file from the resource folders privately before creating the font, and PrepareFonts
 * runs it once per font slot. A Bitmap must be loaded before Draw shows anything, and Draw picks
 * the "@2x" twin or the 1x bitmap by DPI.
 */
#include "brivel-tray/ui/common/draw.h"

#include <shellapi.h>

#include <mutex>

#include "brivel-tray/ui/common/ico.h"
#include "common/base/file.h"
#include "common/base/format.h"
#include "common/base/utf.h"
#include "common/sys/win_support.h"

namespace brivel::tray::ui {
namespace {

// lfFaceName holds LF_FACESIZE units including the terminating null, so one fewer is left for the
// name itself.
constexpr int kFaceNameUnits = LF_FACESIZE - 1;
constexpr int kTimeBufferUnits = 100;
constexpr int kNormalWeight = 400;
constexpr int kBoldWeight = 700;
constexpr DWORD kIconVersion = 0x00030000;
constexpr int kTwinFromDpi = 144;

// DrawTextW takes an int count, so an oversized length is cut to INT_MAX instead of wrapping to a
// negative count.
int ClampToInt(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

// Guards `forcedHighContrast`, which tests set on their own thread while
// window threads paint.
std::mutex forcedHighContrastLock;
// Empty means the system's setting decides.
std::optional<HighContrastOverride> forcedHighContrast;

// Returns a copy taken under the lock, so callers use the override, its std::function included,
// without holding the lock.
std::optional<HighContrastOverride> ForcedHighContrast() {
  std::lock_guard lock(forcedHighContrastLock);
  return forcedHighContrast;
}

bool SystemHighContrastOn() {
  HIGHCONTRASTW setting{};
  setting.cbSize = sizeof(setting);
  // A failed query counts as high contrast off.
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(setting), &setting, 0) != FALSE &&
         (setting.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

Palette OwnPalette() {
  return {.highContrast = false,
          .window = colour::kWhite,
          .text = colour::kText,
          .dim = colour::kDim,
          .link = colour::kChip,
          .header = colour::kHeader,
          .headerHover = colour::kHeaderHover,
          .headerText = colour::kWhite,
          .separator = colour::kSeparator,
          .rejected = colour::kRejected,
          .replySent = colour::kReplySent,
          .sentBackground = colour::kSentBackground,
          .replyText = colour::kReplyText,
          .recordedAnswer = colour::kRecordedAnswer,
          .nothingMore = colour::kNothingMore,
          .closeGlyph = colour::kCloseGlyph,
          .frame = colour::kWhite};
}

// High-contrast themes promise contrast only between the pairs they
// define (text on window, highlight text on highlight, links and grey text
// on window), so every colour comes from one of those pairs.
Palette SystemPalette(const std::function<COLORREF(int)>& system) {
  // Read once because several fields reuse them.
  const COLORREF window = system(COLOR_WINDOW);
  const COLORREF text = system(COLOR_WINDOWTEXT);
  return {.highContrast = true,
          .window = window,
          .text = text,
          .dim = text,
          .link = system(COLOR_HOTLIGHT),
          .header = system(COLOR_HIGHLIGHT),
          .headerHover = system(COLOR_HOTLIGHT),
          .headerText = system(COLOR_HIGHLIGHTTEXT),
          .separator = text,
          .rejected = system(COLOR_HIGHLIGHT),
          .replySent = text,
          .sentBackground = window,
          .replyText = text,
          .recordedAnswer = system(COLOR_GRAYTEXT),
          .nothingMore = system(COLOR_GRAYTEXT),
          .closeGlyph = text,
          .frame = text};
}

}  // namespace

bool HighContrastOn() {
  // A forced value is final, even when it forces high contrast off on a system that has it on.
  if (auto forced = ForcedHighContrast(); forced) return forced->on;
  return SystemHighContrastOn();
}

Palette CurrentPalette() {
  auto forced = ForcedHighContrast();
  // With forced->on false, the own palette is used whatever the system says; with no override, the
  // system's setting decides.
  if (forced ? !forced->on : !SystemHighContrastOn()) return OwnPalette();
  // An override that is on but has no colour function falls through to GetSysColor.
  if (forced && forced->systemColour) return SystemPalette(forced->systemColour);
  return SystemPalette([](int index) { return GetSysColor(index); });
}

void OverrideHighContrast(std::optional<HighContrastOverride> forced) {
  std::lock_guard lock(forcedHighContrastLock);
  forcedHighContrast = std::move(forced);
}

HBRUSH ControlBrush(HDC dc, COLORREF colour) {
  SetDCBrushColor(dc, colour);
  // The stock DC brush draws in the DC's current brush colour, so the handle is not created here
  // and needs no deleting.
  return static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
}

base::Result<void> CalcRect(std::wstring_view text, HDC dc, RECT& rect, bool multiLine) {
  const UINT format = DT_CALCRECT | DT_NOPREFIX | (multiLine ? DT_WORDBREAK : DT_SINGLELINE);
  if (DrawTextW(dc, text.data(), ClampToInt(text.size()), &rect, format) == 0) {
    return base::Fail(sys::LastError("DrawText"));
  }
  return {};
}

void DrawText(HDC dc, std::wstring_view text, HFONT font, RECT rect, COLORREF textColour, UINT format,
              int verticalOffset) {
  // The font stays selected afterwards, so following CalcRect calls on the DC measure with it.
  if (SelectObject(dc, font) == nullptr) return;
  COLORREF previous = CLR_INVALID;
  // The old text colour is saved and restored only when a colour was actually set.
  if (textColour != colour::kKeep) previous = SetTextColor(dc, textColour);
  // `rect` is a copy, so the offset never reaches the caller's rectangle.
  OffsetRect(&rect, 0, verticalOffset);
  DrawTextW(dc, text.data(), ClampToInt(text.size()), &rect, format | DT_NOPREFIX);
  if (textColour != colour::kKeep) SetTextColor(dc, previous);
}

void FillRect(HDC dc, const RECT& rect, COLORREF fill) {
  SelectObject(dc, GetStockObject(DC_BRUSH));
  SelectObject(dc, GetStockObject(DC_PEN));
  SetDCBrushColor(dc, fill);
  SetDCPenColor(dc, fill);
  // Rectangle outlines with the pen and fills with the brush; both carry `fill`, so no edge of
  // another colour shows.
  Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
}

std::wstring UpdateStringToFitWidth(HDC dc, std::wstring_view text, int width) {
  // Wraps at width - 1 and gives the wrapped text's width, or -1 when measuring fails.
  const auto measure = [dc, width](std::u16string_view part) {
    RECT rect{0, 0, width - 1, 0};
    if (!CalcRect(AsWide(part), dc, rect, true)) return -1;
    return static_cast<int>(rect.right - rect.left);
  };
  // AsUtf16 and AsWide only reinterpret the buffers; the sole copy is the returned wstring.
  const std::u16string fitted = ui::UpdateStringToFitWidth(AsUtf16(text), width, measure);
  return std::wstring(AsWide(fitted));
}

base::Result<ChipLayout> LayoutOptions(const std::vector<std::string>& options, bool requiresReply,
                                       ChipConstants constants, HFONT font, int dpi) {
  // Failing to get the screen DC or to select the font yields an empty layout, not an error.
  WindowDc screen = GetWindowDc(nullptr);
  if (!screen) return ChipLayout{};
  Selection selected = Select(screen.get(), font);
  if (!selected) return ChipLayout{};
  // Measured on one line; the extent carries the top together with the width and height of the
  // bounding rectangle.
  const auto measure = [dc = screen.get()](const std::string& text) -> base::Result<TextExtent> {
    RECT rect{};
    if (auto done = CalcRect(base::Utf8ToWideLossy(text), dc, rect, false); !done) return base::Fail(done.error());
    return TextExtent{rect.top, rect.right - rect.left, rect.bottom - rect.top};
  };
  // `selected` lives until this returns, so every measurement runs with `font` selected.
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
  // Four lines instead of Rectangle, so the chip's inside is not filled with the current brush.
  line(f.left, top, f.right, top);
  line(f.left, bottom, f.right, bottom);
  line(f.left, top, f.left, bottom);
  line(f.right, top, f.right, bottom + 1);  // LineTo stops short of its end point
}

namespace {

int CALLBACK FamilyFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  // Returning 0 ends EnumFontFamiliesExW after the first family found.
  return 0;  // the first match is enough
}

}  // namespace

// The flag lives on the checking call's stack rather than in the process,
// so that two threads checking fonts cannot see each other's answer.
bool SystemFonts::HasFamily(std::wstring_view face) {
  WindowDc screen = GetWindowDc(nullptr);
  if (!screen) return false;
  LOGFONTW font{};
  font.lfCharSet = DEFAULT_CHARSET;
  // At most 31 units are copied and the rest of lfFaceName stays zero from `font{}`, so the name
  // is always terminated; a longer face is cut here.
  face.copy(font.lfFaceName, kFaceNameUnits);
  bool found = false;
  // The call's return value is not used; only the callback sets `found`.
  EnumFontFamiliesExW(screen.get(), &font, &FamilyFound, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

bool SystemFonts::AddPrivate(const std::filesystem::path& file) {
  // FR_PRIVATE keeps the font to this process.
  return AddFontResourceExW(file.c_str(), FR_PRIVATE, nullptr) != 0;
}

base::Result<UniqueFont> CreateFont(int height, std::string_view face, bool bold, bool underline,
                                    const Resources& resources, FontCatalog& catalog) {
  const std::wstring wideFace = base::Utf8ToWideLossy(face);
  // Counted in UTF-16 units: a 32-unit face fails here, while HasFamily would silently cut it to
  // 31.
  if (wideFace.size() > static_cast<std::size_t>(kFaceNameUnits)) {
    return base::Fail(base::Format("font face %s is longer than %d characters", face, kFaceNameUnits));
  }
  if (!catalog.HasFamily(wideFace)) {
    // For "Roboto" in bold this is "Roboto-Bold.ttf"; underline does not choose the file.
    const std::string fileName = std::string(face) + (bold ? "-Bold" : "-Regular") + ".ttf";
    auto file = resources.FindResourceFile(fileName);
    if (!file) return base::Fail(fileName, file.error());
    if (!catalog.AddPrivate(*file)) return base::Fail("AddFontResourceEx error");
    // Checks again so that a file that installs but names a different family is reported.
    if (!catalog.HasFamily(wideFace)) return base::Fail("could not install font");
  }
  HFONT font = CreateFontW(height, 0, 0, 0, bold ? kBoldWeight : kNormalWeight, FALSE, underline ? TRUE : FALSE,
                           FALSE, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, wideFace.c_str());
  if (font == nullptr) return base::Fail(sys::LastError("CreateFont"));
  return UniqueFont(font);
}

base::Result<MessageFontsDict> PrepareFonts(const Resources& resources, int dpi, FontCatalog& catalog) {
  MessageFontsDict fonts;
  struct Slot {
    UniqueFont* font;
    int height;
    bool bold;
    bool underline;
  };
  // Heights are at 96 DPI and scaled below; the history text, history link and reply slots get no
  // font.
  const Slot slots[] = {
      {&fonts.MessageTitleFont, 20, false, false}, {&fonts.MessageTextFont, 14, false, false},
      {&fonts.MessageLinkFont, 14, false, true},   {&fonts.HistoryHeaderFont, 21, true, false},
      {&fonts.TicketHeaderFont, 21, true, false},  {&fonts.TicketTitleFont, 18, false, false},
      {&fonts.TicketTextFont, 14, false, false},
  };
  for (const Slot& slot : slots) {
    auto font = CreateFont(Scale(slot.height, dpi), kFontFace, slot.bold, slot.underline, resources, catalog);
    // The first failure returns at once, and fonts already made are released with `fonts`.
    if (!font) return base::Fail(font.error());
    *slot.font = std::move(*font);
  }
  return fonts;
}

base::Result<UniqueBitmap> LoadImage(HINSTANCE instance, const std::filesystem::path& path) {
  HANDLE image = LoadImageW(instance, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
  if (image == nullptr) return base::Fail(sys::LastError("LoadImage " + base::PathToUtf8(path)));
  return UniqueBitmap(static_cast<HBITMAP>(image));
}

base::Result<void> Bitmap::Load(HINSTANCE instance, const Resources& resources, std::string_view fileName) {
  auto path = resources.FindResourceFile(fileName);
  if (!path) return base::Fail(std::string(fileName), path.error());
  auto loaded = LoadImage(instance, *path);
  if (!loaded) return base::Fail(loaded.error());
  BITMAP size{};
  // On failure the new bitmap is released and the previous one stays in place.
  if (GetObjectW(loaded->get(), sizeof(size), &size) == 0) return base::Fail(sys::LastError("GetObject"));
  // The old bitmap goes only once the new one is whole.
  handle_ = std::move(*loaded);
  size_ = size;
  // Cleared so that a twin from an earlier load never pairs with the new bitmap.
  twin_.reset();
  // The twin is optional: without it the bitmap is stretched. It comes
  // only from the folder the bitmap came from: a picture downloaded into
  // the user's folder must not be drawn as the shipped twin of its name.
  std::filesystem::path twinPath = *path;
  twinPath.replace_filename(twinPath.stem().native() + L"@2x" + twinPath.extension().native());
  std::error_code ec;
  // Errors land in `ec` and count as no twin.
  if (std::filesystem::exists(twinPath, ec)) {
    // A twin that fails to load or measure is dropped without error; twin_ stays empty, so
    // twinSize_ is then not used.
    if (auto twin = LoadImage(instance, twinPath); twin && GetObjectW(twin->get(), sizeof(twinSize_), &twinSize_)) {
      twin_ = std::move(*twin);
    }
  }
  return {};
}

void Bitmap::Draw(HDC dc, int systemColourIndex, int x, int y, int dpi) const {
  if (!handle_) return;
  // MERGECOPY ANDs the source with the selected brush, so white pixels take the brush colour and
  // black stays black; the brush stays selected afterwards.
  if (systemColourIndex > 0) SelectObject(dc, GetSysColorBrush(systemColourIndex));
  MemoryDc memory(CreateCompatibleDC(dc));
  if (!memory) return;
  const bool useTwin = dpi >= kTwinFromDpi && twin_;
  const BITMAP& source = useTwin ? twinSize_ : size_;
  Selection selected = Select(memory.get(), useTwin ? twin_.get() : handle_.get());
  if (!selected) return;
  // The target size always comes from the 1x size, so a 32-pixel twin of a 16-pixel bitmap is
  // drawn at the 16-pixel bitmap's scaled size, not at 32.
  const int width = Scale(size_.bmWidth, dpi);
  const int height = Scale(size_.bmHeight, dpi);
  // When the scaled size equals the source's size, a plain copy is used and stretching is skipped.
  if (width == source.bmWidth && height == source.bmHeight) {
    BitBlt(dc, x, y, width, height, memory.get(), 0, 0, MERGECOPY);
    return;
  }
  const int previousMode = SetStretchBltMode(dc, HALFTONE);
  // HALFTONE needs the brush origin reset after the mode is set; the old mode is put back after
  // drawing.
  SetBrushOrgEx(dc, 0, 0, nullptr);
  StretchBlt(dc, x, y, width, height, memory.get(), 0, 0, source.bmWidth, source.bmHeight, MERGECOPY);
  SetStretchBltMode(dc, previousMode);
}

std::wstring FormatTime(std::int64_t localSeconds) {
  constexpr std::int64_t kDaySeconds = 86400;
  // Takes the time of day even for negative input: -60 becomes ((-60 % 86400) + 86400) % 86400 =
  // 86340, which is 23:59.
  const std::int64_t ofDay = ((localSeconds % kDaySeconds) + kDaySeconds) % kDaySeconds;
  SYSTEMTIME time{};
  time.wHour = static_cast<WORD>(ofDay / 3600);
  time.wMinute = static_cast<WORD>((ofDay % 3600) / 60);
  wchar_t buffer[kTimeBufferUnits] = {};
  const int written = GetTimeFormatEx(nullptr, TIME_NOSECONDS, &time, nullptr, buffer, kTimeBufferUnits);
  if (written <= 0) return {};
  // `written` counts the terminating null, which is left out.
  return std::wstring(buffer, static_cast<std::size_t>(written - 1));
}

base::Result<TaskbarPos> GetTaskBarPos() {
  APPBARDATA bar{};
  bar.cbSize = sizeof(bar);
  const bool fromShell = SHAppBarMessage(ABM_GETTASKBARPOS, &bar) != 0;
  // Without the shell's answer the edge is taken to be the bottom.
  if (!fromShell) bar.uEdge = ABE_BOTTOM;
  // The taskbar window's own rectangle is the more exact one where it
  // exists; an empty window name, not a null one, as the shell names it.
  RECT rect = bar.rc;
  bool found = fromShell;
  if (HWND taskbar = FindWindowW(L"Shell_TrayWnd", L""); taskbar != nullptr && GetWindowRect(taskbar, &rect)) {
    found = true;
  }
  // Fails only when both the shell query and the window lookup fail.
  if (!found) return base::Fail("no taskbar found");
  return TaskbarFromRect(bar.uEdge, {rect.left, rect.top, rect.right, rect.bottom});
}

base::Result<UniqueIcon> CreateIcon(std::span<const std::uint8_t> ico) {
  auto header = ReadIcoHeader(ico);
  if (!header) return base::Fail(header.error());
  // The system reads the image only; the cast is its signature's.
  auto* image = const_cast<PBYTE>(ico.data() + header->Offset);
  // TRUE asks for an icon, not a cursor; sizes of 0 with LR_DEFAULTSIZE take the system's default
  // icon size.
  HICON icon = CreateIconFromResourceEx(image, header->Size, TRUE, kIconVersion, 0, 0, LR_DEFAULTSIZE);
  if (icon == nullptr) return base::Fail(sys::LastError("CreateIconFromResourceEx"));
  return UniqueIcon(icon);
}

}  // namespace brivel::tray::ui
