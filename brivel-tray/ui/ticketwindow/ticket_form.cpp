#include "brivel-tray/ui/ticketwindow/ticket_form.h"

#include <algorithm>

#include "brivel-tray/ui/common/validation.h"

namespace brivel::tray::ui {
namespace {

constexpr std::string_view kLineBreak = "\r\n<br>";
constexpr std::string_view kContactDetails = "Contact details: ";

// The Unicode white space beyond ASCII, as UTF-8.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the white space that `text` starts (front) or ends with; 0
// when it does not.
std::size_t SpaceLength(std::string_view text, bool front) {
  if (text.empty()) return 0;
  if (IsAsciiSpace(front ? text.front() : text.back())) return 1;
  for (std::string_view space : kWideSpaces) {
    if (front ? text.starts_with(space) : text.ends_with(space)) return space.size();
  }
  return 0;
}

bool IsBlank(std::string_view text) { return TrimSpace(text).empty(); }

bool HasDigit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (const std::size_t n = SpaceLength(text, true)) text.remove_prefix(n);
  while (const std::size_t n = SpaceLength(text, false)) text.remove_suffix(n);
  return text;
}

TicketMarkers CheckTicket(const TicketFields& f) {
  TicketMarkers m;
  m.isValidName = IsBlank(f.name);
  m.isProhibitedName = IsTextInsecure(f.name);
  m.isValidPhoneCode = !IsPhoneCodeValid(f.phoneCode);
  // A number needs at least one digit; what else it holds (spaces, dashes,
  // an extension) is the user's way of writing it.
  m.isValidPhone = !HasDigit(f.phone);
  m.isValidEmail = IsBlank(f.email) || !IsEmailValid(f.email);
  m.isValidTicketSubject = IsBlank(f.subject);
  m.isProhibitedTicketSubject = IsTextInsecure(f.subject);
  m.isValidDescription = IsBlank(f.description);
  m.isProhibitedDescp = IsTextInsecure(f.description);
  return m;
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ComposeTicketDescription(const TicketFields& f) {
  std::string out = EscapeHtml(f.description);
  out += kLineBreak;
  out += kContactDetails;
  out += EscapeHtml(f.name);
  out += ", ";
  out += EscapeHtml(f.phoneCode);
  out += " ";
  out += EscapeHtml(f.phone);
  out += ", ";
  out += EscapeHtml(f.email);
  return out;
}

TicketRowState RowState(const TicketMarkers& m, TicketRow row) {
  // A field that is missing says so; one that is there but holds a tag is
  // refused with the prohibited message.
  const auto required = [](bool missing, bool prohibited, std::string_view message) {
    if (missing) return TicketRowState{message, true, false};
    if (prohibited) return TicketRowState{kProhibitedMessage, true, false};
    return TicketRowState{};
  };
  switch (row) {
    case TicketRow::kName:
      return required(m.isValidName, m.isProhibitedName, kNameMessage);
    case TicketRow::kPhone: {
      // Both boxes share one message line; the code's message wins.
      TicketRowState state{{}, m.isValidPhone, m.isValidPhoneCode};
      if (m.isValidPhoneCode) {
        state.message = kPhoneCodeMessage;
      } else if (m.isValidPhone) {
        state.message = kPhoneMessage;
      }
      return state;
    }
    case TicketRow::kEmail:
      return required(m.isValidEmail, false, kEmailMessage);
    case TicketRow::kSubject:
      return required(m.isValidTicketSubject, m.isProhibitedTicketSubject, kSubjectMessage);
    case TicketRow::kDescription:
      return required(m.isValidDescription, m.isProhibitedDescp, kDescriptionMessage);
  }
  return {};
}

}  // namespace brivel::tray::ui
