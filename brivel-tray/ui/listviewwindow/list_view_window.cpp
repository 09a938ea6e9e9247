/*
 * Shows a hidden top-level window with a static header, a "Copy" button and an owner-drawn
 * MessageTable list. Show stores the request, and Fill measures the texts through a window DC and
 * passes them to LayoutListView. Fill then writes a ListRowStyle that every ListViewItem row
 * refers to, places the child windows and appends the rows, after which Show sizes the frame from
 * the client size and centres it. The message handler forwards owner-draw messages to the table,
 * paints the separator and handles Copy and keyboard scrolling. A DPI change rebuilds the fonts
 * and runs Fill again.
 */
#include "brivel-tray/ui/listviewwindow/list_view_window.h"

#include <memory>

#include "brivel-tray/systeminfo/copy_text.h"
#include "brivel-tray/ui/common/fonts.h"
#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/screen_placement.h"
#include "brivel-tray/ui/common/text.h"
#include "brivel-tray/ui/custommessagewindow/clipboard.h"
#include "brivel-tray/ui/custommessagewindow/custom_message_layout.h"
#include "common/base/utf.h"

namespace brivel::tray::ui {
namespace {

constexpr wchar_t kClassName[] = L"ListViewWindowClass";
// A title bar with a close box; not resizable.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
// These font heights are at 96 DPI; CreateFonts scales them to the window's DPI.
constexpr int kBigFontPx = 24;
constexpr int kMediumFontPx = 18;
constexpr int kSmallFontPx = 14;

std::wstring Wide(std::string_view text) { return base::Utf8ToWideLossy(text); }

// One line of text in `font`; nothing for an empty text or a failure.
TextExtent MeasureOneLine(HDC dc, HFONT font, std::string_view text) {
  // An empty text or a failed selection or measurement gives a zero extent, so that text takes no
  // width and no height.
  if (text.empty()) return {};
  Selection selected = Select(dc, font);
  if (!selected) return {};
  RECT rect{};
  if (!CalcRect(Wide(text), dc, rect, false)) return {};
  // The extent is filled as top, width, height from the rectangle CalcRect computed.
  return {rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

// A line of the list: its key, and its value from the key column on.
class ListViewItem final : public MessageItem {
 public:
  // style_ refers to the window's own style_, which Fill overwrites in place before appending
  // rows, so every row reads the current fonts, key column and colour.
  ListViewItem(const ListRowStyle& style, ListLine line) : style_(style), line_(std::move(line)) {}

  // The layout has already fixed the row's height, so the width arguments are ignored.
  int Measure(int, int) override { return line_.height; }
  [[nodiscard]] int GetHeight() const override { return line_.height; }
  // A heading such as "Device" has an empty value, so it is spoken as the key alone.
  [[nodiscard]] std::wstring SpokenText() const override {
    return Wide(line_.value.empty() ? line_.key : line_.key + " " + line_.value);
  }

  void Draw(HDC dc, const RECT& row) override {
    const auto scale = [this](int value) { return Scale(value, style_.dpi); };
    HFONT font = line_.heading ? style_.headingFont : style_.textFont;
    SetBkMode(dc, TRANSPARENT);
    const Palette palette = CurrentPalette();
    // The key's cell runs from the row's left edge to the key column and is pushed down by keyTop,
    // which is 20 at 96 DPI for any heading after the first.
    const RECT key{row.left, row.top + line_.keyTop, row.left + style_.keyColumn, row.bottom};
    DrawText(dc, Wide(line_.key), font, key, palette.text, DT_SINGLELINE);
    if (line_.heading) {
      // The heading's underline is one pixel tall and sits 7 pixels above the row's bottom. It
      // starts 3 pixels left of the row and ends 12 short of its right edge.
      const int y = row.bottom - scale(kHeadingRuleRisePx);
      FillRect(dc, {row.left - scale(kHeadingRuleLeftPx), y, row.right - scale(kHeadingRuleRightPx), y + 1},
               palette.dim);
    }
    if (!line_.value.empty()) {
      // The value starts at the key column and is drawn without DT_SINGLELINE, so its '\n' pieces
      // go on separate lines, as the layout measured them.
      const RECT value{row.left + style_.keyColumn, row.top, row.right, row.bottom};
      // The sender's colour for values has no place in a high-contrast theme.
      DrawText(dc, Wide(line_.value), font, value, palette.highContrast ? palette.text : style_.valueColour, 0);
    }
  }

 private:
  const ListRowStyle& style_;
  ListLine line_;
};

}  // namespace

// The steps run in order: window, fonts, header, button, then table. The button needs smallFont_,
// so it comes after the fonts. If any step fails, the window is destroyed, so a failed Create
// leaves no window behind.
base::Result<void> ListViewWindow::Create(HINSTANCE instance, const Resources& resources) {
  resources_ = resources;
  instance_ = instance;
  // COLOR_WINDOW + 1 is the system-colour form of a class background brush.
  auto created = CreateWindow({.instance = instance,
                               .className = kClassName,
                               .style = kStyle,
                               .background = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1))});
  if (!created) return created;
  auto ready = CreateFonts();
  if (ready) {
    if (auto header = CreateChildWindow(instance, L"Static", Handle(), SS_LEFT | SS_NOPREFIX, 0, 0, 1, 1); header) {
      header_ = *header;
    } else {
      ready = base::Fail(header.error());
    }
  }
  if (ready) {
    if (auto button = CreateCopyButton(instance, Handle(), smallFont_.get()); button) {
      copyButton_ = *button;
    } else {
      ready = base::Fail(button.error());
    }
  }
  // The table starts at 1×1 in the corner; Fill gives it its real place and size.
  if (ready) ready = table_.Init(instance, Handle(), 0, 0, 0, 1, 1);
  if (!ready) {
    Destroy();
    return ready;
  }
  // The list box gets the fixed identifier, so GetDlgItem can find it.
  SetWindowLongPtrW(table_.ListBox(), GWLP_ID, kListViewListId);
  return {};
}

base::Result<void> ListViewWindow::CreateFonts() {
  SystemFonts system;
  const struct {
    UniqueFont* font;
    int height;
  } slots[] = {{&bigFont_, kBigFontPx}, {&mediumFont_, kMediumFontPx}, {&smallFont_, kSmallFontPx}};
  // Each font replaces the old one only once it has been made. If a later font fails, the earlier
  // ones have already been replaced.
  for (const auto& slot : slots) {
    auto font = ui::CreateFont(Scale(slot.height), kFontFace, false, false, resources_, system);
    if (!font) return base::Fail("list window font", font.error());
    *slot.font = std::move(*font);
  }
  return {};
}

void ListViewWindow::Show(ListViewRequest request) {
  // The request is stored first because Fill, painting, Copy and accessibility all read request_.
  request_ = std::move(request);
  Fill();
  (void)SetWindowText(Handle(), request_.Title);
  RECT frame{0, 0, layout_.clientWidth, layout_.clientHeight};
  // The client size is turned into a frame size for kStyle, with no menu.
  AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // Centred by its content's height, as the list window always was; never
  // above or left of the screen.
  const Rect place =
      CentredOnScreen(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), width, layout_.centringHeight);
  SetWindowPos(Handle(), HWND_TOP, place.left, place.top, width, height, 0);
  SetForegroundWindow(Handle());
  ShowWindow(Handle(), SW_SHOW);
  InvalidateRect(Handle(), nullptr, TRUE);
}

