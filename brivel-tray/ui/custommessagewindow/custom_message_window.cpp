/*
 * Shows a titled message in a fixed-width top-level window that scrolls vertically and has a
 * "Copy" button. Create makes the window, its two fonts and the button. Show stores the text, sets
 * the caption and calls Relayout, which measures the fitted title and text through
 * LayoutCustomMessage, resizes the window and scrolls back to the top. Scroll bar, wheel and key
 * messages all end in SetScroll, which moves the button with the content and repaints. OnPaint
 * draws through a client-sized memory bitmap shifted up by the offset. Closing only hides the
 * window, so Show can be called again.
 */
#include "brivel-tray/ui/custommessagewindow/custom_message_window.h"

#include "brivel-tray/ui/common/fonts.h"
#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/screen_placement.h"
#include "brivel-tray/ui/common/text.h"
#include "brivel-tray/ui/custommessagewindow/clipboard.h"
#include "common/base/utf.h"

namespace brivel::tray::ui {
namespace {

constexpr wchar_t kClassName[] = L"CustomMessageWindowClass";
// A title bar with a close box; not resizable.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VSCROLL | WS_CLIPCHILDREN;
constexpr int kTitleFontPx = 20;
constexpr int kTextFontPx = 14;
constexpr UINT kTextFormat = DT_WORDBREAK | DT_NOPREFIX;

// `text` drawn word-wrapped into `width` pixels in the DC's font, its runs
// too long for a line broken up first; `fitted` receives what is drawn.
TextSize MeasureFitted(HDC dc, const std::wstring& text, int width, std::wstring& fitted) {
  // The fitted text, not the original, is measured and later drawn, so the measured and the drawn
  // heights agree.
  fitted = UpdateStringToFitWidth(dc, text, width);
  // Empty text measures as 0 by 0.
  if (fitted.empty()) return {};
  RECT rect{0, 0, width, 0};
  if (!CalcRect(fitted, dc, rect, true)) return {};
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

base::Result<void> CustomMessageWindow::Create(HINSTANCE instance, const Resources& resources) {
  resources_ = resources;
  // The window starts at the smallest width and the largest height; Relayout sizes it for each
  // message.
  auto created = CreateWindow({.instance = instance,
                               .className = kClassName,
                               .style = kStyle,
                               .width = Scale(kCustomMinSidePx),
                               .height = Scale(kCustomMaxSidePx),
                               .background = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1))});
  if (!created) return created;
  auto ready = CreateFonts();
  if (ready) {
    auto button = CreateCopyButton(instance, Handle(), textFont_.get());
    if (button) {
      copyButton_ = *button;
    } else {
      ready = base::Fail(button.error());
    }
  }
  if (!ready) {
    // A failure after the window exists destroys it, so Create leaves no half-built window behind.
    Destroy();
    return ready;
  }
  // The scroll bar in kStyle stays hidden until a message needs it.
  ShowScrollBar(Handle(), SB_VERT, FALSE);
  return {};
}

base::Result<void> CustomMessageWindow::CreateFonts() {
  SystemFonts system;
  auto title = ui::CreateFont(Scale(kTitleFontPx), kFontFace, false, false, resources_, system);
  if (!title) return base::Fail("custom message window font", title.error());
  auto text = ui::CreateFont(Scale(kTextFontPx), kFontFace, false, false, resources_, system);
  if (!text) return base::Fail("custom message window font", text.error());
  titleFont_ = std::move(*title);
  textFont_ = std::move(*text);
  return {};
}

void CustomMessageWindow::Show(std::string_view caption, std::string_view title, std::string_view text) {
  title_ = base::Utf8ToWideLossy(title);
  // Line feeds become CR LF before the conversion, so the controls and the copied text get Windows
  // line ends.
  text_ = base::Utf8ToWideLossy(WithCrLf(text));
  (void)SetWindowText(Handle(), caption);
  Relayout();
  // Centred on the primary screen, whose size comes from GetSystemMetrics.
  const Rect place = CentredOnScreen(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), layout_.width,
                                     layout_.height);
  SetWindowPos(Handle(), HWND_TOP, place.left, place.top, 0, 0, SWP_NOSIZE);
  SetForegroundWindow(Handle());
  ShowWindow(Handle(), SW_SHOW);
}

