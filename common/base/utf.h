// Conversion between the UTF-8 we keep inside and the UTF-16 that Windows
// speaks. Text is converted at the Win32 boundary only, so these run on every
// call that crosses it and are written for speed: one pass for UTF-8 input,
// a counting pass and a writing pass for UTF-16 input.
//
// The strict forms refuse anything that is not well-formed text (bad lead
// byte, truncated or overlong sequence, surrogate encoded in UTF-8, unpaired
// surrogate, code point above U+10FFFF) and say where: the byte offset for
// UTF-8 input, the code-unit index for UTF-16 and wide input. The lossy forms
// are for text that must be shown or logged whatever it holds, such as names
// and messages that Windows hands us.
#pragma once

#include <string>
#include <string_view>

#include "common/base/error.h"

namespace brivel::base {

[[nodiscard]] Result<std::u16string> Utf8ToUtf16(std::string_view utf8);
[[nodiscard]] Result<std::string> Utf16ToUtf8(std::u16string_view utf16);

// Each unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string Utf16ToUtf8Lossy(std::u16string_view utf16);
// Each byte that does not begin well-formed UTF-8 becomes U+FFFD.
[[nodiscard]] std::u16string Utf8ToUtf16Lossy(std::string_view utf8);

// wchar_t text in the platform's own encoding: UTF-16 on Windows (what the W
// functions take), UTF-32 where wchar_t has 32 bits (Linux), so the same
// calling code and tests work in both builds. In UTF-32 input a surrogate
// code point or a value above U+10FFFF is the error (or the U+FFFD).
[[nodiscard]] Result<std::wstring> Utf8ToWide(std::string_view utf8);
[[nodiscard]] Result<std::string> WideToUtf8(std::wstring_view wide);
[[nodiscard]] std::string WideToUtf8Lossy(std::wstring_view wide);
[[nodiscard]] std::wstring Utf8ToWideLossy(std::string_view utf8);

// Equal but for the letter case of A to Z, as Windows compares account and
// program names (other letters are compared as they are).
[[nodiscard]] bool EqualFoldAscii(std::string_view a, std::string_view b);

}  // namespace brivel::base
