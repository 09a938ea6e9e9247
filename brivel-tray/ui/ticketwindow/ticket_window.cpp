/*
 * Runs the ticket form as a Win32 popup. Create stores the sender and the size check, builds the
 * window, its three fonts and six subclassed edit boxes; Show centres it topmost on the primary
 * screen. Keys reach OnKey either from the window or through BoxProcedure, and Tab walks seven
 * stops: the boxes in TicketBox order, then Send, which the window draws itself. Submit reads the
 * boxes, runs CheckTicket and either hands the ticket over and closes, or keeps the text and
 * repaints markers and refusal. CloseForm resets all state and box texts before hiding, so each
 * Show starts fresh.
 */
#include "brivel-tray/ui/ticketwindow/ticket_window.h"

#include <commctrl.h>
#include <windowsx.h>

#include "brivel-tray/ui/common/fonts.h"
#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/screen_placement.h"
#include "brivel-tray/ui/common/text.h"
#include "common/base/utf.h"

namespace brivel::tray::ui {
namespace {

constexpr wchar_t kClassName[] = L"BrivelTicketWindowClass";
// Popup with a plain border and no caption: the window draws its own header, title and close
// button in OnPaint.
constexpr DWORD kStyle = WS_POPUP | WS_BORDER | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_TOPMOST;
constexpr DWORD kSingleLineStyle = ES_LEFT | ES_AUTOHSCROLL;
// Only the description box is multi-line, chosen per box by TicketBoxLayout::multiLine.
constexpr DWORD kMultiLineStyle = ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL;

constexpr int kHeaderFontPx = 21;
constexpr int kTitleFontPx = 18;
constexpr int kTextFontPx = 14;
constexpr int kOutlinePx = 1;

constexpr int kSendMarkInsetPx = 4;  // the focus mark inside Send
// Tab's stops after the boxes.
constexpr int kSendStop = static_cast<int>(kTicketBoxCount);
// Seven stops: boxes 0 to 5, then Send at 6; MoveFocus wraps modulo this count.
constexpr int kStopCount = kSendStop + 1;
// What each box is for, in TicketBox order, where its label does not say
// it alone (the phone row has two boxes).
constexpr std::wstring_view kBoxNames[kTicketBoxCount] = {L"Name",    L"Phone country code", L"Phone number",
                                                          L"Email",   L"Ticket Subject",     L"Description"};

constexpr COLORREF kLabelColour = 0x00666666;
constexpr COLORREF kBoxTextColour = 0x00333333;

// The four sides of `rect`, each `thickness` pixels wide, inside it.
void DrawOutline(HDC dc, const RECT& r, COLORREF colour, int thickness) {
  // The top and bottom strips run thickness past r.right so the corners close. For r =
  // {26,106,420,136} at 1 px: top 26..421 × 106..107, right 420..421 × 106..136.
  FillRect(dc, {r.left, r.top, r.right + thickness, r.top + thickness}, colour);
  FillRect(dc, {r.left, r.bottom, r.right + thickness, r.bottom + thickness}, colour);
  FillRect(dc, {r.left, r.top, r.left + thickness, r.bottom}, colour);
  FillRect(dc, {r.right, r.top, r.right + thickness, r.bottom}, colour);
}

std::wstring Wide(std::string_view text) { return base::Utf8ToWideLossy(text); }

}  // namespace

TicketSender SendWithoutWaiting(std::shared_ptr<base::Channel<MessageParams>> queue) {
  // The queue is moved into the lambda and kept alive by it. A null queue or a false TrySend
  // yields false, which Submit turns into kNotSent.
  return [queue = std::move(queue)](MessageParams params) { return queue && queue->TrySend(std::move(params)); };
}

base::Result<void> TicketWindow::Create(HINSTANCE instance, const Resources& resources, TicketSender send,
                                        TicketCheck fits) {
  // Stored first: CreateFonts reads resources_, and Submit uses send_ and fits_ later.
  resources_ = resources;
  send_ = std::move(send);
  fits_ = std::move(fits);
  const SIZE size = WindowSize();
  auto created = CreateWindow({.instance = instance,
                               .className = kClassName,
                               .style = kStyle,
                               .exStyle = kExStyle,
                               .width = size.cx,
                               .height = size.cy,
                               .background = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1))});
  // Window creation failed: nothing else exists yet to clean up.
  if (!created) return created;
  auto ready = CreateFonts();
  if (ready) ready = CreateBoxes(instance);
  // A failure after the window exists destroys it, so no half-built form stays behind.
  if (!ready) Destroy();
  return ready;
}