void ListViewWindow::Fill() {
  // The fonts are set again on every Fill because a DPI change replaces them with new handles.
  SendMessageW(header_, WM_SETFONT, reinterpret_cast<WPARAM>(bigFont_.get()), FALSE);
  SendMessageW(copyButton_, WM_SETFONT, reinterpret_cast<WPARAM>(smallFont_.get()), FALSE);
  {
    WindowDc dc = GetWindowDc(Handle());
    // If no DC can be had, Fill stops here and keeps the old layout, style and rows.
    if (!dc) return;
    // The lambda holds the raw DC, which is used only inside LayoutListView within this block.
    const auto measure = [dc = dc.get(), this](std::string_view text, bool heading) {
      return MeasureOneLine(dc, heading ? mediumFont_.get() : smallFont_.get(), text);
    };
    layout_ = LayoutListView({.header = MeasureOneLine(dc.get(), bigFont_.get(), request_.Header),
                              .copy = MeasureOneLine(dc.get(), smallFont_.get(), base::WideToUtf8Lossy(kCopyText)),
                              .content = request_.Items,
                              .measure = measure,
                              .scrollBarWidth = GetSystemMetrics(SM_CXVSCROLL),
                              .screenHeight = GetSystemMetrics(SM_CYSCREEN),
                              .dpi = Dpi()});
  }
  // The style is written before any rows are appended, because the rows read it by reference.
  style_ = {.headingFont = mediumFont_.get(),
            .textFont = smallFont_.get(),
            .keyColumn = layout_.keyColumn,
            .valueColour = static_cast<COLORREF>(request_.ValueColour),
            .dpi = Dpi()};

  // The previous request's rows are removed before the new ones are added.
  table_.Clear();
  (void)SetWindowText(header_, request_.Header);
  const auto place = [](HWND child, const Rect& r) {
    SetWindowPos(child, nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(header_, layout_.headerText);
  place(copyButton_, layout_.copyButton);
  place(table_.ListBox(), layout_.list);
  table_.SetListBoxHeight(layout_.list.Height());
  for (const ListLine& line : layout_.lines) {
    // Appending stops at the first row the table refuses; the rows already added stay.
    if (!table_.Append(std::make_unique<ListViewItem>(style_, line))) break;
  }
}

LRESULT ListViewWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_MEASUREITEM:
      // Rows are measured against the list's width from the layout.
      return table_.MeasureItem(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam), layout_.list.Width()) ? TRUE : FALSE;
    case WM_DRAWITEM:
      return table_.DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)) ? TRUE : FALSE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORLISTBOX:  // the list below its last line
      return StaticColours(reinterpret_cast<HDC>(wParam));
    case WM_COMMAND:
      // Only the Copy button's command acts here; any other command is swallowed.
      if (LOWORD(wParam) == kCopyButtonId) OnCopy();
      return 0;
    case WM_KEYDOWN:
      // The list scrolls as its scroll bar would have it.
      if (OnInformationKey(Handle(), copyButton_, wParam, [this](int code) {
            SendMessageW(table_.ListBox(), WM_VSCROLL, MAKEWPARAM(code, 0), 0);
          })) {
        return 0;
      }
      return Default(message, wParam, lParam);
    case WM_CLOSE:
      // Closing hides the window instead of destroying it, so the next Show reuses it.
      ShowWindow(Handle(), SW_HIDE);
      return 0;
    default:
      return Default(message, wParam, lParam);
  }
}

