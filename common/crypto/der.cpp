/*
 * Reads DER elements from a string_view without copying. rest_ and offset_ advance together, so
 * every error can name the offset of the element's tag in the outermost input. Read parses one
 * tag-length header and slices out the content. Next adds a tag check, Sequence turns a SEQUENCE's
 * content into a child Reader, and UnsignedInteger and SmallInteger check INTEGER content on top
 * of Next. A child Reader is independent of its parent, which has already moved past the whole
 * SEQUENCE.
 */
#include "common/crypto/der.h"

#include "common/base/format.h"

namespace brivel::crypto::der {
namespace {

// Lengths of more bytes than this cannot describe anything that fits in the
// memory of a 32-bit program, and key files never come close.
constexpr std::size_t kMaxLengthBytes = 4;

base::Error At(std::size_t offset, std::string_view what, std::string_view problem) {
  return base::Errorf("DER: %s at offset %d: %s", what, offset, problem);
}

// Writes the byte as 0x and two lower-case digits, e.g. 4 becomes "0x04", for tag mismatch
// messages.
std::string HexByte(std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {'0', 'x', kDigits[byte >> 4], kDigits[byte & 0xf]};
}

}  // namespace

std::uint8_t Reader::PeekTag() const { return rest_.empty() ? 0 : static_cast<std::uint8_t>(rest_[0]); }

base::Result<Element> Reader::Read(std::string_view what) {
  const std::size_t start = offset_;
  if (rest_.empty()) return base::Fail(At(start, what, "missing"));
  if (rest_.size() < 2) return base::Fail(At(start, what, "truncated header"));
  const auto tag = static_cast<std::uint8_t>(rest_[0]);
  // Low five bits of 0x1f announce a tag number continued in further bytes, which this reader does
  // not parse.
  if ((tag & 0x1f) == 0x1f) return base::Fail(At(start, what, "multi-byte tags are not used in keys"));
  const auto first = static_cast<std::uint8_t>(rest_[1]);
  std::size_t header = 2;
  std::size_t length = first;
  // With the top bit set, the low seven bits count the big-endian length bytes that follow.
  // "\x04\x81\xc8" has one length byte, which gives length 200 and a 3-byte header.
  if (first & 0x80) {
    const std::size_t count = first & 0x7f;
    if (count == 0) return base::Fail(At(start, what, "indefinite length is not DER"));
    if (count > kMaxLengthBytes) return base::Fail(At(start, what, "length too large"));
    // rest_ holds at least the two header bytes here, so the subtraction cannot wrap.
    if (rest_.size() - header < count) return base::Fail(At(start, what, "truncated length"));
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<std::uint8_t>(rest_[header + i]);
    // DER allows only the shortest form: no leading zero byte, and the
    // short form for lengths below 128.
    if (static_cast<std::uint8_t>(rest_[header]) == 0 || length < 0x80) {
      return base::Fail(At(start, what, "length not in its shortest form"));
    }
    header += count;
  }
  // Comparing against a subtraction means a length near the top of size_t cannot overflow header +
  // length and slip through.
  if (length > rest_.size() - header) {
    return base::Fail(At(start, what, base::Format("length %d runs past the end of the input", length)));
  }
  Element element{tag, rest_.substr(header, length), start};
  // rest_ and offset_ move together, so offset_ keeps giving the outermost offset of rest_.
  rest_.remove_prefix(header + length);
  offset_ += header + length;
  return element;
}

base::Result<Element> Reader::Next(std::uint8_t tag, std::string_view what) {
  // An empty input skips the tag check, so Read reports it as missing rather than as a wrong tag
  // 0.
  if (!rest_.empty() && PeekTag() != tag) {
    return base::Fail(At(offset_, what, "unexpected tag " + HexByte(PeekTag()) + ", wanted " + HexByte(tag)));
  }
  return Read(what);
}

base::Result<Reader> Reader::Sequence(std::string_view what) {
  auto element = Next(kSequence, what);
  if (!element) return base::Fail(std::move(element.error()));
  // Read has already moved offset_ past the whole SEQUENCE, whose content ends there, so the
  // content starts at offset_ minus its size. For a 15-byte SEQUENCE with a 2-byte header that is
  // 15 - 13 = 2.
  return Reader(element->content, offset_ - element->content.size());
}

base::Result<std::string_view> Reader::UnsignedInteger(std::string_view what) {
  auto element = Next(kInteger, what);
  if (!element) return base::Fail(std::move(element.error()));
  std::string_view bytes = element->content;
  if (bytes.empty()) return base::Fail(At(element->offset, what, "empty INTEGER"));
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  if (lead & 0x80) return base::Fail(At(element->offset, what, "negative INTEGER"));
  // A leading zero is allowed only to clear the sign of a next byte whose top bit is set: 00 80 is
  // 128, while 00 7F should have been plain 7F.
  if (lead == 0 && bytes.size() > 1) {
    if (!(static_cast<std::uint8_t>(bytes[1]) & 0x80)) {
      return base::Fail(At(element->offset, what, "INTEGER not in its shortest form"));
    }
  }
  // The single zero byte of INTEGER 0 is removed as well, leaving an empty magnitude.
  if (lead == 0) bytes.remove_prefix(1);
  return bytes;
}

base::Result<int> Reader::SmallInteger(std::string_view what) {
  // Saved so that a too-large number is reported at the INTEGER's own tag, not at the position
  // after it.
  const std::size_t start = offset_;
  auto bytes = UnsignedInteger(what);
  if (!bytes) return base::Fail(std::move(bytes.error()));
  // Without its sign byte, a number below 2^31 has at most four bytes and a
  // clear top bit when it has four.
  if (bytes->size() > 4 || (bytes->size() == 4 && (static_cast<std::uint8_t>((*bytes)[0]) & 0x80))) {
    return base::Fail(At(start, what, "number too large"));
  }
  // Bytes are assembled big-endian: 7F FF FF FF gives 0x7fffffff, the largest value let through.
  // 00 80 00 00 00 is refused above, since its four magnitude bytes begin with 0x80.
  int value = 0;
  for (char c : *bytes) value = (value << 8) | static_cast<std::uint8_t>(c);
  return value;
}

base::Result<void> Reader::End(std::string_view what) const {
  if (!rest_.empty()) {
    // The message counts the bytes left, e.g. 4 for a reader over 05 00 05 00 that has read
    // nothing.
    return base::Fail(At(offset_, what, base::Format("%d unexpected bytes at the end", rest_.size())));
  }
  return {};
}

}  // namespace brivel::crypto::der