base::Result<void> TicketWindow::CreateFonts() {
  const struct {
    UniqueFont* font;
    int height;
    bool bold;
  } slots[] = {{&fonts_.TicketHeaderFont, kHeaderFontPx, true},
               {&fonts_.TicketTitleFont, kTitleFontPx, false},
               {&fonts_.TicketTextFont, kTextFontPx, false}};
  SystemFonts system;
  for (const auto& slot : slots) {
    // Heights are at 96 DPI, scaled to the current DPI here; the same table is rebuilt on DPI
    // changes.
    auto font = ui::CreateFont(Scale(slot.height), kFontFace, slot.bold, false, resources_, system);
    // Returns at the first failure; fonts already made stay in fonts_, which OnDpiChanged undoes
    // by restoring the old set.
    if (!font) return base::Fail("ticket window font", font.error());
    *slot.font = std::move(*font);
  }
  return {};
}

base::Result<void> TicketWindow::CreateBoxes(HINSTANCE instance) {
  for (std::size_t i = 0; i < kTicketBoxCount; ++i) {
    const TicketBoxLayout& layout = kTicketBoxes[i];
    // Created at 1×1; PlaceBoxes below gives the real scaled rectangles and the font.
    auto box = CreateChildWindow(instance, L"Edit", Handle(), layout.multiLine ? kMultiLineStyle : kSingleLineStyle,
                                 0, 0, 1, 1);
    if (!box) return base::Fail("ticket box", box.error());
    boxes_[i] = *box;
    // Ids follow TicketBox order from kTicketFirstBoxId.
    SetWindowLongPtrW(*box, GWLP_ID, kTicketFirstBoxId + static_cast<LONG_PTR>(i));
    SendMessageW(*box, EM_SETLIMITTEXT, layout.limitChars, 0);
    if (auto text = SetWindowText(*box, layout.initial); !text) return text;
    // The form sees each box's focus and key releases.
    if (!SetWindowSubclass(*box, &TicketWindow::BoxProcedure, i, reinterpret_cast<DWORD_PTR>(this))) {
      return base::Fail("SetWindowSubclass failed");
    }
  }
  PlaceBoxes();
  return {};
}

void TicketWindow::PlaceBoxes() {
  for (std::size_t i = 0; i < kTicketBoxCount; ++i) {
    const RECT r = Scaled(kTicketBoxes[i].rect);
    SetWindowPos(boxes_[i], nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(boxes_[i], WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.TicketTextFont.get()), TRUE);
  }
}

SIZE TicketWindow::WindowSize() const {
  // Client size scaled, then grown by the border of kStyle/kExStyle. With a one-pixel border at 96
  // DPI, 448 × 698 becomes 450 × 700.
  RECT frame{0, 0, Scale(kTicketClientWidthPx), Scale(kTicketClientHeightPx)};
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

RECT TicketWindow::Scaled(const Rect& r) const { return {Scale(r.left), Scale(r.top), Scale(r.right), Scale(r.bottom)}; }

void TicketWindow::Show() {
  const SIZE size = WindowSize();
  // Centred on the primary screen; the size is recomputed so it matches the current scale.
  const Rect place = CentredOnScreen(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), size.cx, size.cy);
  SetWindowPos(Handle(), HWND_TOPMOST, place.left, place.top, size.cx, size.cy, 0);
  SetForegroundWindow(Handle());
  ShowWindow(Handle(), SW_SHOW);
}

