// Drawing and measuring with GDI, fonts, bitmaps, icons and the taskbar:
// what every tray window draws itself with. Layout numbers are given at
// 96 DPI and scaled by the caller's DPI (Window::Scale); fonts are created
// per DPI and bitmaps are drawn at their scaled size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brivel-tray/config/resources.h"
#include "brivel-tray/ui/common/gdi.h"
#include "brivel-tray/ui/common/layout.h"
#include "brivel-tray/ui/common/win32.h"
#include "common/base/error.h"

namespace brivel::tray::ui {

// COLORREF values, 0x00BBGGRR.
namespace colour {
inline constexpr COLORREF kHeader = 0x00CF6C02;
inline constexpr COLORREF kHeaderHover = 0x00CF8202;
inline constexpr COLORREF kWhite = 0x00FFFFFF;
inline constexpr COLORREF kDim = 0x00999999;  // list links and dates, popup titles
inline constexpr COLORREF kSeparator = 0x00CCCCCC;
inline constexpr COLORREF kChip = 0x00D56620;
inline constexpr COLORREF kRejected = 0x000000FF;
inline constexpr COLORREF kReplySent = 0x0000AA00;
inline constexpr COLORREF kNothingMore = 0x00BBBBBB;
inline constexpr COLORREF kRecordedAnswer = 0x00666666;
inline constexpr COLORREF kReplyText = 0x00555555;
inline constexpr COLORREF kSentBackground = 0x00F0F0F0;
inline constexpr COLORREF kCloseGlyph = 0x00333333;
inline constexpr COLORREF kText = 0x00000000;
// DrawText leaves the DC's text colour as it is.
inline constexpr COLORREF kKeep = CLR_INVALID;
}  // namespace colour

// The colours the windows draw with: our own palette, or the system's
// colours while its high-contrast setting is on. The setting is read on
// every call, so a window that repaints after WM_SETTINGCHANGE or
// WM_SYSCOLORCHANGE (the toolkit does) follows a change at once.
struct Palette {
  bool highContrast = false;
  COLORREF window;          // backgrounds
  COLORREF text;            // body text
  COLORREF dim;             // titles, dates, list links
  COLORREF link;            // "more", "Reply", chips and their frames
  COLORREF header;          // header bars and their buttons
  COLORREF headerHover;
  COLORREF headerText;      // text and glyphs on the header
  COLORREF separator;       // rules and the reply box's frame
  COLORREF rejected;        // a refused reply or form field
  COLORREF replySent;
  COLORREF sentBackground;  // an answered reply box
  COLORREF replyText;
  COLORREF recordedAnswer;
  COLORREF nothingMore;     // "Show More" with nothing more to show
  COLORREF closeGlyph;
  COLORREF frame;           // the edge of a popup or form
};
[[nodiscard]] bool HighContrastOn();
[[nodiscard]] Palette CurrentPalette();
// Tests force high contrast on or off whatever the system says, with the
// system colours taken from `systemColour` (GetSysColor when empty), so
// that the host's own colours are never changed under other programs;
// std::nullopt returns to the system's setting.
struct HighContrastOverride {
  bool on = false;
  std::function<COLORREF(int)> systemColour;
};
void OverrideHighContrast(std::optional<HighContrastOverride> forced);
// A brush of `colour` for a WM_CTLCOLOR* answer, valid while `dc` lives.
[[nodiscard]] HBRUSH ControlBrush(HDC dc, COLORREF colour);

// UTF-16 text as the W functions take it (wchar_t has 16 bits on Windows).
static_assert(sizeof(wchar_t) == sizeof(char16_t));
[[nodiscard]] inline std::wstring_view AsWide(std::u16string_view text) {
  return {reinterpret_cast<const wchar_t*>(text.data()), text.size()};
}
[[nodiscard]] inline std::u16string_view AsUtf16(std::wstring_view text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

// The rectangle's width is the wrap width; on return it bounds the text,
// drawn with the font selected in the DC.
[[nodiscard]] base::Result<void> CalcRect(std::wstring_view text, HDC dc, RECT& rect, bool multiLine);
// Selects `font` (nothing is drawn when that fails), draws into `rect`
// moved down by `verticalOffset`, and leaves the font selected.
void DrawText(HDC dc, std::wstring_view text, HFONT font, RECT rect, COLORREF textColour, UINT format,
              int verticalOffset = 0);
// Leaves the DC pen and brush selected, set to the colour.
void FillRect(HDC dc, const RECT& rect, COLORREF fill);

// Text fitting with the font selected in the DC.
[[nodiscard]] std::wstring UpdateStringToFitWidth(HDC dc, std::wstring_view text, int width);
// The chips of reply options, measured with `font` on the screen; an empty
// layout when the font cannot be selected.
[[nodiscard]] base::Result<ChipLayout> LayoutOptions(const std::vector<std::string>& options, bool requiresReply,
                                                     ChipConstants constants, HFONT font, int dpi);
// A chip's frame around its text, the item's top added (list rows).
void DrawStaticOptionsBorder(HDC dc, const Rect& text, int itemTop, int dpi);

// Where fonts come from: the system's families, and the private install of
// a font file. Tests replace it to see what is installed and when.
class FontCatalog {
 public:
  virtual ~FontCatalog() = default;
  [[nodiscard]] virtual bool HasFamily(std::wstring_view face) = 0;
  [[nodiscard]] virtual bool AddPrivate(const std::filesystem::path& file) = 0;
};
class SystemFonts final : public FontCatalog {
 public:
  bool HasFamily(std::wstring_view face) override;
  bool AddPrivate(const std::filesystem::path& file) override;
};

inline constexpr std::string_view kFontFace = "Roboto";

// A font of `height` logical units (at the DPI the caller scaled it to),
// installed privately from the resource folders ("<face>-Regular.ttf" or
// "<face>-Bold.ttf") when the system lacks the family.
[[nodiscard]] base::Result<UniqueFont> CreateFont(int height, std::string_view face, bool bold, bool underline,
                                                  const Resources& resources, FontCatalog& catalog);

// The fonts every window shares, created for one DPI. The three history and
// reply slots are kept empty: nothing draws with them.
struct MessageFontsDict {
  UniqueFont MessageTitleFont;
  UniqueFont MessageTextFont;
  UniqueFont MessageLinkFont;
  UniqueFont HistoryHeaderFont;
  UniqueFont HistoryTextFont;
  UniqueFont HistoryLinkFont;
  UniqueFont ReplyTextFont;
  UniqueFont TicketHeaderFont;
  UniqueFont TicketTitleFont;
  UniqueFont TicketTextFont;
};
[[nodiscard]] base::Result<MessageFontsDict> PrepareFonts(const Resources& resources, int dpi, FontCatalog& catalog);

[[nodiscard]] base::Result<UniqueBitmap> LoadImage(HINSTANCE instance, const std::filesystem::path& path);

// A bitmap from the resource folders, with its "@2x" twin when the folder
// it came from has one, drawn so that its white takes a system colour.
class Bitmap {
 public:
  [[nodiscard]] base::Result<void> Load(HINSTANCE instance, const Resources& resources, std::string_view fileName);
  // Draws at (x, y) in the size for `dpi`, the twin used from 144 DPI on.
  // A system colour index above 0 is selected as the brush that the white
  // of the bitmap is merged with.
  void Draw(HDC dc, int systemColourIndex, int x, int y, int dpi) const;
  // Size at 96 DPI, for layout.
  [[nodiscard]] int Width() const { return size_.bmWidth; }
  [[nodiscard]] int Height() const { return size_.bmHeight; }
  [[nodiscard]] bool Loaded() const { return static_cast<bool>(handle_); }

 private:
  UniqueBitmap handle_;
  UniqueBitmap twin_;
  BITMAP size_{};
  BITMAP twinSize_{};
};

// Hour and minute of a local time in the user's locale; empty on failure.
[[nodiscard]] std::wstring FormatTime(std::int64_t localSecondsSinceEpoch);

[[nodiscard]] base::Result<TaskbarPos> GetTaskBarPos();

// An icon from the first image of ICO data.
[[nodiscard]] base::Result<UniqueIcon> CreateIcon(std::span<const std::uint8_t> ico);

}  // namespace brivel::tray::ui
