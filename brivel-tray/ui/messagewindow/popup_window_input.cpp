// The popups' input: the message procedure, the keyboard's parts and keys,
// what a screen reader reads, and where the mouse is.
#include "brivel-tray/ui/messagewindow/popup_window.h"

#include <windowsx.h>

#include "brivel-tray/ui/common/palette.h"

namespace brivel::tray::ui {
namespace {

// Lines a notch of the wheel scrolls when the system does not say.
constexpr UINT kWheelLines = 3;

}  // namespace

// Builds the Tab order afresh on each call. "More" is included only while it shows. The chips are
// copied out of the map, which is ordered by their text, and sorted by top and then left, so they
// follow reading order. For example, "No" at top 50 and "Yes" at top 20 come out as Yes, then No.
// The subclass's parts follow, and the close box comes last.
std::vector<ui::FocusPart> PopupWindow::FocusParts() const {
  using Kind = ui::FocusPart::Kind;
  std::vector<ui::FocusPart> parts;
  if (view_.MoreShown()) parts.push_back({std::wstring(kMore), Kind::kLink, Handle(), view_.moreRect, nullptr});
  std::vector<std::pair<std::string, RECT>> chips(view_.chipFrames.begin(), view_.chipFrames.end());
  std::sort(chips.begin(), chips.end(), [](const auto& a, const auto& b) {
    return a.second.top != b.second.top ? a.second.top < b.second.top : a.second.left < b.second.left;
  });
  for (const auto& [text, frame] : chips) {
    parts.push_back({base::Utf8ToWideLossy(text), Kind::kButton, Handle(), frame, nullptr});
  }
  AddFocusParts(parts);
  if (view_.IsClosable) parts.push_back({L"Close", Kind::kButton, Handle(), view_.closeRect, nullptr});
  return parts;
}

std::optional<RECT> PopupWindow::FocusedPart() const {
  const std::vector<ui::FocusPart> parts = FocusParts();
  // The ring's index is checked against a fresh count, because a relayout may have removed parts
  // since the mark was placed.
  if (!focus_.Shown() || focus_.Index() >= static_cast<int>(parts.size())) return std::nullopt;
  return parts[static_cast<std::size_t>(focus_.Index())].rect;
}

// The title is part 0 and carries the text as its value, and the Tab parts follow from 1. A hidden
// popup returns an empty view rather than no view.
std::optional<AccessibleView> PopupWindow::AccessibleParts() {
  AccessibleView view;
  if (!Showing()) return view;
  AccessiblePart title = TextPart(base::Utf8ToWideLossy(view_.Title), view_.titleRect);
  title.value = base::Utf8ToWideLossy(view_.Text);
  view.parts.push_back(std::move(title));
  for (const ui::FocusPart& part : FocusParts()) {
    AccessiblePart described = DescribeFocusPart(part, Handle());
    // Acting is a click at the part's centre.
    described.action = part.kind == ui::FocusPart::Kind::kLink ? L"Jump" : L"Press";
    view.parts.push_back(std::move(described));
  }
  AddReadParts(view.parts);
  // The one added skips the title, so ring index 0 is reported as part 1.
  if (focus_.Shown()) view.focused = static_cast<std::size_t>(focus_.Index()) + 1;
  return view;
}

// Part numbers count the title as 0, which has no action. Part n clicks the centre of
// FocusParts()[n-1]. For example, with "more" and one chip, part 2 clicks the chip.
void PopupWindow::AccessibleAction(std::size_t part) {
  const std::vector<ui::FocusPart> parts = FocusParts();
  if (part == 0 || part > parts.size() || !Showing()) return;
  const RECT& r = parts[part - 1].rect;
  OnClick((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

LRESULT PopupWindow::OnKey(UINT message, WPARAM key) {
  // The arrows and paging keys scroll a text that does not fit.
  if (const int code = ScrollCodeForKey(key); code >= 0 && view_.TextScrolls()) {
    if (message == WM_KEYDOWN) ScrollText(code);
    return 0;
  }
  // Any other key goes to keys_, which turns it into a focus move, an action on the focused part,
  // or a close.
  RunFocusCommand(
      keys_.OnKey(message, key), [this](bool back) { MoveFocus(back); }, [this] { ActOnFocus(); },
      [this] { OnCloseCommand(); });
  return 0;
}

void PopupWindow::MoveFocus(bool back) {
  // The ring moves over the current count of parts, so a part that appears or vanishes changes
  // where Tab lands next.
  focus_.Move(static_cast<int>(FocusParts().size()), back);
  Repaint();
  // The title comes before the parts that Tab reaches.
  if (focus_.Shown()) AnnounceFocus(Handle(), static_cast<std::size_t>(focus_.Index()) + 1);
}

void PopupWindow::ActOnFocus() {
  const std::optional<RECT> part = FocusedPart();
  if (!part || !Showing()) return;
  // The flag is true only during this OnClick, so a subclass can check ActingByKeyboard while it
  // handles the click.
  actingByKeyboard_ = true;
  OnClick((part->left + part->right) / 2, (part->top + part->bottom) / 2);
  actingByKeyboard_ = false;
  // What was acted on may be gone ("more", "Reply"): the mark keeps its
  // place in the order, on what now follows there, unless a child (the
  // reply box) took the keyboard.
  const int count = static_cast<int>(FocusParts().size());
  const bool childFocused = GetFocus() != nullptr && IsChild(Handle(), GetFocus());
  if (Showing() && !childFocused) {
    focus_.Keep(count);
  } else {
    focus_.Clear();
  }
  Repaint();
}

void PopupWindow::FocusPart(const RECT& part) {
  const std::vector<ui::FocusPart> parts = FocusParts();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Parts are matched by their rectangle. If two parts share a frame, the later one takes the
    // mark.
    if (EqualRect(&parts[i].rect, &part)) focus_.Set(static_cast<int>(i));
  }
  Repaint();
}

void PopupWindow::PaintFocus(HDC dc) const {
  if (std::optional<RECT> part = FocusedPart(); part) DrawFocusMark(dc, *part, Scale(kFocusMarginPx));
}

bool PopupWindow::OnCloseBox(int x, int y) const { return view_.IsClosable && Hit(view_.closeRect, x, y); }

bool PopupWindow::OnMore(int x, int y) const { return view_.MoreShown() && Hit(view_.moreRect, x, y); }

bool PopupWindow::TrackHover(int x, int y) {
  const bool close = OnCloseBox(x, y);
  // The close box wins where the two overlap. The result lets the caller repaint only when the
  // hover actually changed.
  const bool more = !close && OnMore(x, y);
  const bool changed = close != view_.closeHover || more != view_.moreHover;
  view_.closeHover = close;
  view_.moreHover = more;
  return changed;
}

LRESULT PopupWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: return OnPaint();
    case WM_CLOSE: return OnClose();
    case WM_SYSCOMMAND: return OnSysCommand(wParam, lParam);
    case WM_MOUSEMOVE: return OnMouseMoveMessage(lParam);
    case WM_MOUSELEAVE: return OnMouseLeave();
    case WM_KEYDOWN: return OnKey(message, wParam);
    case WM_KEYUP: return OnKey(message, wParam);
    case WM_KILLFOCUS: return OnKillFocus();
    case WM_LBUTTONDOWN: return OnLeftButtonDown(lParam);
    case WM_VSCROLL: return OnVScroll(wParam, lParam);
    case WM_MOUSEWHEEL: return OnMouseWheel(wParam, lParam);
    case kResizeRequestMessage: return OnResizeRequest();
    default: return Default(message, wParam, lParam);
  }
}

LRESULT PopupWindow::OnClose() {
  Hide();
  return 0;
}

LRESULT PopupWindow::OnSysCommand(WPARAM wParam, LPARAM lParam) {
  // The low four bits of a system command are masked off before it is compared.
  switch (wParam & 0xFFF0) {
    case SC_MOVE:
      return 0;  // the popup stays beside the taskbar
    case SC_CLOSE:
      OnCloseCommand();
      return 0;
    default:
      return Default(WM_SYSCOMMAND, wParam, lParam);
  }
}

LRESULT PopupWindow::OnMouseMoveMessage(LPARAM lParam) {
  if (!trackingMouse_) {
    // A single WM_MOUSELEAVE is requested, and the flag stops the request from being repeated on
    // every move while it is pending.
    TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, Handle(), 0};
    trackingMouse_ = TrackMouseEvent(&track) != FALSE;
  }
  OnMouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  return 0;
}

