#include "common/base/utf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace brivel::base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kNoCodePoint = 0xFFFFFFFF;

// Where a conversion stopped and why. Kept as plain values so that the
// writing loops, which run inside resize_and_overwrite, never allocate.
struct Fault {
  size_t offset = 0;
  const char* reason = nullptr;
};

Error Utf8Error(const Fault& f) {
  return Error("invalid UTF-8 at byte " + std::to_string(f.offset) + ": " + f.reason);
}

template <class Unit>
Error UnitsError(const Fault& f) {
  const char* encoding = sizeof(Unit) == 2 ? "invalid UTF-16" : "invalid UTF-32";
  return Error(std::string(encoding) + " at unit " + std::to_string(f.offset) + ": " + f.reason);
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the sequence that starts with a non-ASCII byte at s[i]. Returns its
// length with `cp` set, or 0 with `why` set. The allowed range of the second
// byte depends on the lead byte; that one check rules out overlong forms,
// encoded surrogates and values above U+10FFFF.
int DecodeSequence(const unsigned char* s, size_t n, size_t i, char32_t& cp, const char*& why) {
  const unsigned char lead = s[i];
  int len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  const char* lowWhy = "overlong encoding";
  const char* highWhy = "invalid continuation byte";
  if (lead < 0xC0) {
    why = "unexpected continuation byte";
    return 0;
  } else if (lead < 0xC2) {
    why = "overlong encoding";
    return 0;
  } else if (lead < 0xE0) {
    len = 2;
    cp = lead & 0x1F;
  } else if (lead < 0xF0) {
    len = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) {
      hi = 0x9F;
      highWhy = "encoded surrogate";
    }
  } else if (lead < 0xF5) {
    len = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) {
      hi = 0x8F;
      highWhy = "code point above U+10FFFF";
    }
  } else {
    why = lead < 0xF8 ? "code point above U+10FFFF" : "invalid lead byte";
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    if (i + k >= n) {
      why = "truncated sequence";
      return 0;
    }
    const unsigned char b = s[i + k];
    if (!IsContinuation(b)) {
      why = "invalid continuation byte";
      return 0;
    }
    if (k == 1 && (b < lo || b > hi)) {
      why = b < lo ? lowWhy : highWhy;
      return 0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

// UTF-8 to UTF-16 (two-byte units) or UTF-32 (four-byte units). No input byte
// yields more than one output unit, so the output is sized once to the input
// length and trimmed at the end. When `lossy`, each byte that does not start
// a well-formed sequence becomes one U+FFFD and the reading goes on after it.
template <class Unit>
Result<std::basic_string<Unit>> FromUtf8(std::string_view in, bool lossy = false) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  Fault fault;
  std::basic_string<Unit> out;
  out.resize_and_overwrite(n, [&](Unit* o, size_t) {
    Unit* w = o;
    size_t i = 0;
    while (i < n) {
      if (s[i] < 0x80) {
        // Most text at the boundary is ASCII: copy it eight bytes at a time.
        while (i + 8 <= n) {
          std::uint64_t word;
          std::memcpy(&word, s + i, 8);
          if (word & 0x8080808080808080ull) break;
          for (int k = 0; k < 8; ++k) w[k] = static_cast<Unit>(s[i + k]);
          w += 8;
          i += 8;
        }
        while (i < n && s[i] < 0x80) *w++ = static_cast<Unit>(s[i++]);
        continue;
      }
      char32_t cp = 0;
      const int len = DecodeSequence(s, n, i, cp, fault.reason);
      if (len == 0 && lossy) {
        fault.reason = nullptr;
        *w++ = static_cast<Unit>(0xFFFD);
        ++i;
        continue;
      }
      if (len == 0) {
        fault.offset = i;
        return size_t{0};
      }
      i += len;
      if constexpr (sizeof(Unit) == 2) {
        if (cp >= 0x10000) {
          cp -= 0x10000;
          *w++ = static_cast<Unit>(0xD800 + (cp >> 10));
          *w++ = static_cast<Unit>(0xDC00 + (cp & 0x3FF));
          continue;
        }
      }
      *w++ = static_cast<Unit>(cp);
    }
    return static_cast<size_t>(w - o);
  });
  if (fault.reason) return Fail(Utf8Error(fault));
  return out;
}

// Reads the code point at s[i] from UTF-16 or UTF-32 units. Returns the units
// it used; `cp` is kNoCodePoint (with `why`) for a unit that is not text.
template <class Unit>
size_t ReadCodePoint(const Unit* s, size_t n, size_t i, char32_t& cp, const char*& why) {
  const auto u = static_cast<char32_t>(s[i]);
  if constexpr (sizeof(Unit) == 2) {
    if (u < 0xD800 || u > 0xDFFF) {
      cp = u;
      return 1;
    }
    if (u <= 0xDBFF && i + 1 < n) {
      const auto low = static_cast<char32_t>(s[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        return 2;
      }
    }
    why = u <= 0xDBFF ? "unpaired high surrogate" : "unpaired low surrogate";
  } else {
    if (u <= kMaxCodePoint && (u < 0xD800 || u > 0xDFFF)) {
      cp = u;
      return 1;
    }
    why = u > kMaxCodePoint ? "code point above U+10FFFF" : "surrogate code point";
  }
  cp = kNoCodePoint;
  return 1;
}

size_t Utf8Length(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000 || cp == kNoCodePoint) return 3;  // U+FFFD takes three bytes.
  return 4;
}

// UTF-16 or UTF-32 to UTF-8. The first pass checks the input and counts the
// output so that the second can write it without checks or reallocation.
// Units that are not text become U+FFFD when `lossy`, and are an error when not.
template <class Unit>
Result<std::string> ToUtf8(std::basic_string_view<Unit> in, bool lossy) {
  const Unit* s = in.data();
  const size_t n = in.size();
  size_t length = 0;
  for (size_t i = 0; i < n;) {
    if (static_cast<char32_t>(s[i]) < 0x80) {
      ++length;
      ++i;
      continue;
    }
    char32_t cp = 0;
    Fault fault;
    const size_t used = ReadCodePoint(s, n, i, cp, fault.reason);
    if (cp == kNoCodePoint && !lossy) {
      fault.offset = i;
      return Fail(UnitsError<Unit>(fault));
    }
    length += Utf8Length(cp);
    i += used;
  }
  std::string out;
  out.resize_and_overwrite(length, [&](char* o, size_t) {
    char* w = o;
    for (size_t i = 0; i < n;) {
      char32_t cp = static_cast<char32_t>(s[i]);
      if (cp < 0x80) {
        *w++ = static_cast<char>(cp);
        ++i;
        continue;
      }
      const char* unused = nullptr;
      i += ReadCodePoint(s, n, i, cp, unused);
      if (cp == kNoCodePoint) cp = kReplacement;
      if (cp < 0x800) {
        *w++ = static_cast<char>(0xC0 | (cp >> 6));
      } else if (cp < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (cp >> 12));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      } else {
        *w++ = static_cast<char>(0xF0 | (cp >> 18));
        *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      }
      *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return static_cast<size_t>(w - o);
  });
  return out;
}

}  // namespace

Result<std::u16string> Utf8ToUtf16(std::string_view utf8) { return FromUtf8<char16_t>(utf8); }

Result<std::string> Utf16ToUtf8(std::u16string_view utf16) { return ToUtf8(utf16, false); }

std::string Utf16ToUtf8Lossy(std::u16string_view utf16) { return *ToUtf8(utf16, true); }

Result<std::wstring> Utf8ToWide(std::string_view utf8) { return FromUtf8<wchar_t>(utf8); }

std::wstring Utf8ToWideLossy(std::string_view utf8) { return *FromUtf8<wchar_t>(utf8, true); }

std::u16string Utf8ToUtf16Lossy(std::string_view utf8) { return *FromUtf8<char16_t>(utf8, true); }

Result<std::string> WideToUtf8(std::wstring_view wide) { return ToUtf8(wide, false); }

std::string WideToUtf8Lossy(std::wstring_view wide) { return *ToUtf8(wide, true); }

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace brivel::base
