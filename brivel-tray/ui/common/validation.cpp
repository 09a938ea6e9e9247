/*
 * Pure checks on typed text, each a single pass with no shared state; the ASCII character tests
 * below serve the email and phone rules, and the Unicode space test serves replies.
 */
#include "brivel-tray/ui/common/validation.h"

#include <algorithm>
#include <string>

namespace brivel::tray::ui {
namespace {

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAddressChar(char c) { return IsAsciiAlnum(c) || c == '.' || c == '_' || c == '+' || c == '-'; }

bool AllOf(std::string_view text, bool (*test)(char)) { return std::all_of(text.begin(), text.end(), test); }

bool IsUnicodeSpace(char16_t c) {
  return (c >= u'\t' && c <= u'\r') || c == u' ' || c == 0x0085 || c == 0x00A0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool IsEmailValid(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view local = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  if (!AllOf(local, IsAddressChar) || !AllOf(domain, IsAddressChar)) return false;  // a second "@" too
  if (domain.find("..") != std::string_view::npos) return false;
  // The ending has no dots, so it follows the domain's last one.
  const std::size_t dot = domain.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ending = domain.substr(dot + 1);
  return ending.size() >= 2 && AllOf(ending, IsAsciiAlnum);
}

bool IsPhoneCodeValid(std::string_view text) {
  // "+49" loses its "+" and leaves two digits, so it passes; "+" alone leaves nothing and "+12345"
  // leaves five digits, so both fail.
  if (text.find("--") != std::string_view::npos || text.find("+-") != std::string_view::npos) return false;
  if (!text.empty() && text.back() == '-') return false;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return !text.empty() && text.size() <= 4 && AllOf(text, IsAsciiDigit);
}

bool IsTextInsecure(std::string_view text) {
  // If a "<" has no ">" after it, no later "<" can have one either, so the loop stops at false;
  // "<>" with nothing between is skipped and the search moves on.
  for (std::size_t open = text.find('<'); open != std::string_view::npos; open = text.find('<', open + 1)) {
    const std::size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) return false;
    if (close > open + 1) return true;
  }
  return false;
}

bool IsUsableReply(std::u16string_view typed) {
  // An empty reply counts as blank too, since all_of holds on an empty range.
  if (std::all_of(typed.begin(), typed.end(), IsUnicodeSpace)) return false;
  const std::string_view placeholder = kReplyPlaceholder;
  return typed != std::u16string(placeholder.begin(), placeholder.end());
}

}  // namespace brivel::tray::ui
