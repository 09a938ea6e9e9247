// The ticket form without its window: the boxes and their limits, the
// layout at 96 DPI, the checks of what was typed with the markers they set,
// the texts drawn for the markers, and the description that goes to the
// help desk. Portable, so every rule is tested natively.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "brivel-tray/ui/common/layout.h"

namespace brivel::tray::ui {

// The six boxes, in Tab order.
enum class TicketBox { kName, kPhoneCode, kPhone, kEmail, kSubject, kDescription };
inline constexpr std::size_t kTicketBoxCount = 6;

struct TicketBoxLayout {
  Rect rect;                // client pixels at 96 DPI
  std::size_t limitChars;   // the box takes no more than this many characters
  std::string_view initial; // the text the box shows when the form opens
  bool multiLine;
};

inline constexpr std::array<TicketBoxLayout, kTicketBoxCount> kTicketBoxes{{
    {{30, 115, 420, 133}, 100, "", false},
    {{30, 202, 115, 220}, 10, "+1", false},
    {{130, 202, 420, 220}, 60, "", false},
    {{30, 289, 420, 307}, 100, "", false},
    {{30, 376, 420, 394}, 60, "", false},
    {{30, 459, 420, 616}, 1000, "", true},
}};

[[nodiscard]] constexpr const TicketBoxLayout& BoxLayout(TicketBox box) { return kTicketBoxes[static_cast<std::size_t>(box)]; }

// What the user typed, box by box, exactly as typed.
struct TicketFields {
  std::string name{};
  std::string phoneCode{};
  std::string phone{};
  std::string email{};
  std::string subject{};
  std::string description{};
};

// Each marker is true when its field failed the last submit (the "isValid"
// names say what was checked, not the outcome); the "isProhibited" ones
// when the field holds something that looks like a markup tag.
struct TicketMarkers {
  bool isValidName = false;
  bool isValidPhoneCode = false;
  bool isValidPhone = false;
  bool isValidTicketSubject = false;
  bool isValidEmail = false;
  bool isValidDescription = false;
  bool isProhibitedName = false;
  bool isProhibitedTicketSubject = false;
  bool isProhibitedDescp = false;

  [[nodiscard]] bool Any() const {
    return isValidName || isValidPhoneCode || isValidPhone || isValidTicketSubject || isValidEmail ||
           isValidDescription || isProhibitedName || isProhibitedTicketSubject || isProhibitedDescp;
  }
  friend bool operator==(const TicketMarkers&, const TicketMarkers&) = default;
};

// Checks every field; the ticket is accepted when no marker is set. The
// same rules decide acceptance and draw the markers, so that a field shown
// as valid never stops a ticket and a field shown as wrong never passes.
[[nodiscard]] TicketMarkers CheckTicket(const TicketFields& fields);

// `<`, `>` and `&` as HTML character references: the help desk shows the
// description as HTML, and what the user typed must reach it as text.
[[nodiscard]] std::string EscapeHtml(std::string_view text);

// The description that goes with the ticket: the typed description, a line
// break the help desk shows ("\r\n<br>"), then "Contact details: " with
// name, phone code, phone number and e-mail. Every typed part is escaped.
[[nodiscard]] std::string ComposeTicketDescription(const TicketFields& fields);

// White space at both ends removed: ASCII white space and the Unicode
// spaces, so that a field of nothing but spaces counts as empty.
[[nodiscard]] std::string_view TrimSpace(std::string_view text);

// The form's rows that carry a message under their boxes.
enum class TicketRow { kName, kPhone, kEmail, kSubject, kDescription };
inline constexpr std::size_t kTicketRowCount = 5;

struct TicketRowLayout {
  std::string_view label;
  int labelTop;      // 96 DPI
  Rect outline;      // the box's outline; on the phone row the number's
  int messageTop;
};
inline constexpr int kTicketRight = 449;  // the client width plus one, at 96 DPI
inline constexpr std::array<TicketRowLayout, kTicketRowCount> kTicketRows{{
    {"Name: ", 82, {26, 106, kTicketRight - 29, 136}, 139},
    {"Phone: ", 169, {126, 193, kTicketRight - 29, 223}, 226},
    {"Email: ", 256, {26, 280, kTicketRight - 29, 310}, 313},
    {"Ticket Subject: ", 343, {26, 367, kTicketRight - 29, 397}, 400},
    {"Description: ", 430, {26, 454, kTicketRight - 29, 616}, 619},
}};
inline constexpr Rect kPhoneCodeOutline{26, 193, 116, 223};

// What a row shows after a submit: its message (empty: none), and which
// outlines are red.
struct TicketRowState {
  std::string_view message{};
  bool redOutline = false;      // the row's box; on the phone row the number's
  bool redCodeOutline = false;  // the phone row's code box
  friend bool operator==(const TicketRowState&, const TicketRowState&) = default;
};
[[nodiscard]] TicketRowState RowState(const TicketMarkers& markers, TicketRow row);

inline constexpr std::string_view kTicketTitle = "Create a Ticket";
inline constexpr std::string_view kSendText = "Send";
inline constexpr std::string_view kNameMessage = "Please type your name";
inline constexpr std::string_view kProhibitedMessage = "Please don't use prohibited values";
inline constexpr std::string_view kPhoneCodeMessage = "Please type your phone number country code";
inline constexpr std::string_view kPhoneMessage = "Please type your phone number";
inline constexpr std::string_view kSubjectMessage = "Please type a ticket subject";
inline constexpr std::string_view kEmailMessage = "Please type a valid email";
inline constexpr std::string_view kDescriptionMessage = "Please type a description";
// Why a ticket that passed the checks did not leave; the form keeps what
// was typed and shows the message above Send.
enum class TicketRefusal {
  kNone,
  kTooLong,  // larger than one request to the plugin service can carry
  kNotSent,  // the hand-over refused it
};
inline constexpr std::string_view kTooLongMessage = "The ticket is too long. Please shorten it.";
inline constexpr std::string_view kNotSentMessage = "The ticket could not be sent. Please try again.";
[[nodiscard]] constexpr std::string_view RefusalMessage(TicketRefusal refusal) {
  switch (refusal) {
    case TicketRefusal::kTooLong: return kTooLongMessage;
    case TicketRefusal::kNotSent: return kNotSentMessage;
    case TicketRefusal::kNone: break;
  }
  return {};
}

// The rest of the layout, at 96 DPI.
inline constexpr int kTicketWidthPx = 450;   // the window, its border included
inline constexpr int kTicketHeightPx = 700;
inline constexpr int kTicketClientWidthPx = kTicketRight - 1;
inline constexpr int kTicketClientHeightPx = kTicketHeightPx - 2;
inline constexpr int kTicketTextLeftPx = 26;  // labels and messages
inline constexpr int kTicketHeaderHeightPx = 50;
inline constexpr int kTicketTitleTopPx = 15;
inline constexpr Rect kCloseButton{kTicketRight - 50, 0, kTicketRight, 50};
inline constexpr Rect kCloseHover{kTicketRight - 45, 5, kTicketRight - 5, 45};
inline constexpr int kCloseGlyphPx = 14;
inline constexpr int kCloseStrokePx = 2;
inline constexpr Rect kSendButton{kTicketRight - 123, 637, kTicketRight - 28, 672};
inline constexpr int kRefusalTopPx = 646;

}  // namespace brivel::tray::ui