LRESULT TicketWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_MOUSELEAVE:
      OnMouseMove(-1, -1);
      return 0;
    case WM_LBUTTONDOWN:
      OnLeftButtonDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_CLOSE:
      CloseForm();
      return 0;
    case WM_SYSCOMMAND:
      // The form stays where it opened, unless it does not fit on the
      // screen (a small screen at a high DPI): then the user must be able to
      // bring its lower part and its Send button into view.
      if ((wParam & 0xFFF0) == SC_MOVE && FitsOnItsScreen()) return 0;
      return Default(message, wParam, lParam);
    case WM_CTLCOLOREDIT:
      return OnEditColour(reinterpret_cast<HDC>(wParam));
    case WM_KEYDOWN:
    case WM_KEYUP:
      // OnKey returns true only for close, or for act while Send has focus, so Tab is never
      // consumed there. Tab released on the window itself moves on from Send, or from no stop (-1)
      // when nothing is focused.
      if (!OnKey(message, wParam) && message == WM_KEYUP && wParam == VK_TAB) {
        MoveFocus(sendFocused_ ? kSendStop : -1, keys_.ShiftDown());
      }
      return 0;
    case WM_KILLFOCUS:
      OnKillFocus();
      return 0;
    default:
      return Default(message, wParam, lParam);
  }
}

void TicketWindow::OnDpiChanged(int, const RECT& suggested) {
  // Fonts and boxes follow the new DPI; the old fonts stay until the boxes
  // hold the new ones.
  MessageFontsDict old = std::move(fonts_);
  // On failure the old fonts come back whole, so the boxes keep the handles they were given.
  if (!CreateFonts()) {
    fonts_ = std::move(old);
    return;
  }
  PlaceBoxes();
  const SIZE size = WindowSize();
  // The suggested position is kept but the size is recomputed, so it matches the new fonts and
  // boxes exactly.
  SetWindowPos(Handle(), nullptr, suggested.left, suggested.top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(Handle(), nullptr, TRUE);
}

LRESULT CALLBACK TicketWindow::BoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                            DWORD_PTR self) {
  auto* window = reinterpret_cast<TicketWindow*>(self);
  const auto which = static_cast<TicketBox>(id);
  switch (message) {
    case WM_SETFOCUS: {
      // The default runs first so the box has focus before its text may be cleared.
      const LRESULT result = DefSubclassProc(box, message, wParam, lParam);
      window->OnBoxFocus(which);
      return result;
    }
    case WM_KEYDOWN:
      if (window->OnKey(message, wParam)) return 0;
      return DefSubclassProc(box, message, wParam, lParam);
    case WM_KEYUP: {
      (void)window->keys_.OnKey(message, wParam);
      const LRESULT result = DefSubclassProc(box, message, wParam, lParam);
      window->OnBoxKeyUp(which, wParam);
      return result;
    }
    case WM_CHAR:
      // Tab moves on (also out of the description) and Esc closes: their
      // characters are not text.
      if (wParam == L'\t' || wParam == 0x1B) return 0;
      return DefSubclassProc(box, message, wParam, lParam);
    default:
      return DefSubclassProc(box, message, wParam, lParam);
  }
}

void TicketWindow::ClearOnFirstUse(TicketBox box) {
  // One flag per box, cleared only by Reset, so each box empties at most once per opening.
  bool& used = firstFocus_[static_cast<std::size_t>(box)];
  if (used) return;
  used = true;
  // The code box keeps its "+1", the one suggestion worth keeping.
  if (box != TicketBox::kPhoneCode) SetWindowTextW(Box(box), L"");
}

void TicketWindow::OnBoxFocus(TicketBox box) { ClearOnFirstUse(box); }

void TicketWindow::OnBoxKeyUp(TicketBox box, WPARAM key) {
  // The description clears on focus only.
  if (box != TicketBox::kDescription) ClearOnFirstUse(box);
  // A box's index is also its stop number, so Tab continues from this box.
  if (key == VK_TAB) MoveFocus(static_cast<int>(box), keys_.ShiftDown());
}

bool TicketWindow::OnKey(UINT message, WPARAM key) {
  const FocusCommand command = keys_.OnKey(message, key);
  if (command == FocusCommand::kClose) {
    CloseForm();
    return true;
  }
  if (command == FocusCommand::kAct && sendFocused_) {
    Submit();
    return true;
  }
  // Tab moves on its release, as it always did in the boxes.
  return false;
}

void TicketWindow::MoveFocus(int from, bool back) {
  // From no stop, Tab starts at the name and Shift+Tab at Send.
  const int next = from < 0 ? (back ? kSendStop : 0) : (from + (back ? kStopCount - 1 : 1)) % kStopCount;
  if (next != kSendStop) {
    SetFocus(Box(static_cast<TicketBox>(next)));
    return;
  }
  // Send is no child window: the form itself takes focus and remembers that Send is the stop.
  SetFocus(Handle());
  sendFocused_ = true;
  const RECT send = Scaled(kSendButton);
  InvalidateRect(Handle(), &send, FALSE);
}

