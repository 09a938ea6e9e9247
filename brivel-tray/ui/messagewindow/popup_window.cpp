/*
 * Runs the tray's popup window: it measures a request's title and text into view_, places the
 * window beside the taskbar, and paints the bitmap, close box, text, reply chips and a scroll bar
 * for long opened text. Answers are handed to a sink. CreatePopup must run first: it stores the
 * resources, font catalog and sink, and builds the window and a hidden scroll bar. BeginShow then
 * resets the view for a request on the window thread, and Present shows the window without taking
 * focus. Fonts are cached per DPI in fonts_, and the paint, hit and scroll methods all read the
 * rectangles measured into view_.
 */
#include "brivel-tray/ui/messagewindow/popup_window.h"

#include <windowsx.h>

#include <algorithm>

#include "brivel-tray/ui/common/bitmap.h"
#include "brivel-tray/ui/common/fonts.h"
#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/taskbar.h"
#include "brivel-tray/ui/common/text.h"
#include "brivel-tray/ui/messagewindow/popup_geometry.h"
#include "common/base/utf.h"
#include "common/sys/win_support.h"

namespace brivel::tray::ui {
namespace {

// Clipping the children keeps the reply box from being painted over.
constexpr DWORD kPopupStyle = WS_POPUP | WS_BORDER | WS_CLIPCHILDREN;
// Topmost keeps it above ordinary windows; a tool window gets no taskbar button.
constexpr DWORD kPopupExStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
constexpr int kInitialHeightPx = 100;  // until the first Show sizes it

// Font heights in pixels at 96 DPI, scaled in PrepareFonts.
constexpr int kTitleFontPx = 20;
constexpr int kTextFontPx = 14;

// Layout numbers at 96 DPI.
constexpr int kEdgePx = 13;              // bitmap and close box from the top left and top edge
constexpr int kBitmapToTitlePx = 25;     // bitmap's right to the title, and its bottom room
constexpr int kTitleTopPx = 12;
constexpr int kTitleToTextPx = 8;
constexpr int kTextToMorePx = 5;
constexpr int kOpenedBottomPx = 21;
constexpr int kCloseBoxFromRightPx = 18;
constexpr int kCloseBoxRightPx = 5;
constexpr int kCloseBoxSidePx = 13;
constexpr int kCloseGlyphInsetPx = 2;
constexpr int kCloseGlyphInsetWidePx = 3;
constexpr int kCloseGlyphInsetNarrowPx = 1;

// The text's scroll bar, in from the popup's right edge, at 96 DPI.
constexpr int kScrollBarInsetPx = 2;

// A scroll bar's width at `dpi`, which the measuring keeps free on the right.
int ScrollBarWidth(int dpi) {
  using ForDpi = int(WINAPI*)(int, UINT);
  // Looked up by name once, on the first call, so the program still runs where user32 has no
  // GetSystemMetricsForDpi.
  static const ForDpi forDpi = [] {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 == nullptr ? nullptr
                             : reinterpret_cast<ForDpi>(
                                   reinterpret_cast<void*>(GetProcAddress(user32, "GetSystemMetricsForDpi")));
  }();
  if (forDpi != nullptr) return forDpi(SM_CXVSCROLL, static_cast<UINT>(dpi));
  // Otherwise the plain metric is rescaled from WindowDpi(nullptr) to dpi. For example, a 17-pixel
  // bar at 96 becomes 34 at 192.
  return MulDiv(GetSystemMetrics(SM_CXVSCROLL), dpi, WindowDpi(nullptr));
}

// CalcRect that also measures an empty text: one line high, no width.
bool Measure(std::wstring_view text, HDC dc, RECT& rect, bool multiLine) {
  // An empty text would measure as nothing. A space gives the line's height, and right is then set
  // back to left.
  if (!text.empty()) return CalcRect(text, dc, rect, multiLine).has_value();
  if (!CalcRect(L" ", dc, rect, false)) return false;
  rect.right = rect.left;
  return true;
}

RECT ToRect(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace

void PopupWindow::Hide() {
  if (!OnWindowThread()) {
    // Off the window thread the call is posted and runs later, so the popup may still be showing
    // when Hide returns.
    Post([this] { Hide(); });
    return;
  }
  if (HWND window = Handle(); window != nullptr) ShowWindow(window, SW_HIDE);
  // Hover and focus are cleared so the next show does not start with a stale underline, close
  // frame or focus mark.
  view_.closeHover = false;
  view_.moreHover = false;
  focus_.Clear();
}

bool PopupWindow::Showing() const {
  HWND window = Handle();
  return window != nullptr && IsWindowVisible(window);
}

base::Result<void> PopupWindow::CreatePopup(HINSTANCE instance, const Resources& resources, FontCatalog& fonts,
                                            AnswerSink answer, std::wstring className) {
  // Pointers to resources and the font catalog are kept and used again by PrepareFonts on every
  // DPI change, so both must outlive the popup.
  instance_ = instance;
  resources_ = &resources;
  catalog_ = &fonts;
  answer_ = std::move(answer);
  // Fonts are made before the window, so a font failure creates no window.
  if (auto prepared = PrepareFonts(); !prepared) return prepared;
  auto created = CreateWindow({.instance = instance,
                               .className = std::move(className),
                               .style = kPopupStyle,
                               .exStyle = kPopupExStyle,
                               .width = Scale(kPopupWidthPx),
                               .height = Scale(kInitialHeightPx),
                               .background = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1))});
  if (!created) return created;
  RECT window{};
  RECT client{};
  if (!GetWindowRect(Handle(), &window) || !GetClientRect(Handle(), &client)) {
    return base::Fail(sys::LastError("GetWindowRect"));
  }
  // The border's total size, used to turn window sizes into client sizes: with a 1-pixel border on
  // each side, both values are 2.
  frameWidth_ = (window.right - window.left) - client.right;
  frameHeight_ = (window.bottom - window.top) - client.bottom;
  // The bar starts hidden at 1×1. PlaceTextScrollBar sizes and shows it only when the opened text
  // scrolls.
  auto bar = CreateChildWindow(instance, L"ScrollBar", Handle(), SBS_VERT, 0, 0, 1, 1);
  if (!bar) return base::Fail(bar.error());
  scrollBar_ = *bar;
  ShowWindow(scrollBar_, SW_HIDE);
  return {};
}

base::Result<void> PopupWindow::PrepareFonts() {
  const int dpi = Dpi();
  // Same DPI means the same fonts, so nothing is rebuilt.
  if (fonts_.dpi == dpi) return {};
  // Built into a local set, so a failure partway through keeps the old fonts and their dpi.
  Fonts fonts;
  struct Slot {
    UniqueFont* font;
    int height;
    bool underline;
  };
  for (const Slot& slot : {Slot{&fonts.title, kTitleFontPx, false}, Slot{&fonts.text, kTextFontPx, false},
                           Slot{&fonts.link, kTextFontPx, true}}) {
    // The link font is the text font's size, underlined.
    auto font = CreateFont(Scale(slot.height), kFontFace, false, slot.underline, *resources_, *catalog_);
    if (!font) return base::Fail(font.error());
    *slot.font = std::move(*font);
  }
  fonts.dpi = dpi;
  fonts_ = std::move(fonts);
  return {};
}

base::Result<void> PopupWindow::BeginShow(const MessageBoxRequest& request, std::string bitmapKey,
                                          const Bitmap* bitmap) {
  if (Handle() == nullptr) return base::Fail("the popup was not created");
  if (!OnWindowThread()) return base::Fail("a popup is shown from its window thread only");
  if (auto prepared = PrepareFonts(); !prepared) return prepared;
  // Empty options are dropped before layout. The kept list is what OnDpiChanged lays out again.
  std::vector<std::string> options;
  for (const std::string& option : request.ReplyOptions) {
    if (!option.empty()) options.push_back(option);
  }
  auto chips = LayoutOptions(options, request.RequiresReply, kPopupChips, fonts_.text.get(), Dpi());
  // A layout failure returns before view_ changes, so the previous request's view stays.
  if (!chips) return base::Fail(chips.error());
  view_.MessageId = request.MessageID;
  view_.Title = request.Title;
  view_.Text = request.Text;
  view_.RequiresReply = request.RequiresReply;
  view_.ReplyOptions = std::move(options);
  view_.bitmapKey = std::move(bitmapKey);
  view_.bitmap = bitmap;
  view_.chips = std::move(*chips);
  // Emptied here; LayoutChipFrames fills it once the chips' top is known.
  view_.chipFrames.clear();
  view_.moreHover = false;
  view_.closeHover = false;
  view_.textScroll = 0;
  focus_.Clear();
  return {};
}

void PopupWindow::Present() {
  // Shown without taking the keyboard from what the user is typing into;
  // a click into the popup activates it as usual.
  ShowWindow(Handle(), SW_SHOWNOACTIVATE);
  Repaint();
  // It does not take the keyboard, so screen readers are told it came.
  AnnounceAlert(Handle());
}

// The scaled popup width less the border, for example 350 - 2 = 348 at 96 DPI with a 2-pixel
// border.
int PopupWindow::ClientWidth() const { return Scale(kPopupWidthPx) - frameWidth_; }

// The width text is laid out in. A scroll bar's width stays free on the right, so wrapping does
// not change when the bar appears: 348 + 1 - 17 = 332 with a 17-pixel bar.
int PopupWindow::MeasureWidth() const { return ClientWidth() + 1 - ScrollBarWidth(Dpi()); }

// Hits include all four edges; an empty rectangle is never hit.
bool PopupWindow::Hit(const RECT& rect, int x, int y) {
  return !IsRectEmpty(&rect) && x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
}

RECT PopupWindow::CloseBoxRect() const {
  // At 96 DPI with 332 as the right edge, the box is {314, 13, 327, 26}: a 13-pixel square clear
  // of the scroll bar's column.
  const int right = MeasureWidth();
  return {right - Scale(kCloseBoxFromRightPx), Scale(kEdgePx), right - Scale(kCloseBoxRightPx),
          Scale(kEdgePx + kCloseBoxSidePx)};
}

void PopupWindow::MeasureTextBlock(HDC dc, int moreRight, int textRight) {
  PopupView& v = view_;
  const int bitmapWidth = v.bitmap != nullptr ? Scale(v.bitmap->Width()) : 0;
  const int bitmapHeight = v.bitmap != nullptr ? Scale(v.bitmap->Height()) : 0;
  // Both heights start at the scaled bitmap height plus its room below, the least the block takes
  // even with no text.
  v.height = v.openedHeight = bitmapHeight + Scale(kBitmapToTitlePx);
  // Cleared first, so any early return below leaves the parts not yet measured empty.
  v.titleRect = v.textRect = v.textOpenedRect = v.moreRect = {};
  v.textFullBottom = 0;
  v.fittedTitle = base::Utf8ToWideLossy(v.Title);
  v.fittedText = base::Utf8ToWideLossy(v.Text);

  Selection restore = Select(dc, fonts_.text.get());
  if (!restore) return;
  RECT more{};
  if (!Measure(kMore, dc, more, false)) return;
  const int moreWidth = more.right - more.left;
  const int moreHeight = more.bottom - more.top;
  // Only the horizontal place is known here; top and bottom follow the text's first line further
  // down.
  v.moreRect = {moreRight - moreWidth, 0, moreRight, 0};

  const int left = bitmapWidth + Scale(kBitmapToTitlePx);
  // The column ends 5 (scaled) before the nearer of "more" and textRight. With no bitmap, both at
  // 332 and "more" 30 wide, left is 25, right is 297 and width is 272.
  const int right = std::min(static_cast<int>(v.moreRect.left), textRight) - Scale(kTextToMorePx);
  const int width = right - left;
  if (SelectObject(dc, fonts_.title.get()) == nullptr) return;
  v.fittedTitle = UpdateStringToFitWidth(dc, v.fittedTitle, width);
  // However long the title, the text, the choices and the close box stay
  // on the screen: a few lines of it show.
  RECT line{};
  // One line's height in the title font; kTitleMaxLines times it is the most the title may take.
  if (!Measure(L"X", dc, line, false)) return;
  // Wraps a candidate title in the column width and returns its height, or -1 if measuring fails.
  const auto wrappedHeight = [dc, width](std::u16string_view text) {
    RECT rect{0, 0, width, 0};
    return Measure(AsWide(text), dc, rect, true) ? static_cast<int>(rect.bottom - rect.top) : -1;
  };
  v.fittedTitle = std::wstring(AsWide(
      CutToHeight(AsUtf16(v.fittedTitle), kTitleMaxLines * (line.bottom - line.top), kEllipsis, wrappedHeight)));
  v.titleRect = {left, Scale(kTitleTopPx), right, Scale(kTitleTopPx)};
  // Measured word-wrapped, then right is set back to the column edge, so the rect spans the column
  // whatever width the measure left.
  if (!Measure(v.fittedTitle, dc, v.titleRect, true)) return;
  v.titleRect.right = right;

  if (SelectObject(dc, fonts_.text.get()) == nullptr) return;
  v.fittedText = UpdateStringToFitWidth(dc, v.fittedText, width);
  const int textTop = v.titleRect.bottom + Scale(kTitleToTextPx);
  v.textRect = {left, textTop, right, textTop};
  // The closed text is measured as a single line; the opened rect below wraps.
  if (!Measure(v.fittedText, dc, v.textRect, false)) return;
  v.textRect.right = right;
  v.textOpenedRect = {left, textTop, right, textTop};
  if (!Measure(v.fittedText, dc, v.textOpenedRect, true)) return;
  v.textOpenedRect.right = right;
  // At least as tall as the one-line rect, which keeps an empty text one line high.
  v.textOpenedRect.bottom = std::max(v.textOpenedRect.bottom, v.textRect.bottom);
  // The full wrapped bottom, kept apart from textOpenedRect.bottom, which FitOpenedText may cut.
  v.textFullBottom = v.textOpenedRect.bottom;

  // "more" ends the text's line, under the close box.
  v.moreRect.bottom = v.textRect.bottom;
  v.moreRect.top = v.textRect.bottom - moreHeight;

  // The closed block reaches at least one pixel past the text line.
  if (v.height < v.textRect.bottom + 1) v.height = v.openedHeight = v.textRect.bottom + 1;
  SetOpenedHeight();
}

void PopupWindow::SetOpenedHeight() {
  // The opened text's bottom plus 21 (scaled), never less than the closed height.
  view_.openedHeight = std::max(view_.height, static_cast<int>(view_.textOpenedRect.bottom) + Scale(kOpenedBottomPx));
}

void PopupWindow::ShowWholeText() {
  // Undoes a FitOpenedText cut. The max with top keeps the rect from inverting when the text was
  // never measured and textFullBottom is 0.
  view_.textOpenedRect.bottom = std::max(view_.textFullBottom, static_cast<int>(view_.textOpenedRect.top));
  SetOpenedHeight();
}

bool PopupWindow::FitOpenedText(int clientHeight) {
  PopupView& v = view_;
  // Positive when the wanted client height passes the limit. For example, 800 against a 700 limit
  // gives 100, and a 600-pixel text is cut to 500.
  const int over = clientHeight - MaxClientHeight();
  const int whole = v.textFullBottom - v.textOpenedRect.top;
  // One line shows at least, however small the screen.
  const int shown = std::max<int>(v.textRect.bottom - v.textRect.top, whole - std::max(over, 0));
  // Cuts only while opened and only ever shorter than now, so a later call with more room leaves
  // the cut in place until ShowWholeText.
  const bool cut = v.isOpened && shown < whole && shown < v.textOpenedRect.bottom - v.textOpenedRect.top;
  if (cut) {
    v.textOpenedRect.bottom = v.textOpenedRect.top + shown;
    SetOpenedHeight();
  }
  // Clamped on every call, since cutting or restoring the text changes the scroll maximum.
  v.textScroll = std::clamp(v.textScroll, 0, v.TextScrollMax());
  return cut;
}

void PopupWindow::PlaceTextScrollBar() {
  const PopupView& v = view_;
  if (scrollBar_ == nullptr) return;
  if (!v.TextScrolls()) {
    ShowWindow(scrollBar_, SW_HIDE);
    return;
  }
  const int width = ScrollBarWidth(Dpi());
  // Placed at the right edge, inset, and as tall as the shown part of the opened text.
  SetWindowPos(scrollBar_, nullptr, ClientWidth() - width - Scale(kScrollBarInsetPx), v.textOpenedRect.top, width,
               v.textOpenedRect.bottom - v.textOpenedRect.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  // The range is 0 to the whole height less one, with the shown height as the page: 600 whole and
  // 500 shown allow positions 0 to 100.
  info.nMax = v.textFullBottom - v.textOpenedRect.top - 1;
  info.nPage = static_cast<UINT>(v.textOpenedRect.bottom - v.textOpenedRect.top);
  info.nPos = v.textScroll;
  SetScrollInfo(scrollBar_, SB_CTL, &info, TRUE);
}

void PopupWindow::ScrollText(int code, int thumb) {
  const PopupView& v = view_;
  const int line = v.textRect.bottom - v.textRect.top;
  // A page is the shown height less one line, kept for context, and at least one line: 500 shown
  // with 17-pixel lines pages by 483.
  const int page = std::max(line, static_cast<int>(v.textOpenedRect.bottom - v.textOpenedRect.top) - line);
  switch (code) {
    case SB_LINEUP: ScrollTextTo(v.textScroll - line); break;
    case SB_LINEDOWN: ScrollTextTo(v.textScroll + line); break;
    case SB_PAGEUP: ScrollTextTo(v.textScroll - page); break;
    case SB_PAGEDOWN: ScrollTextTo(v.textScroll + page); break;
    case SB_THUMBTRACK:
    // thumb is the position the caller passes while the box is dragged or dropped.
    case SB_THUMBPOSITION: ScrollTextTo(thumb); break;
    case SB_TOP: ScrollTextTo(0); break;
    case SB_BOTTOM: ScrollTextTo(v.TextScrollMax()); break;
    // Any other code, such as SB_ENDSCROLL, changes nothing.
    default: break;
  }
}

void PopupWindow::ScrollTextTo(int offset) {
  offset = std::clamp(offset, 0, view_.TextScrollMax());
  // An unchanged offset neither moves the bar nor repaints.
  if (offset == view_.textScroll) return;
  view_.textScroll = offset;
  if (scrollBar_ != nullptr) SetScrollPos(scrollBar_, SB_CTL, offset, TRUE);
  // Only the text's area is redrawn, erased first.
  InvalidateRect(Handle(), &view_.textOpenedRect, TRUE);
}

void PopupWindow::LayoutChipFrames(bool offered, int top) {
  view_.chipFrames.clear();
  if (!offered) return;
  for (const auto& [text, rect] : view_.chips.chips) {
    // Chip rects are relative to the chips' block; each frame is shifted down by top into client
    // coordinates.
    RECT frame = ToRect(ChipFrame(rect, Dpi()));
    OffsetRect(&frame, 0, top);
    view_.chipFrames[text] = frame;
  }
}

// MaxPopupHeight ignores the placement's height, so 0 is passed.
int PopupWindow::MaxClientHeight() const { return MaxPopupHeight(Placement(0)) - frameHeight_; }

void PopupWindow::Place(int clientHeight) {
  // The window height is the client height plus the border, for example 500 + 2.
  PopupPlacement placement = Placement(clientHeight + frameHeight_);
  // Never taller than the work area, whatever asked for more.
  placement.height = std::min(placement.height, placement.workArea.Height());
  const Point at = PlacePopup(placement);
  // HWND_TOP raises it among topmost windows, and SWP_NOACTIVATE leaves the keyboard where it is.
  SetWindowPos(Handle(), HWND_TOP, at.x, at.y, placement.width, placement.height, SWP_NOACTIVATE);
}

PopupPlacement PopupWindow::Placement(int windowHeight) const {
  PopupPlacement placement;
  placement.width = Scale(kPopupWidthPx);
  placement.height = windowHeight;
  placement.dpi = Dpi();
  HMONITOR monitor = nullptr;
  if (auto taskbar = GetTaskBarPos(); taskbar) {
    placement.taskbar = *taskbar;
    const RECT bar{taskbar->left, taskbar->top, taskbar->left + taskbar->width, taskbar->top + taskbar->height};
    // The monitor is the one the taskbar's rectangle lies on, built from its left, top, width and
    // height.
    monitor = MonitorFromRect(&bar, MONITOR_DEFAULTTOPRIMARY);
  } else {
    // Point (0, 0) lies on the primary monitor.
    monitor = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
  }
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) {
    placement.monitor = {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
    placement.workArea = {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
  } else {
    // If monitor info fails, the primary screen's size serves as both the monitor and its work
    // area, so no room is kept for a taskbar.
    placement.monitor = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    placement.workArea = placement.monitor;
  }
  return placement;
}

void PopupWindow::Line(HDC dc, int x1, int y1, int x2, int y2) {
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
}

void PopupWindow::PaintBitmap(HDC dc) const {
  // Drawn at the top-left edge offset over the window colour.
  if (view_.bitmap != nullptr) view_.bitmap->Draw(dc, COLOR_WINDOW, Scale(kEdgePx), Scale(kEdgePx), Dpi());
}

void PopupWindow::PaintCloseBox(HDC dc) const {
  // A popup that is not closable gets neither glyph nor frame.
  if (!view_.IsClosable) return;
  const RECT& r = view_.closeRect;
  const int inset = Scale(kCloseGlyphInsetPx);
  const Palette palette = CurrentPalette();
  SelectObject(dc, GetStockObject(DC_PEN));
  SetDCPenColor(dc, palette.closeGlyph);
  Line(dc, r.left + inset, r.top + inset, r.right - inset, r.bottom - inset);
  Line(dc, r.right - Scale(kCloseGlyphInsetWidePx), r.top + inset, r.left + Scale(kCloseGlyphInsetNarrowPx),
       r.bottom - inset);
  // The frame shows only while the mouse is over the box.
  SetDCPenColor(dc, view_.closeHover ? palette.closeGlyph : palette.window);
  // A null brush makes Rectangle draw only the outline. The non-hover pen in the window colour
  // paints over any frame left by an earlier hover.
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, r.left, r.top, r.right, r.bottom);
}

void PopupWindow::PaintTitle(HDC dc, const RECT& rect) const {
  // Word-wrapped in the rect MeasureTextBlock fitted, with at most kTitleMaxLines lines.
  DrawText(dc, view_.fittedTitle, fonts_.title.get(), rect, TitleColour(), DT_WORDBREAK);
}

void PopupWindow::PaintText(HDC dc) const {
  const PopupView& v = view_;
  const Palette palette = CurrentPalette();
  if (v.isOpened) {
    // The whole text, moved up by the scroll and clipped to what shows.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, v.textOpenedRect.left, v.textOpenedRect.top, v.textOpenedRect.right,
                      v.textOpenedRect.bottom);
    RECT whole = v.textOpenedRect;
    whole.bottom = v.textFullBottom;
    // The rect runs to the full bottom, and the last argument shifts drawing up by the scroll, for
    // example by 100 to show the lines from 100 pixels down.
    DrawText(dc, v.fittedText, fonts_.text.get(), whole, palette.text, DT_WORDBREAK, -v.textScroll);
    RestoreDC(dc, saved);
    return;
  }
  // With a "more" link, the closed text ends in an ellipsis on its one line; otherwise it wraps
  // inside textRect.
  DrawText(dc, v.fittedText, fonts_.text.get(), v.textRect, palette.text,
           v.HasMore() ? DT_END_ELLIPSIS : DT_WORDBREAK);
  if (v.HasMore()) {
    // The link uses the underlined font only while hovered.
    DrawText(dc, kMore, v.moreHover ? fonts_.link.get() : fonts_.text.get(), v.moreRect, palette.link,
             DT_SINGLELINE);
  }
}

void PopupWindow::PaintChips(HDC dc, int top) const {
  // No frames means the chips were not offered, so nothing is drawn.
  if (view_.chipFrames.empty()) return;
  const COLORREF link = CurrentPalette().link;
  for (const auto& [text, rect] : view_.chips.chips) {
    // Each chip is shifted down by top, matching its frame from LayoutChipFrames.
    DrawText(dc, base::Utf8ToWideLossy(text), fonts_.text.get(), ToRect(rect), link, DT_SINGLELINE, top);
    DrawStaticOptionsBorder(dc, rect, top, Dpi());
  }
}

const std::string* PopupWindow::ChipAt(int x, int y) const {
  for (const auto& [text, frame] : view_.chipFrames) {
    // The pointer is into chipFrames and holds only until BeginShow or LayoutChipFrames clears it.
    if (Hit(frame, x, y)) return &text;
  }
  return nullptr;
}

void PopupWindow::Repaint() {
  if (HWND window = Handle(); window != nullptr) InvalidateRect(window, nullptr, TRUE);
}

void PopupWindow::SendAnswer(MessageParams params) {
  // With no sink set, the answer is dropped.
  if (answer_) answer_(std::move(params));
}

LRESULT PopupWindow::OnPaint() {
  PaintDc paint(Handle());
  HDC dc = paint.dc();
  if (dc == nullptr) return 0;
  // Text is drawn over the background without a box of its own.
  SetBkMode(dc, TRANSPARENT);
  const Palette palette = CurrentPalette();
  RECT client{};
  GetClientRect(Handle(), &client);
  // The class brush erased with the system's window colour, which high
  // contrast may replace (and tests do).
  if (palette.highContrast) FillRect(dc, client, palette.window);
  // The content is painted first, then the focus mark, then the one-pixel frame, so nothing covers
  // the frame.
  Paint(dc);
  PaintFocus(dc);
  SelectObject(dc, GetStockObject(DC_PEN));
  SetDCPenColor(dc, palette.frame);
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, 0, 0, client.right, client.bottom);
  return 0;
}

LRESULT PopupWindow::OnMouseLeave() {
  // The system's mouse tracking ends with this message, so the flag is reset.
  trackingMouse_ = false;
  // No part of the popup lies at (-1, -1): every hover ends.
  OnMouseMove(-1, -1);
  return 0;
}

void PopupWindow::OnDpiChanged(int, const RECT&) {
  // Only a shown popup is redone, and not if fonts fail. A hidden one gets fonts for the new DPI
  // from PrepareFonts at its next BeginShow.
  if (!Showing() || !PrepareFonts()) return;
  auto chips = LayoutOptions(view_.ReplyOptions, view_.RequiresReply, kPopupChips, fonts_.text.get(), Dpi());
  // If the new layout fails, the old chips stay.
  if (chips) view_.chips = std::move(*chips);
  Relayout();
  Repaint();
}

}  // namespace brivel::tray::ui