// Window height minus client height: the title bar and borders that LayoutCustomMessage adds to
// the content's height.
int CustomMessageWindow::FrameHeight() const {
  RECT window{}, client{};
  GetWindowRect(Handle(), &window);
  GetClientRect(Handle(), &client);
  return (window.bottom - window.top) - (client.bottom - client.top);
}

void CustomMessageWindow::Relayout() {
  WindowDc dc = GetWindowDc(Handle());
  if (!dc) return;
  // The measuring lambdas keep pointers to the strings and rewrite the fitted text on each call.
  // LayoutCustomMessage measures at the drawn width last, so afterwards the fitted strings hold
  // what OnPaint should draw.
  const auto measure = [dc = dc.get()](HFONT font, const std::wstring& text, std::wstring& fitted) {
    return [dc, font, text = &text, fitted = &fitted](int width) {
      // Each measurement selects the font anew, and a failed selection measures as 0 by 0.
      Selection selected = Select(dc, font);
      if (!selected) return TextSize{};
      return MeasureFitted(dc, *text, width, *fitted);
    };
  };
  layout_ = LayoutCustomMessage(measure(titleFont_.get(), title_, titleFitted_),
                                measure(textFont_.get(), text_, textFitted_), FrameHeight(), Dpi());
  // FrameHeight has already been read from the window's current frame before this resize.
  SetWindowPos(Handle(), nullptr, 0, 0, layout_.width, layout_.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Every new text starts at its top, the "Copy" button with it.
  SetScroll(0);
  ShowScrollBar(Handle(), SB_VERT, layout_.ScrollBar());
}

void CustomMessageWindow::SetScroll(int offset) {
  scrollPos_ = offset;
  const Rect& b = layout_.copyButton;
  // The button is a child window and does not scroll with the drawing, so it is moved by hand to
  // its layout top minus the offset.
  SetWindowPos(copyButton_, nullptr, b.left, b.top - scrollPos_, b.Width(), b.Height(),
               SWP_NOZORDER | SWP_NOACTIVATE);
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_RANGE | SIF_POS;
  // The range runs from 0 (the zeroed nMin) to maxPos with no page size, and the position is the
  // offset in pixels.
  info.nMax = layout_.maxPos;
  info.nPos = scrollPos_;
  SetScrollInfo(Handle(), SB_VERT, &info, TRUE);
  // FALSE, because OnPaint fills the whole client area itself.
  InvalidateRect(Handle(), nullptr, FALSE);
}

LRESULT CustomMessageWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_VSCROLL:
      OnVerticalScroll(wParam);
      return 0;
    case WM_MOUSEWHEEL:
      // For example, one notch toward the user (delta -120) at 96 DPI scrolls the content down 10
      // pixels.
      SetScroll(WheelOffset(scrollPos_, layout_.maxPos, GET_WHEEL_DELTA_WPARAM(wParam), Dpi()));
      return 0;
    case WM_COMMAND:
      // Every WM_COMMAND is taken as a copy; the "Copy" button is the only child this window
      // creates.
      OnCopy();
      return 0;
    case WM_KEYDOWN:
      if (OnInformationKey(Handle(), copyButton_, wParam,
                           [this](int code) { OnVerticalScroll(MAKEWPARAM(code, 0)); })) {
        return 0;
      }
      return Default(message, wParam, lParam);
    case WM_CLOSE:
      // The window is hidden, not destroyed, so it can be shown again.
      ShowWindow(Handle(), SW_HIDE);
      return 0;
    default:
      return Default(message, wParam, lParam);
  }
}

