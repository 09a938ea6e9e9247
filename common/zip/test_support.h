// Builds small zip archives in memory for tests, including broken ones: each
// entry can carry a wrong CRC or sizes that lie about its data.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivel::zip::testing {

// Describes one entry to write. Each unset optional takes its true value, and each set one is
// written as given, so a test can build a damaged archive.
struct EntrySpec {
  std::string name;
  std::string content;
  bool deflate = true;
  // When set, the central directory marks the entry as made on Unix and stores this mode in the
  // high 16 bits of the external attributes.
  std::optional<std::uint32_t> unixMode = std::nullopt;  // none: made on Windows, no permission bits
  // Written in place of the true values, in both headers.
  std::optional<std::uint32_t> crc = std::nullopt;
  std::optional<std::uint32_t> compressedSize = std::nullopt;
  std::optional<std::uint32_t> uncompressedSize = std::nullopt;
};

// Produces raw deflate: window bits of -15 give a stream without zlib's header and checksum, which
// is the form a zip stores. deflateBound sizes the output so that one Z_FINISH call completes.
inline std::string DeflateRaw(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class ZipBuilder {
 public:
  ZipBuilder& Add(EntrySpec entry) {
    entries_.push_back(std::move(entry));
    return *this;
  }
  ZipBuilder& Add(std::string name, std::string content) { return Add(EntrySpec{std::move(name), std::move(content)}); }

  // Writes each entry's local header and data in order, collecting the matching central directory
  // records in a second buffer. It then appends the directory and the end record that points to
  // it. All numbers are little-endian.
  [[nodiscard]] std::string Bytes() const {
    std::string out;
    std::string directory;
    for (const EntrySpec& e : entries_) {
      const std::string data = e.deflate ? DeflateRaw(e.content) : e.content;
      const auto realCrc = static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size())));
      const std::uint32_t crc = e.crc.value_or(realCrc);
      const std::uint32_t csize = e.compressedSize.value_or(static_cast<std::uint32_t>(data.size()));
      const std::uint32_t usize = e.uncompressedSize.value_or(static_cast<std::uint32_t>(e.content.size()));
      const std::uint16_t method = e.deflate ? 8 : 0;
      // The local header's position is kept for the directory record's offset field.
      const auto offset = static_cast<std::uint32_t>(out.size());

      Put32(out, 0x04034b50);
      Put16(out, 20);
      Put16(out, 0x0800);  // UTF-8 names
      Put16(out, method);
      Put32(out, 0);  // time and date
      Put32(out, crc);
      Put32(out, csize);
      Put32(out, usize);
      Put16(out, static_cast<std::uint16_t>(e.name.size()));
      Put16(out, 0);
      out += e.name;
      out += data;

      Put32(directory, 0x02014b50);
      // The high byte is the host system, where 3 is Unix and is read back as kHostUnix; the low
      // byte is version 20.
      Put16(directory, e.unixMode ? (3 << 8) | 20 : 20);
      Put16(directory, 20);
      Put16(directory, 0x0800);
      Put16(directory, method);
      Put32(directory, 0);
      Put32(directory, crc);
      Put32(directory, csize);
      Put32(directory, usize);
      Put16(directory, static_cast<std::uint16_t>(e.name.size()));
      Put16(directory, 0);  // extra
      Put16(directory, 0);  // comment
      Put16(directory, 0);  // disk
      Put16(directory, 0);  // internal attributes
      Put32(directory, e.unixMode ? (*e.unixMode << 16) : 0);
      Put32(directory, offset);
      directory += e.name;
    }
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    out += directory;
    // The end record holds disk numbers 0 and 0, the entry count twice, the directory's size and
    // offset, and a comment length of 0, for 22 bytes in all.
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint16_t>(entries_.size()));
    Put16(out, static_cast<std::uint16_t>(entries_.size()));
    Put32(out, static_cast<std::uint32_t>(directory.size()));
    Put32(out, directoryOffset);
    Put16(out, 0);
    return out;
  }

 private:
  static void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
  }
  static void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
  }

  std::vector<EntrySpec> entries_;
};

}  // namespace brivel::zip::testing