void ListViewWindow::OnDpiChanged(int, const RECT& suggested) {
  // If the fonts cannot be made, the window keeps its old fonts, position and size.
  if (!CreateFonts()) return;
  // The window moves to the suggested position first. Its size comes after Fill, from the new
  // layout, so the size in the suggested rectangle is ignored.
  SetWindowPos(Handle(), nullptr, suggested.left, suggested.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Fill();
  RECT frame{0, 0, layout_.clientWidth, layout_.clientHeight};
  AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  SetWindowPos(Handle(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(Handle(), nullptr, TRUE);
}

void ListViewWindow::OnPaint() {
  PaintDc paint(Handle());
  HDC dc = paint.dc();
  const Palette palette = CurrentPalette();
  // In high contrast the dirty area is filled with the theme's window colour; otherwise the class
  // background brush has already painted it.
  if (palette.highContrast) FillRect(dc, paint.Dirty(), palette.window);
  if (layout_.separator) {
    const Rect& r = layout_.separatorLine;
    // The separator uses the sender's value colour, except in high contrast, where it uses the
    // theme's dim colour.
    FillRect(dc, {r.left, r.top, r.right, r.bottom},
             palette.highContrast ? palette.dim : static_cast<COLORREF>(request_.ValueColour));
  }
}

LRESULT ListViewWindow::StaticColours(HDC dc) {
  const Palette palette = CurrentPalette();
  // Outside high contrast, the header and list use the system window colour and brush.
  if (!palette.highContrast) {
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
  }
  SetTextColor(dc, palette.text);
  SetBkColor(dc, palette.window);
  return reinterpret_cast<LRESULT>(ControlBrush(dc, palette.window));
}

void ListViewWindow::OnCopy() {
  // The window beeps when the list's text cannot be put on the clipboard.
  if (!CopyToClipboard(Handle(), Wide(ListViewCopyText(request_.Items)))) MessageBeep(MB_ICONWARNING);
}

std::optional<AccessibleView> ListViewWindow::AccessibleParts() {
  AccessibleView view;
  RECT header{};
  // The header's screen rectangle is mapped into client coordinates. If it cannot be read, the
  // rectangle stays empty.
  if (header_ != nullptr && GetWindowRect(header_, &header)) {
    MapWindowPoints(nullptr, Handle(), reinterpret_cast<POINT*>(&header), 2);
  }
  view.parts.push_back(TextPart(Wide(request_.Header), header));
  // Each row of the table is described as its own part.
  for (std::size_t i = 0; i < table_.Count(); ++i) view.parts.push_back(table_.DescribeRow(i, Handle()));
  view.parts.push_back(ButtonPart(L"Copy", copyButton_, Handle()));
  return view;
}

void ListViewWindow::AccessibleAction(std::size_t part) {
  // The parts are numbered header 0, rows 1 to Count(), and Copy at Count() + 1; only Copy has an
  // action.
  if (part == table_.Count() + 1) OnCopy();
}

}  // namespace brivel::tray::ui