void TicketWindow::OnKillFocus() {
  // Only the Send mark needs redrawing, and only when it was shown.
  if (!sendFocused_) return;
  sendFocused_ = false;
  const RECT send = Scaled(kSendButton);
  InvalidateRect(Handle(), &send, FALSE);
}

std::vector<FocusPart> TicketWindow::FocusParts() {
  std::vector<FocusPart> parts;
  for (std::size_t i = 0; i < kTicketBoxCount; ++i) {
    RECT box{};
    GetWindowRect(boxes_[i], &box);
    MapWindowPoints(nullptr, Handle(), reinterpret_cast<POINT*>(&box), 2);
    // Box rectangles are read back from the screen and mapped to client coordinates.
    parts.push_back({std::wstring(kBoxNames[i]), FocusPart::Kind::kTextBox, Handle(), box, [this, i] { SetFocus(boxes_[i]); }});
  }
  parts.push_back({Wide(kSendText), FocusPart::Kind::kButton, Handle(), Scaled(kSendButton),
                   [this] { Submit(); }});
  return parts;
}

std::optional<AccessibleView> TicketWindow::AccessibleParts() {
  // The row each box belongs to, in TicketBox order.
  static constexpr TicketRow kRowOfBox[kTicketBoxCount] = {TicketRow::kName,  TicketRow::kPhone,   TicketRow::kPhone,
                                                          TicketRow::kEmail, TicketRow::kSubject, TicketRow::kDescription};
  AccessibleView view;
  const RECT close = Scaled(kCloseButton);
  // Part 0 is the title, spanning the header left of the close button; AccessibleAction relies on
  // this offset.
  view.parts.push_back(TextPart(Wide(kTicketTitle), {Scale(kTicketTextLeftPx), 0, close.left, close.bottom}));
  const std::vector<FocusPart> keys = FocusParts();
  HWND focus = GetFocus();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    AccessiblePart part = DescribeFocusPart(keys[i], Handle());
    if (i < kTicketBoxCount) {
      wchar_t text[512] = {};
      GetWindowTextW(boxes_[i], text, 512);
      part.value = text;
      const TicketRowState state = RowState(markers_, kRowOfBox[i]);
      // The code box is marked by the code outline; every other box, including the phone number,
      // by the row outline.
      const bool marked = static_cast<TicketBox>(i) == TicketBox::kPhoneCode ? state.redCodeOutline : state.redOutline;
      if (marked) part.description = Wide(state.message);
      // focused holds the index the part will have once it is pushed below.
      if (focus == boxes_[i]) view.focused = view.parts.size();
    } else if (sendFocused_) {
      view.focused = view.parts.size();
    }
    view.parts.push_back(std::move(part));
  }
  AccessiblePart closeButton = TextPart(L"Close", close);
  closeButton.role = ROLE_SYSTEM_PUSHBUTTON;
  closeButton.state = 0;
  closeButton.action = L"Press";
  view.parts.push_back(std::move(closeButton));
  // Pushed after Close, with an empty rectangle, so it takes no place in AccessibleAction's
  // numbering.
  if (refusal_ != TicketRefusal::kNone) view.parts.push_back(TextPart(Wide(RefusalMessage(refusal_)), {}));
  return view;
}

void TicketWindow::AccessibleAction(std::size_t part) {
  std::vector<FocusPart> keys = FocusParts();
  // Parts are numbered as AccessibleParts builds them: 0 title, 1 to 7 the focus parts, 8 Close.
  // Part 7 runs keys[6], Send, so it submits; part 8 closes.
  if (part >= 1 && part <= keys.size() && keys[part - 1].act) {
    keys[part - 1].act();
  } else if (part == keys.size() + 1) {
    CloseForm();
  }
}

