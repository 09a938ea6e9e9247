/*
 * Lays out and paints the reboot notice on top of PopupWindow. Create loads the configured bitmap
 * and then creates the hidden popup, and Show starts a notice with that bitmap and decides whether
 * it gets a close box. Relayout places the time, title, text, chips and scroll bar, then asks the
 * window to resize. Paint formats the time from the clock on every paint, so the shown time
 * follows the clock without a new layout. A notice ends in one of two ways: a chosen option goes
 * out through the answer sink, while a closed notice without options only calls the dismiss
 * handler.
 */
#include "brivel-tray/ui/rebootwindow/reboot_window.h"

#include <algorithm>

#include "brivel-tray/ui/common/bitmap.h"
#include "brivel-tray/ui/common/fonts.h"
#include "brivel-tray/ui/common/text.h"
#include "brivel-tray/ui/messagewindow/popup_geometry.h"

namespace brivel::tray::ui {
namespace {

constexpr wchar_t kClassName[] = L"BrivelRebootWindowClass";

// Layout numbers at 96 DPI.
constexpr int kDateTopPx = 13;
// Without a close box, the time's left edge is at most this far left of the measured right edge;
// the client edge can pull it further left.
constexpr int kDateFromRightPx = 50;
// The gap between the end of the time and the close box when the notice is closable.
constexpr int kDateToCloseBoxPx = 8;
constexpr int kMoreFromRightPx = 5;
constexpr int kClientEdgePx = 5;

// Seconds since local midnight, used as the clock when none is given; for example, 10:42:05 gives
// 10*3600 + 42*60 + 5 = 38525.
std::int64_t LocalTimeOfDay() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return now.wHour * 3600 + now.wMinute * 60 + now.wSecond;
}

}  // namespace

// An empty clock falls back to the local time of day, so clock_ can always be called.
RebootWindow::RebootWindow(LocalClock clock) : clock_(clock ? std::move(clock) : LocalClock(&LocalTimeOfDay)) {}

base::Result<void> RebootWindow::Create(HINSTANCE instance, const Resources& resources, FontCatalog& fonts,
                                        AnswerSink answer, const model::Configuration& config,
                                        DismissHandler dismissed) {
  // The bitmap is loaded first, so a failure returns before any window exists and before
  // dismissed_ is set.
  auto bitmap = LoadRebootBitmap(instance, resources, config);
  if (!bitmap) return base::Fail(bitmap.error());
  loaded_ = std::move(*bitmap);
  dismissed_ = std::move(dismissed);
  return CreatePopup(instance, resources, fonts, std::move(answer), kClassName);
}

base::Result<std::shared_ptr<const Bitmap>> RebootWindow::LoadRebootBitmap(
    HINSTANCE instance, const Resources& resources, const model::Configuration& config) const {
  // getIconFileName reduces the setting to its file name; an empty result selects the shipped
  // warning bitmap.
  std::string name = getIconFileName(config.RebootNotificationIconFile);
  if (name.empty()) name = kRebootBitmapFile;
  auto bitmap = std::make_shared<Bitmap>();
  // The same Bitmap object is reused for the fallback. When the configured file fails, the shipped
  // file is tried, and only that error is returned, prefixed with "reboot bitmap".
  if (bitmap->Load(instance, resources, name)) return bitmap;
  auto fallback = bitmap->Load(instance, resources, kRebootBitmapFile);
  if (!fallback) return base::Fail("reboot bitmap", fallback.error());
  return bitmap;
}

base::Result<void> RebootWindow::LoadBitmap(HINSTANCE instance, const model::Configuration& config) {
  // Both checks run before any loading, so a call before Create or from another thread leaves
  // loaded_ untouched.
  if (Handle() == nullptr) return base::Fail("the popup was not created");
  if (!OnWindowThread()) return base::Fail("the reboot bitmap is loaded on the window thread only");
  // PopupResources gives back the resources passed to Create.
  auto bitmap = LoadRebootBitmap(instance, PopupResources(), config);
  if (!bitmap) return base::Fail(bitmap.error());
  // Replaced only on success; a notice already on screen keeps its own bitmap through shown_.
  loaded_ = std::move(*bitmap);
  return {};
}

base::Result<void> RebootWindow::Show(const MessageBoxRequest& request) {
  // One bitmap serves every key.
  if (auto begun = BeginShow(request, std::string(kIconWarning), loaded_.get()); !begun) return begun;
  // shown_ keeps a reference to the bitmap of the visible notice, so a later LoadBitmap that
  // replaces loaded_ does not release it.
  shown_ = loaded_;
  // Without choices nothing else could end the notice.
  view_.IsClosable = !view_.HasOptions();
  // Layout runs before Present, so the notice is sized before it is shown.
  Relayout();
  Present();
  return {};
}

