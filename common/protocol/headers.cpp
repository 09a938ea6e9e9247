/*
 * Lookup and removal for the header map, and the HTTP token test plus the canonical spelling that
 * the reader applies to every key it stores. IsToken rejects empty names and any byte outside the
 * token set; CanonicalKey relies on it to leave non-tokens as they are.
 */
#include "common/protocol/headers.h"

namespace brivel::protocol {

std::string Headers::GetKeyValue(std::string_view key) const {
  auto it = map_.find(key);
  // A missing key and a key with an empty list both give an empty string.
  if (it == map_.end() || it->second.empty()) return {};
  return it->second.front();
}

std::vector<std::string> Headers::GetKeyValues(std::string_view key) const {
  auto it = map_.find(key);
  if (it == map_.end()) return {};
  return it->second;
}

void Headers::Remove(std::string_view key) {
  auto it = map_.find(key);
  if (it != map_.end()) map_.erase(it);
}

void Describe(base::Describer& d, const Headers& headers) {
  std::string text;
  base::PrintValue(text, headers.All(), d.Spec());
  d.Text(text);
}

namespace {

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 maps 'A'..'Z' onto 'a'..'z', so 'Q' (0x51) becomes 'q' (0x71) and one range test
  // covers both cases.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

std::string CanonicalKey(std::string_view key) {
  std::string out(key);
  if (!IsToken(key)) return out;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only the letter after a hyphen is raised: "x-request-ID" becomes "X-Request-Id".
    upper = c == '-';
  }
  return out;
}

}  // namespace brivel::protocol