LRESULT TicketWindow::OnEditColour(HDC dc) {
  const Palette palette = CurrentPalette();
  if (palette.highContrast) {
    SetTextColor(dc, palette.text);
    SetBkColor(dc, palette.window);
    // High contrast takes its colours from the palette; otherwise the system window brush is
    // returned, which is owned by the system.
    return reinterpret_cast<LRESULT>(ControlBrush(dc, palette.window));
  }
  SetTextColor(dc, kBoxTextColour);
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

void TicketWindow::OnMouseMove(int x, int y) {
  const POINT point{x, y};
  const RECT hover = Scaled(kCloseHover);
  const bool inside = PtInRect(&hover, point) != FALSE;
  // Repaints only when the pointer crosses the hover area. WM_MOUSELEAVE passes (-1, -1), which
  // lies outside it and so clears the hover.
  if (inside == closeHover_) return;
  closeHover_ = inside;
  if (inside) {
    // Told when the pointer leaves the window, so the hover never sticks.
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, Handle(), 0};
    TrackMouseEvent(&track);
  }
  const RECT button = Scaled(kCloseButton);
  InvalidateRect(Handle(), &button, FALSE);
}

void TicketWindow::OnLeftButtonDown(int x, int y) {
  const POINT point{x, y};
  const RECT close = Scaled(kCloseButton);
  const RECT send = Scaled(kSendButton);
  // Close is tested first; the two rectangles do not overlap at any scale.
  if (PtInRect(&close, point)) {
    CloseForm();
  } else if (PtInRect(&send, point)) {
    Submit();
  }
}

TicketFields TicketWindow::ReadFields() const {
  const auto read = [this](TicketBox box) {
    // A text set from outside may pass the box's limit; only the limit counts.
    std::wstring text(BoxLayout(box).limitChars + 1, L'\0');
    // The buffer has room for the limit plus the terminator: a name box (limit 100) gets 101, so
    // at most 100 characters come back.
    const int length = GetWindowTextW(Box(box), text.data(), static_cast<int>(text.size()));
    // A zero or failed read gives an empty field, which CheckTicket then marks.
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return base::WideToUtf8Lossy(text);
  };
  return {.name = read(TicketBox::kName),
          .phoneCode = read(TicketBox::kPhoneCode),
          .phone = read(TicketBox::kPhone),
          .email = read(TicketBox::kEmail),
          .subject = read(TicketBox::kSubject),
          .description = read(TicketBox::kDescription)};
}

void TicketWindow::Submit() {
  const TicketFields fields = ReadFields();
  // Markers and refusal are recomputed on every submit, so messages from an earlier try disappear.
  markers_ = CheckTicket(fields);
  refusal_ = TicketRefusal::kNone;
  if (!markers_.Any()) {
    MessageParams ticket{.Action = MessageType::MessageTypeTicket,
                         .Title = fields.subject,
                         .Description = ComposeTicketDescription(fields)};
    // A refused ticket keeps the form as it is, so nothing typed is lost;
    // one too large to arrive is refused here, before the form closes as
    // if it had gone.
    if (fits_ && !fits_(ticket)) {
      refusal_ = TicketRefusal::kTooLong;
    } else if (send_ && send_(std::move(ticket))) {
      // CloseForm repaints on its own, so this path skips the invalidation below.
      CloseForm();
      return;
    } else {
      refusal_ = TicketRefusal::kNotSent;
    }
  }
  InvalidateRect(Handle(), nullptr, FALSE);
}

void TicketWindow::Reset() {
  closeHover_ = false;
  sendFocused_ = false;
  refusal_ = TicketRefusal::kNone;
  firstFocus_.fill(false);
  markers_ = {};
  // Restores each box's initial text, so the code box shows its suggestion again.
  for (std::size_t i = 0; i < kTicketBoxCount; ++i) (void)SetWindowText(boxes_[i], kTicketBoxes[i].initial);
}

bool TicketWindow::FitsOnItsScreen() const {
  RECT window{};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (!GetWindowRect(Handle(), &window) ||
      !GetMonitorInfoW(MonitorFromWindow(Handle(), MONITOR_DEFAULTTONEAREST), &monitor)) {
    // When the window or its monitor cannot be read, the form counts as fitting, so moves stay
    // blocked.
    return true;
  }
  const RECT& work = monitor.rcWork;
  // Compared with the work area of the nearest monitor, which leaves out the taskbar.
  return window.bottom - window.top <= work.bottom - work.top && window.right - window.left <= work.right - work.left;
}

