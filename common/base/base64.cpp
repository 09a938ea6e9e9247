/*
 * Converts bytes to standard base64 with '=' padding and back. Base64Encode sizes the output once
 * and fills it in groups of three bytes, padding the last one or two. Base64Decode builds up
 * sextets four at a time through a 256-entry reverse table and skips line breaks anywhere. It
 * treats the first '=' as the end of the data, then checks that the padding is complete and that
 * only line breaks follow it. Errors go through Bad, so every message carries the offset of the
 * first wrong byte.
 */
#include "common/base/base64.h"

#include <array>
#include <cstdio>

namespace brivel::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kNotInAlphabet = -1;

// Built at compile time. Every byte starts as kNotInAlphabet and the 64 alphabet characters get
// their index, so one lookup both checks and decodes a character.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = kNotInAlphabet;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr std::array<std::int8_t, 256> kDecode = MakeDecodeTable();

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

size_t SkipLineBreaks(std::string_view text, size_t i) {
  while (i < text.size() && IsLineBreak(text[i])) ++i;
  return i;
}

std::unexpected<Error> Bad(size_t offset, const std::string& why) {
  return Fail("invalid base64 at offset " + std::to_string(offset) + ": " + why);
}

std::string Describe(unsigned char c) {
  // Sixteen bytes fit either form: three characters for a quoted printable byte or four for the
  // hex form, plus the terminator.
  char buf[16];
  if (c >= 0x20 && c < 0x7F) {
    std::snprintf(buf, sizeof buf, "'%c'", c);
  } else {
    std::snprintf(buf, sizeof buf, "0x%02x", c);
  }
  return buf;
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> data) {
  std::string out;
  // Every started group of three bytes becomes four characters: 5 bytes give (5 + 2) / 3 * 4 = 8.
  const size_t length = (data.size() + 2) / 3 * 4;
  // The callback's size argument may be the grown capacity, not the length
  // asked for (libstdc++ 12 passes the capacity): return the length itself.
  out.resize_and_overwrite(length, [&](char* o, size_t) {
    const std::uint8_t* s = data.data();
    size_t left = data.size();
    for (; left >= 3; left -= 3, s += 3, o += 4) {
      const std::uint32_t v = std::uint32_t{s[0]} << 16 | std::uint32_t{s[1]} << 8 | s[2];
      o[0] = kAlphabet[v >> 18];
      o[1] = kAlphabet[(v >> 12) & 0x3F];
      o[2] = kAlphabet[(v >> 6) & 0x3F];
      o[3] = kAlphabet[v & 0x3F];
    }
    if (left > 0) {
      // A lone trailing byte yields two characters and "==", and two bytes yield three characters
      // and "=". The missing low bytes count as zero.
      const std::uint32_t v = std::uint32_t{s[0]} << 16 | (left == 2 ? std::uint32_t{s[1]} << 8 : 0);
      o[0] = kAlphabet[v >> 18];
      o[1] = kAlphabet[(v >> 12) & 0x3F];
      o[2] = left == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
      o[3] = '=';
    }
    return length;
  });
  return out;
}

std::string Base64Encode(std::string_view data) {
  return Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  // Only a reservation, because line breaks and padding leave the exact size unknown until the
  // end.
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;  // the sextets of the group being read
  int count = 0;           // how many of them
  for (size_t i = 0; i < text.size(); ++i) {
    // Read as unsigned so that bytes from 0x80 up index the upper half of the table instead of
    // going negative; they all map to kNotInAlphabet.
    const auto c = static_cast<unsigned char>(text[i]);
    const int v = kDecode[c];
    if (v != kNotInAlphabet) {
      bits = bits << 6 | static_cast<std::uint32_t>(v);
      if (++count == 4) {
        out.push_back(static_cast<char>(bits >> 16));
        out.push_back(static_cast<char>(bits >> 8));
        out.push_back(static_cast<char>(bits));
        bits = 0;
        count = 0;
      }
      continue;
    }
    if (IsLineBreak(text[i])) continue;
    if (c != '=') return Bad(i, "unexpected character " + Describe(c));

    // Padding ends the data: "xx==" or "xxx=", then nothing but line breaks.
    if (count < 2) return Bad(i, "unexpected padding");
    size_t next = i + 1;
    // With two sextets read, a second '=' is required, though line breaks may sit between the two.
    if (count == 2) {
      next = SkipLineBreaks(text, next);
      if (next == text.size() || text[next] != '=') return Bad(next, "missing padding");
      ++next;
    }
    next = SkipLineBreaks(text, next);
    if (next != text.size()) return Bad(next, "data after padding");
    if (count == 2) {
      // Two sextets hold 12 bits: one byte plus 4 dropped bits. For "YR==", bits = 24 * 64 + 17 =
      // 1553, and 1553 >> 4 = 97, losing the low bit that was set.
      out.push_back(static_cast<char>(bits >> 4));
    } else {
      // Three sextets hold 18 bits, which give two bytes with the low 2 bits dropped. The char
      // casts keep only the low 8 bits of each shift.
      out.push_back(static_cast<char>(bits >> 10));
      out.push_back(static_cast<char>(bits >> 2));
    }
    return out;
  }
  // Input that ends without '=' must end on a whole group. One leftover sextet cannot make a byte,
  // while two or three could but needed padding.
  if (count == 1) return Bad(text.size(), "truncated input");
  if (count > 1) return Bad(text.size(), "missing padding");
  return out;
}

}  // namespace brivel::base
