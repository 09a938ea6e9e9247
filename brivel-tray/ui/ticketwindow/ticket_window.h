// The ticket window: a fixed form of six boxes from which the user sends a
// support ticket. Created hidden once, shown by the menu's "Ticket" entry,
// hidden and emptied when closed or sent. A sent ticket leaves as a
// MessageParams of kind MessageTypeTicket through the sender it was given.
//
// Window thread only: every member is called on the thread that created
// the window; other threads reach it with Post or Run.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "brivel-tray/config/resources.h"
#include "brivel-tray/events/tray_windows.h"
#include "brivel-tray/ui/common/focus.h"
#include "brivel-tray/ui/common/fonts.h"
#include "brivel-tray/ui/common/window.h"
#include "brivel-tray/ui/ticketwindow/ticket_form.h"
#include "common/base/channel.h"
#include "common/base/error.h"

namespace brivel::tray::ui {

// The boxes' control identifiers, in TicketBox order (GetDlgItem finds them).
inline constexpr int kTicketFirstBoxId = 1001;
[[nodiscard]] constexpr int TicketBoxId(TicketBox box) { return kTicketFirstBoxId + static_cast<int>(box); }

// Hands a ticket to the popover task without waiting for it (the task may
// itself be waiting for the window thread); false when it was refused.
using TicketSender = std::function<bool(MessageParams)>;
// A sender that puts tickets straight on a queue, refused when it is full
// or closed.
[[nodiscard]] TicketSender SendWithoutWaiting(std::shared_ptr<base::Channel<MessageParams>> queue);
// Whether a ticket can reach the help desk at all: false for one larger
// than the plugin service takes in one request.
using TicketCheck = std::function<bool(const MessageParams&)>;

class TicketWindow final : public Window {
 public:
  // Creates the hidden window and its boxes, with fonts for the window's
  // DPI found through `resources`. A failure leaves no window. Without a
  // check every ticket counts as fitting.
  [[nodiscard]] base::Result<void> Create(HINSTANCE instance, const Resources& resources, TicketSender send,
                                          TicketCheck fits = {});

  // Centres the form on the primary screen (a form taller than the
  // screen starts at its top), brings it to the front and shows it.
  void Show();

  // The markers of the last submit, as drawn.
  [[nodiscard]] const TicketMarkers& Markers() const { return markers_; }
  // Why the last ticket that passed the checks did not leave (kNone when it
  // did, or none did); the form then keeps what was typed.
  [[nodiscard]] TicketRefusal Refusal() const { return refusal_; }
  // The stops of Tab in order: the six boxes, then Send, the one drawn
  // part that the keyboard reaches. Each says its name, place and action.
  [[nodiscard]] std::vector<FocusPart> FocusParts();
  // True while the keyboard is on Send (its mark shows).
  [[nodiscard]] bool SendFocused() const { return sendFocused_; }

 protected:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnDpiChanged(int dpi, const RECT& suggested) override;
  // The title, each box with what was typed and its row's message, Send,
  // the close button, and why a ticket did not leave.
  [[nodiscard]] std::optional<AccessibleView> AccessibleParts() override;
  void AccessibleAction(std::size_t part) override;

 private:
  static LRESULT CALLBACK BoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR self);
  [[nodiscard]] base::Result<void> CreateFonts();
  [[nodiscard]] base::Result<void> CreateBoxes(HINSTANCE instance);
  void PlaceBoxes();
  [[nodiscard]] SIZE WindowSize() const;

  void OnPaint();
  void OnMouseMove(int x, int y);
  void OnLeftButtonDown(int x, int y);
  void OnBoxFocus(TicketBox box);
  void OnBoxKeyUp(TicketBox box, WPARAM key);
  // Key messages of the form and its boxes; true when the key was the
  // form's (Esc, and Enter or Space on Send).
  bool OnKey(UINT message, WPARAM key);
  // Tab from the stop `from` (-1: none) onwards, or back.
  void MoveFocus(int from, bool back);
  void OnKillFocus();
  void ClearOnFirstUse(TicketBox box);
  LRESULT OnEditColour(HDC dc);
  void Submit();
  void Reset();
  void CloseForm();
  [[nodiscard]] bool FitsOnItsScreen() const;

  [[nodiscard]] HWND Box(TicketBox box) const { return boxes_[static_cast<std::size_t>(box)]; }
  [[nodiscard]] TicketFields ReadFields() const;
  [[nodiscard]] RECT Scaled(const Rect& rect) const;

  Resources resources_{{}, {}};
  TicketSender send_;
  TicketCheck fits_;
  MessageFontsDict fonts_;
  std::array<HWND, kTicketBoxCount> boxes_{};
  std::array<bool, kTicketBoxCount> firstFocus_{};
  TicketMarkers markers_{};
  bool closeHover_ = false;
  TicketRefusal refusal_ = TicketRefusal::kNone;
  bool sendFocused_ = false;
  FocusKeys keys_;
};

}  // namespace brivel::tray::ui