// Formatted from the clock at each call; Relayout uses it to measure and Paint uses it to draw.
std::wstring RebootWindow::Now() const { return FormatTime(clock_()); }

void RebootWindow::Relayout() {
  PopupView& v = view_;
  // Measuring needs a screen DC. Without one, the time, title and text keep their previous
  // geometry, while the chips are still laid out.
  WindowDc screen = GetWindowDc(nullptr);
  if (screen) {
    SIZE date{};
    if (Selection selected = Select(screen.get(), PopupFonts().text.get()); selected) {
      RECT rect{};
      // If selecting the font or measuring fails, date stays 0 by 0 and the time takes no room.
      if (CalcRect(Now(), screen.get(), rect, false)) date = {rect.right - rect.left, rect.bottom - rect.top};
    }
    const int right = MeasureWidth();
    int moreRight = right - Scale(kMoreFromRightPx);
    // Without a close box, the time starts at the smaller of two values: the right edge minus 50
    // scaled pixels, and the client width minus 5 minus the time's width. For example, with Scale
    // leaving values unchanged, right 300, client width 320 and a time 36 wide give min(250, 279)
    // = 250.
    int dateLeft = std::min(right - Scale(kDateFromRightPx), ClientWidth() - Scale(kClientEdgePx) - static_cast<int>(date.cx));
    v.closeRect = {};
    // A close box overrides both values: "more" ends at the box's right edge, and the time ends 8
    // scaled pixels left of the box.
    if (v.IsClosable) {
      v.closeRect = CloseBoxRect();
      moreRight = v.closeRect.right;
      dateLeft = v.closeRect.left - Scale(kDateToCloseBoxPx) - static_cast<int>(date.cx);
    }
    dateRect_ = {dateLeft, Scale(kDateTopPx), dateLeft + date.cx, Scale(kDateTopPx) + date.cy};
    // The title keeps clear of the time beside it.
    MeasureTextBlock(screen.get(), moreRight, dateRect_.left);
  }
  // Chips sit one gap below the base height, which depends on whether the text is opened.
  LayoutChipFrames(v.HasOptions(), v.BaseHeight() + Scale(kReplyBlockGapPx));
  // Too tall for the screen: the text scrolls, and the choices move up.
  if (FitOpenedText(ClientHeight())) LayoutChipFrames(v.HasOptions(), v.BaseHeight() + Scale(kReplyBlockGapPx));
  PlaceTextScrollBar();
  // The new client height goes as lParam. SendMessageW is synchronous, so the request is handled
  // before Repaint.
  SendMessageW(Handle(), kResizeRequestMessage, 0, ClientHeight());
  Repaint();
}

// The base height of the text block, opened or not, plus the chip area under it.
int RebootWindow::ClientHeight() const { return view_.BaseHeight() + view_.chips.height; }

void RebootWindow::Paint(HDC dc) {
  PaintBitmap(dc);
  // The time of this painting, right-aligned so that a wider time than the
  // measured one grows away from the edge.
  DrawText(dc, Now(), PopupFonts().text.get(), dateRect_, TitleColour(), DT_SINGLELINE | DT_RIGHT | DT_NOCLIP);
  // The close box, title, chips and text are drawn over the bitmap and the time.
  PaintCloseBox(dc);
  PaintTitle(dc, view_.titleRect);
  PaintChips(dc, view_.BaseHeight() + Scale(kReplyBlockGapPx));
  PaintText(dc);
}

void RebootWindow::OnMouseMove(int x, int y) {
  if (TrackHover(x, y)) Repaint();
}

void RebootWindow::OnClick(int x, int y) {
  // Hits are tested in order: a chip, then the close box, then "more". A click on none of them
  // does nothing.
  if (const std::string* option = ChipAt(x, y); option != nullptr) {
    Choose(*option);
  } else if (OnCloseBox(x, y)) {
    Dismiss();
  } else if (OnMore(x, y)) {
    // Opening the text clears the "more" hover and lays out again, which may make the text scroll.
    view_.isOpened = true;
    view_.moreHover = false;
    Relayout();
  }
}

void RebootWindow::Choose(std::string option) {
  // isOpened is cleared so that the next notice starts with its text closed. The window hides
  // before the answer is sent.
  view_.isOpened = false;
  Hide();
  SendAnswer({.Action = MessageType::MessageTypeRebootReply, .MessageID = view_.MessageId, .ReplyText = std::move(option)});
}

void RebootWindow::Dismiss() {
  view_.isOpened = false;
  Hide();
  // The handler may be empty, because Create accepts an empty one; the id passed is that of the
  // notice just closed.
  if (dismissed_) dismissed_(view_.MessageId);
}

void RebootWindow::OnCloseCommand() {
  // A notice with choices is ended by a choice (or by the core); Alt+F4
  // must not hide it with the popup slot still held.
  if (Showing() && view_.IsClosable) Dismiss();
}

}  // namespace brivel::tray::ui
