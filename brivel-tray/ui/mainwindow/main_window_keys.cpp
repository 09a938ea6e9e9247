// The main window's keyboard and what a screen reader reads of it: the
// parts Tab moves through (the header's buttons, then the history's row
// and what can be acted on in it), the keys, and the focus mark.
#include "brivel-tray/ui/mainwindow/main_window.h"

#include <iterator>
#include <utility>

namespace brivel::tray::ui {
namespace {

// The focus mark inside a header button, at 96 DPI.
constexpr int kHeaderMarkInsetPx = 6;
// FocusParts: the two header buttons, then the history's row.
constexpr int kRowPart = 2;

}  // namespace

std::vector<FocusPart> MainWindow::FocusParts() {
  using Kind = FocusPart::Kind;
  std::vector<FocusPart> parts{
      {L"Menu", Kind::kButton, Handle(), header_.Parts().menuButton, [this] { OpenMenuByKeyboard(); }},
      {L"Close", Kind::kButton, Handle(), header_.Parts().closeButton,
       [this] { SendMessageW(Handle(), WM_CLOSE, 0, 0); }}};
  MessageTable& table = view_.Table();
  const int at = keyboard_.Settle();
  RECT row{};
  if (at >= 0 && table.RowRect(at, row)) {
    std::vector<FocusPart> inRow = table.Item(static_cast<std::size_t>(at))->KeyParts(at, row);
    parts.insert(parts.end(), std::make_move_iterator(inRow.begin()), std::make_move_iterator(inRow.end()));
  }
  return parts;
}

std::optional<FocusPart> MainWindow::FocusedPart() {
  if (!focus_.Shown()) return std::nullopt;
  std::vector<FocusPart> parts = FocusParts();
  if (focus_.Index() >= static_cast<int>(parts.size())) return std::nullopt;
  return std::move(parts[static_cast<std::size_t>(focus_.Index())]);
}


LRESULT MainWindow::OnKey(UINT message, WPARAM key) {
  const bool done = RunFocusCommand(
      keys_.OnKey(message, key), [this](bool back) { MoveFocus(back); }, [this] { ActOnFocus(); },
      [this] { SendMessageW(Handle(), WM_CLOSE, 0, 0); });
  if (!done && message == WM_KEYDOWN && ScrollCodeForKey(key) >= 0) {
    OnRowKey(key);  // the arrows, Page Up and Down, Home and End
  }
  return 0;
}

LRESULT MainWindow::OnKillFocus(HWND next) {
  // The mark goes with the keyboard, unless a reply box of the history
  // took it.
  if (!focus_.Shown() || (next != nullptr && IsChild(Handle(), next))) return 0;
  focus_.Clear();
  RepaintFocus();
  return 0;
}

void MainWindow::MoveFocus(bool back) {
  std::vector<FocusPart> parts = FocusParts();
  focus_.Move(static_cast<int>(parts.size()), back);
  if (!focus_.Shown()) return;
  const FocusPart& part = parts[static_cast<std::size_t>(focus_.Index())];
  if (part.kind == FocusPart::Kind::kTextBox && part.act) {
    part.act();  // the reply box takes the keyboard
  } else if (GetFocus() != Handle() && IsWindowVisible(Handle())) {
    SetFocus(Handle());
  }
  if (focus_.Index() >= kRowPart) view_.Table().ScrollIntoView(keyboard_.Row());
  RepaintFocus();
  AnnounceKeyboardPart();
}

// Every row before the keyboard's stands as one part before it, so a
// keyboard part past the header moves down by the keyboard row's index.
int MainWindow::AccessibleIndexOf(int keyPart) const {
  return keyPart < kRowPart ? keyPart : keyPart + keyboard_.Row();
}

std::optional<AccessibleView> MainWindow::AccessibleParts() {
  const std::vector<FocusPart> keys = FocusParts();  // settles the keyboard's row
  const int count = static_cast<int>(keys.size());
  AccessibleView view;
  for (int k = 0; k < kRowPart && k < count; ++k) view.parts.push_back(DescribeFocusPart(keys[k], Handle()));
  const MessageTable& table = view_.Table();
  for (std::size_t i = 0; i < table.Count(); ++i) {
    view.parts.push_back(table.DescribeRow(i, Handle()));
    if (static_cast<int>(i) != keyboard_.Row()) continue;
    for (int k = kRowPart + 1; k < count; ++k) view.parts.push_back(DescribeFocusPart(keys[k], Handle()));
  }
  if (focus_.Shown() && focus_.Index() < count) {
    view.focused = static_cast<std::size_t>(AccessibleIndexOf(focus_.Index()));
  }
  return view;
}

void MainWindow::AccessibleAction(std::size_t part) {
  std::vector<FocusPart> keys = FocusParts();
  const int index = static_cast<int>(part);
  const int key = index < kRowPart ? index : index - keyboard_.Row();
  // Rows other than the keyboard's have nothing to act on.
  if (index >= kRowPart && key < kRowPart) return;
  if (key < static_cast<int>(keys.size()) && keys[static_cast<std::size_t>(key)].act) {
    keys[static_cast<std::size_t>(key)].act();
  }
}

void MainWindow::AnnounceKeyboardPart() {
  if (focus_.Shown()) AnnounceFocus(Handle(), static_cast<std::size_t>(AccessibleIndexOf(focus_.Index())));
}

void MainWindow::ActOnFocus() {
  const std::optional<FocusPart> part = FocusedPart();
  if (!part) return;
  // Enter on a row goes into it, to what can be done there.
  if (part->kind == FocusPart::Kind::kRow) {
    MoveFocus(false);
    return;
  }
  if (part->act) part->act();
  if (!focus_.Shown() || !IsWindowVisible(Handle())) return;  // closed
  // What was acted on may be gone ("Show More", "Reply Now", a chip): the
  // mark keeps its place in the order, on what now follows there; a reply
  // box that appeared there takes the keyboard, so that typing can start.
  std::vector<FocusPart> parts = FocusParts();
  focus_.Keep(static_cast<int>(parts.size()));
  if (focus_.Shown()) {
    const FocusPart& now = parts[static_cast<std::size_t>(focus_.Index())];
    if (now.kind == FocusPart::Kind::kTextBox && now.act && part->kind != FocusPart::Kind::kTextBox) now.act();
  }
  RepaintFocus();
}

void MainWindow::OpenMenuByKeyboard() {
  // Under the button, where the mouse would have opened it; the menu then
  // takes the arrows, Enter and Esc itself. It opens once the key is
  // handled: opened inside the key's message, it ended at once (seen
  // under Wine).
  POINT at{header_.Parts().menuButton.left, header_.Parts().menuButton.bottom};
  ClientToScreen(Handle(), &at);
  PostMessageW(Handle(), kMenuByKeyboardMessage, 0, MAKELPARAM(at.x, at.y));
}

void MainWindow::OnRowKey(WPARAM key) {
  MarkRow(keyboard_.Target(key, focus_.Index() >= kRowPart));
}

void MainWindow::MarkRow(int row) {
  if (row < 0) return;
  focus_.Set(kRowPart);
  keyboard_.Mark(row);
  if (GetFocus() != Handle() && IsWindowVisible(Handle())) SetFocus(Handle());
  RepaintFocus();
}

std::optional<RECT> MainWindow::MarkIn(HWND window) {
  const std::optional<FocusPart> part = FocusedPart();
  if (!part || part->window != window) return std::nullopt;
  RECT mark = part->rect;
  // Header buttons and rows are filled to their edges: the mark goes
  // inside them; links, chips and the reply box get it around them.
  int margin = S(kFocusMarginPx);
  if (part->kind == FocusPart::Kind::kRow) margin = -S(kFocusMarginPx);
  if (window == Handle()) margin = -S(kHeaderMarkInsetPx);
  InflateRect(&mark, margin, margin);
  return mark;
}

void MainWindow::RepaintFocus() {
  const RECT header = header_.Area();
  InvalidateRect(Handle(), &header, FALSE);
  view_.Table().Invalidate();
}

}  // namespace brivel::tray::ui