LRESULT PopupWindow::OnKillFocus() {
  // The mark belongs to the keyboard's focus: it goes with it.
  if (focus_.Shown()) {
    focus_.Clear();
    Repaint();
  }
  return 0;
}

LRESULT PopupWindow::OnLeftButtonDown(LPARAM lParam) {
  // A click queued before the popup was hidden answers nothing.
  if (Showing()) OnClick(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  return 0;
}

LRESULT PopupWindow::OnVScroll(WPARAM wParam, LPARAM lParam) {
  // Only the popup's own scroll bar is handled. The track position is read so that thumb dragging
  // can scroll to it.
  if (reinterpret_cast<HWND>(lParam) == scrollBar_ && scrollBar_ != nullptr) {
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_TRACKPOS;
    GetScrollInfo(scrollBar_, SB_CTL, &info);
    ScrollText(LOWORD(wParam), info.nTrackPos);
  }
  return 0;
}

LRESULT PopupWindow::OnMouseWheel(WPARAM wParam, LPARAM lParam) {
  if (!view_.TextScrolls()) return Default(WM_MOUSEWHEEL, wParam, lParam);
  // If SystemParametersInfoW fails, lines keeps its fallback value of 3.
  UINT lines = kWheelLines;
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  // textRect holds only the first line, so its height is one line's height.
  const int line = view_.textRect.bottom - view_.textRect.top;
  const int step = lines == WHEEL_PAGESCROLL ? view_.textOpenedRect.bottom - view_.textOpenedRect.top
                                             : static_cast<int>(lines) * line;
  // A positive delta scrolls toward the top. For example, with 3 lines of 16 px the step is 48,
  // and one notch of 120 gives MulDiv(120, 48, 120) = 48, taking 48 off textScroll.
  ScrollTextTo(view_.textScroll - MulDiv(GET_WHEEL_DELTA_WPARAM(wParam), step, WHEEL_DELTA));
  return 0;
}

LRESULT PopupWindow::OnResizeRequest() {
  // The popup is measured again for its current state, then moved and resized.
  Place(ClientHeight());
  return 0;
}

}  // namespace brivel::tray::ui
