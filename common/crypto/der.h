// A reader for the DER subset that key files use: one-byte tags, definite
// lengths in their shortest form, INTEGERs in their shortest form. Input
// comes from files that others write, so every length is checked against
// what is left before anything is read, nothing is copied, and an element
// that does not follow the rules is an error that names its offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/base/error.h"

namespace brivel::crypto::der {

inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kObjectIdentifier = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
// [n] with constructed content, and [n] with primitive content.
[[nodiscard]] constexpr std::uint8_t ContextTag(int number, bool constructed) {
  return static_cast<std::uint8_t>(0x80 | (constructed ? 0x20 : 0) | number);
}

struct Element {
  std::uint8_t tag = 0;
  std::string_view content;
  std::size_t offset = 0;  // of the tag byte, from the start of the outermost input
};

class Reader {
 public:
  explicit Reader(std::string_view input, std::size_t offset = 0) : rest_(input), offset_(offset) {}

  [[nodiscard]] bool Empty() const { return rest_.empty(); }
  // The tag of the next element, or 0 when there is none (0 is no valid tag).
  [[nodiscard]] std::uint8_t PeekTag() const;

  // The next element, whatever its tag.
  [[nodiscard]] base::Result<Element> Next() { return Read("element"); }
  // The next element, which must carry `tag`.
  [[nodiscard]] base::Result<Element> Next(std::uint8_t tag, std::string_view what);
  // A SEQUENCE, as a reader over its content.
  [[nodiscard]] base::Result<Reader> Sequence(std::string_view what);
  // A non-negative INTEGER, as its big-endian magnitude without sign byte
  // (empty for zero).
  [[nodiscard]] base::Result<std::string_view> UnsignedInteger(std::string_view what);
  // A non-negative INTEGER that fits in 31 bits, such as a version number.
  [[nodiscard]] base::Result<int> SmallInteger(std::string_view what);

  // Fails when anything is left.
  [[nodiscard]] base::Result<void> End(std::string_view what) const;

 private:
  [[nodiscard]] base::Result<Element> Read(std::string_view what);

  std::string_view rest_;
  std::size_t offset_;  // of rest_, from the start of the outermost input
};

}  // namespace brivel::crypto::der