void TicketWindow::CloseForm() {
  // Reset runs before hiding, so the next Show opens an empty, unmarked form.
  Reset();
  ShowWindow(Handle(), SW_HIDE);
  InvalidateRect(Handle(), nullptr, FALSE);
}

void TicketWindow::OnPaint() {
  PaintDc paint(Handle());
  HDC dc = paint.dc();
  RECT client{};
  GetClientRect(Handle(), &client);

  const Palette palette = CurrentPalette();
  const COLORREF label = palette.highContrast ? palette.text : kLabelColour;
  const COLORREF marked = palette.rejected;
  FillRect(dc, client, palette.highContrast ? palette.window : GetSysColor(COLOR_WINDOW));
  SetBkMode(dc, TRANSPARENT);
  const int outline = Scale(kOutlinePx);
  // Measures the line at the origin, then moves it to the text column and the scaled top; a line
  // that cannot be measured is not drawn.
  const auto text = [&](std::string_view line, HFONT font, int top, COLORREF colour) {
    const std::wstring wide = Wide(line);
    SelectObject(dc, font);
    RECT rect{0, 0, 0, 0};
    if (!CalcRect(wide, dc, rect, false)) return;
    OffsetRect(&rect, Scale(kTicketTextLeftPx), Scale(top));
    DrawText(dc, wide, font, rect, colour, DT_SINGLELINE);
  };

  for (std::size_t i = 0; i < kTicketRowCount; ++i) {
    const TicketRowLayout& row = kTicketRows[i];
    const TicketRowState state = RowState(markers_, static_cast<TicketRow>(i));
    text(row.label, fonts_.TicketTitleFont.get(), row.labelTop, label);
    // On the phone row this outline is the number's; the code box gets its own outline just below.
    DrawOutline(dc, Scaled(row.outline), state.redOutline ? marked : palette.separator, outline);
    if (static_cast<TicketRow>(i) == TicketRow::kPhone) {
      DrawOutline(dc, Scaled(kPhoneCodeOutline), state.redCodeOutline ? marked : palette.separator, outline);
    }
    if (!state.message.empty()) text(state.message, fonts_.TicketTextFont.get(), row.messageTop, marked);
  }
  if (refusal_ != TicketRefusal::kNone) {
    text(RefusalMessage(refusal_), fonts_.TicketTextFont.get(), kRefusalTopPx, marked);
  }

  const RECT send = Scaled(kSendButton);
  FillRect(dc, send, palette.header);
  DrawText(dc, Wide(kSendText), fonts_.TicketTitleFont.get(), send, palette.headerText,
           DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  if (sendFocused_) DrawFocusMark(dc, send, -Scale(kSendMarkInsetPx));

  // The right and bottom edges are pulled in by the thickness, because DrawOutline draws those
  // sides past the rectangle.
  DrawOutline(dc, {0, 0, client.right - outline, client.bottom - outline}, palette.frame, outline);

  // The header is painted after the frame and covers the frame's top side.
  FillRect(dc, {0, 0, Scale(kTicketRight), Scale(kTicketHeaderHeightPx)}, palette.header);
  const RECT close = Scaled(kCloseButton);
  FillRect(dc, close, closeHover_ ? palette.headerHover : palette.header);
  DrawText(dc, Wide(kTicketTitle), fonts_.TicketHeaderFont.get(),
           {Scale(kTicketTextLeftPx), Scale(kTicketTitleTopPx), close.left, Scale(kTicketHeaderHeightPx)},
           palette.headerText, DT_SINGLELINE);
  // Two diagonals centred on the close button. At 96 DPI the button is 399..449 × 0..50, so the
  // centre is (424, 25) with half = 7, and the lines run (417,18)–(431,32) and (417,32)–(431,18).
  const int half = Scale(kCloseGlyphPx) / 2;
  const int cx = (close.left + close.right) / 2;
  const int cy = (close.top + close.bottom) / 2;
  if (UniquePen pen(CreatePen(PS_SOLID, Scale(kCloseStrokePx), palette.headerText)); pen) {
    Selection selectedPen = Select(dc, pen.get());
    const POINT down[] = {{cx - half, cy - half}, {cx + half, cy + half}};
    const POINT up[] = {{cx - half, cy + half}, {cx + half, cy - half}};
    Polyline(dc, down, 2);
    Polyline(dc, up, 2);
  }

}

}  // namespace brivel::tray::ui