void CustomMessageWindow::OnDpiChanged(int, const RECT& suggested) {
  // If the new fonts fail, the old fonts and the old layout stay.
  if (!CreateFonts()) return;
  SendMessageW(copyButton_, WM_SETFONT, reinterpret_cast<WPARAM>(textFont_.get()), TRUE);
  // Only the suggested position is taken; Relayout computes the size at the new DPI and scrolls
  // back to the top.
  SetWindowPos(Handle(), nullptr, suggested.left, suggested.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Relayout();
}

void CustomMessageWindow::OnVerticalScroll(WPARAM wParam) {
  ScrollRequest request;
  switch (LOWORD(wParam)) {
    case SB_LINEUP: request = ScrollRequest::kLineUp; break;
    case SB_LINEDOWN: request = ScrollRequest::kLineDown; break;
    case SB_PAGEUP: request = ScrollRequest::kPageUp; break;
    case SB_PAGEDOWN: request = ScrollRequest::kPageDown; break;
    case SB_TOP: request = ScrollRequest::kTop; break;
    case SB_BOTTOM: request = ScrollRequest::kBottom; break;
    case SB_THUMBTRACK:
    // Both use the tracked position, so the content follows the thumb while it is dragged.
    case SB_THUMBPOSITION: request = ScrollRequest::kThumb; break;
    default: return;
  }
  // The 32-bit thumb position; the message's own is 16 bits.
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_TRACKPOS;
  GetScrollInfo(Handle(), SB_VERT, &info);
  SetScroll(ScrollOffset(scrollPos_, layout_.maxPos, request, info.nTrackPos, Dpi()));
}

void CustomMessageWindow::OnCopy() {
  // A failed copy only beeps, and the window stays as it is.
  if (!CopyToClipboard(Handle(), text_)) MessageBeep(MB_ICONWARNING);
}

void CustomMessageWindow::OnPaint() {
  PaintDc paint(Handle());
  HDC target = paint.dc();
  RECT client{};
  GetClientRect(Handle(), &client);
  // Only the visible part is drawn: the bitmap is the client area's size,
  // however long the text, and the content is drawn moved up by the
  // scroll offset.
  MemoryDc memory(CreateCompatibleDC(target));
  // client.right and client.bottom are the width and the height, since the client rectangle starts
  // at 0,0.
  UniqueBitmap picture(CreateCompatibleBitmap(target, client.right, client.bottom));
  Selection selected;
  if (memory && picture) selected = Select(memory.get(), picture.get());
  // Without a memory bitmap, the drawing goes straight to the window's DC.
  HDC dc = selected ? memory.get() : target;
  const Palette palette = CurrentPalette();
  FillRect(dc, client, palette.window);
  SetBkMode(dc, TRANSPARENT);
  const auto draw = [&](const std::wstring& text, HFONT font, const Rect& r) {
    // Parts scrolled wholly out of view are skipped.
    if (r.bottom - scrollPos_ <= 0 || r.top - scrollPos_ >= client.bottom) return;
    DrawText(dc, text, font, {r.left, r.top, r.right, r.bottom}, palette.text, kTextFormat, -scrollPos_);
  };
  draw(titleFitted_, titleFont_.get(), layout_.title);
  draw(textFitted_, textFont_.get(), layout_.text);
  // The bitmap is copied to the window only when the drawing went to memory.
  if (selected) BitBlt(target, 0, 0, client.right, client.bottom, memory.get(), 0, 0, SRCCOPY);
}

std::optional<AccessibleView> CustomMessageWindow::AccessibleParts() {
  // The layout's places are at scroll offset 0.
  const auto shown = [this](const Rect& r) { return RECT{r.left, r.top - scrollPos_, r.right, r.bottom - scrollPos_}; };
  AccessibleView view;
  view.parts.push_back(TextPart(title_, shown(layout_.title)));
  view.parts.push_back(TextPart(text_, shown(layout_.text)));
  // This button is part 2, the index that AccessibleAction acts on.
  view.parts.push_back(ButtonPart(L"Copy", copyButton_, Handle()));
  return view;
}

void CustomMessageWindow::AccessibleAction(std::size_t part) {
  // Parts 0 and 1 are text and have no action.
  if (part == 2) OnCopy();
}

}  // namespace brivel::tray::ui
