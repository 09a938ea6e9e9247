// The value of one hexadecimal digit, for the percent-escapes of addresses
// and the chunk sizes of HTTP bodies; -1 for anything else.
#pragma once

namespace brivel::protocol {

[[nodiscard]] constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace brivel::protocol
