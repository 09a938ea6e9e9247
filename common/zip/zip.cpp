/*
 * Reads zip archives held whole in memory. Archive::Open loads a file into a string under a size
 * cap. FromBytes finds the end-of-directory record and parses each central directory entry into an
 * Entry. Read later finds an entry's local header and returns its data, stored or inflated,
 * checked against the entry's CRC. Offsets read from the archive are checked against the file or
 * the directory's start before they are used. Zip64, split and encrypted archives are refused.
 * SafeRelativePath separately turns an entry name into a relative '/'-separated path or refuses
 * it.
 */
#include "common/zip/zip.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "common/base/file.h"
#include "common/base/gzip.h"

namespace brivel::zip {
namespace {

constexpr std::uint32_t kEndOfDirectorySignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDirectoryEntrySignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::size_t kEndOfDirectoryBytes = 22;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kDirectoryEntryBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;
// The comment length is a 16-bit field, so the record starts at most this many bytes plus 22 from
// the end.
constexpr std::size_t kMaxCommentBytes = 0xffff;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixDirectory = 0040000;
constexpr std::uint32_t kDosDirectory = 0x10;
constexpr std::uint32_t kDosReadOnly = 0x01;

// The caller must ensure that bytes at and at + 1 exist.
std::uint16_t Le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t Le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(Le16(b, at)) | (static_cast<std::uint32_t>(Le16(b, at + 2)) << 16);
}

// The end-of-directory record is the last thing in the file, followed only
// by its comment; the search goes backwards so that a comment that happens to
// hold the signature cannot hide the real record.
base::Result<std::size_t> FindEndOfDirectory(std::string_view b) {
  if (b.size() < kEndOfDirectoryBytes) return base::Fail("not a zip archive: too short");
  // For example, a 100-byte file gives last = 78 and first = 0, so offsets 78 down to 0 are tried.
  const std::size_t last = b.size() - kEndOfDirectoryBytes;
  const std::size_t first = last > kMaxCommentBytes ? last - kMaxCommentBytes : 0;
  // The post-decrement visits last down to first inclusive without wrapping below zero when first
  // is 0.
  for (std::size_t at = last + 1; at-- > first;) {
    if (Le32(b, at) != kEndOfDirectorySignature) continue;
    // A candidate counts only if the comment length it states fits inside the file.
    if (at + kEndOfDirectoryBytes + Le16(b, at + 20) <= b.size()) return at;
  }
  return base::Fail("not a zip archive: no end of central directory");
}

std::uint32_t ModeOf(std::uint16_t madeBy, std::uint32_t external, bool isDir) {
  // A Unix mode keeps only the permission bits, so the type and setuid bits are dropped. Otherwise
  // the default mode applies, and the DOS read-only bit clears every write bit, turning 0644 into
  // 0444.
  if ((madeBy >> 8) == kHostUnix && (external >> 16) != 0) return (external >> 16) & 0777;
  std::uint32_t mode = isDir ? kDefaultDirMode : kDefaultFileMode;
  if (external & kDosReadOnly) mode &= ~0222u;
  return mode;
}

// UTF-8 whatever the platform, and never an exception for odd characters.
std::string PathText(const std::filesystem::path& path) {
  // The UTF-8 code units are copied byte for byte into a plain string.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

void Describe(base::Describer& d, const Entry& entry) {
  d.Field("Name", entry.Name);
  d.Field("Method", entry.Method);
  d.Field("CompressedSize", entry.CompressedSize);
  d.Field("UncompressedSize", entry.UncompressedSize);
  d.Field("Mode", entry.Mode);
  d.Field("IsDir", entry.IsDir);
}

base::Result<Archive> Archive::Open(const std::filesystem::path& path) {
  std::error_code ec;
  // The size is checked before reading, so an oversized file is refused without being loaded.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return base::Fail(base::Format("open %s: %s", PathText(path), ec.message()));
  if (size > kMaxArchiveBytes) {
    return base::Fail(base::Format("open %s: %d bytes is larger than the %d bytes allowed for an archive",
                                   PathText(path), static_cast<unsigned long long>(size), kMaxArchiveBytes));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Format("open %s: cannot be opened for reading", PathText(path)));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    return base::Fail(base::Format("read %s: the file ended early", PathText(path)));
  }
  auto archive = FromBytes(std::move(bytes));
  // The parse error is returned with the file's path in front of it.
  if (!archive) return base::Fail(PathText(path), archive.error());
  return archive;
}

base::Result<Archive> Archive::FromBytes(std::string bytes) {
  const std::string_view b = bytes;
  // Checked again here for callers that hand in bytes directly.
  if (b.size() > kMaxArchiveBytes) return base::Fail("archive too large");
  auto end = FindEndOfDirectory(b);
  if (!end) return base::Fail(end.error());
  const std::size_t eocd = *end;
  // A zip64 locator, when present, sits in the 20 bytes just before the end record.
  if (eocd >= kZip64LocatorBytes && Le32(b, eocd - kZip64LocatorBytes) == kZip64LocatorSignature) {
    return base::Fail("zip64 archives are not supported");
  }
  const std::uint16_t disk = Le16(b, eocd + 4);
  const std::uint16_t directoryDisk = Le16(b, eocd + 6);
  const std::uint16_t onThisDisk = Le16(b, eocd + 8);
  const std::uint16_t count = Le16(b, eocd + 10);
  const std::uint32_t directorySize = Le32(b, eocd + 12);
  const std::uint32_t directoryOffset = Le32(b, eocd + 16);
  // A single-disk archive has disk numbers 0 and equal entry counts.
  if (disk != 0 || directoryDisk != 0 || onThisDisk != count) {
    return base::Fail("archives split over several disks are not supported");
  }
  // The first test guards the subtraction in the second. Together they require the directory to
  // end at or before the end record.
  if (directoryOffset > eocd || directorySize > eocd - directoryOffset) {
    return base::Fail("corrupt archive: the central directory lies outside the file");
  }

  std::vector<Entry> entries;
  // The reserve is capped by what the directory's size can hold, so a claimed count of 65535 in a
  // 92-byte directory reserves 1.
  entries.reserve(std::min<std::size_t>(count, directorySize / kDirectoryEntryBytes));
  std::size_t at = directoryOffset;
  // The sum is taken in size_t so two 32-bit values cannot overflow.
  const std::size_t directoryEnd = std::size_t{directoryOffset} + directorySize;
  for (std::uint32_t i = 0; i < count; ++i) {
    // `at` only advances by amounts already checked against directoryEnd, so this subtraction
    // cannot wrap.
    if (directoryEnd - at < kDirectoryEntryBytes || Le32(b, at) != kDirectoryEntrySignature) {
      return base::Fail(base::Format("corrupt archive: central directory entry %d is damaged", i));
    }
    const std::size_t nameLength = Le16(b, at + 28);
    const std::size_t variable = nameLength + Le16(b, at + 30) + Le16(b, at + 32);
    // The variable part is the name, the extra field and the comment. All of it must fit before
    // the directory ends.
    if (directoryEnd - at - kDirectoryEntryBytes < variable) {
      return base::Fail(base::Format("corrupt archive: central directory entry %d runs past the directory", i));
    }
    Entry e;
    const std::uint16_t madeBy = Le16(b, at + 4);
    e.Flags = Le16(b, at + 8);
    e.Method = Le16(b, at + 10);
    e.Crc32 = Le32(b, at + 16);
    e.CompressedSize = Le32(b, at + 20);
    e.UncompressedSize = Le32(b, at + 24);
    const std::uint32_t external = Le32(b, at + 38);
    e.LocalHeaderOffset = Le32(b, at + 42);
    e.Name.assign(b.substr(at + kDirectoryEntryBytes, nameLength));
    // 0xffffffff in these fields means the real value is in a zip64 extra field.
    if (e.CompressedSize == 0xffffffff || e.UncompressedSize == 0xffffffff || e.LocalHeaderOffset == 0xffffffff) {
      return base::Fail(base::Format("entry %s: zip64 entries are not supported", e.Name));
    }
    // This is only a first check; Read tests the local header and its data fully.
    if (e.LocalHeaderOffset >= directoryOffset) {
      return base::Fail(base::Format("corrupt archive: entry %s starts outside the archive's data", e.Name));
    }
    const bool unixDir = (madeBy >> 8) == kHostUnix && ((external >> 16) & kUnixTypeMask) == kUnixDirectory;
    // Any one of four marks makes an entry a directory: a trailing slash or backslash, a Unix
    // directory type, or the DOS directory attribute.
    e.IsDir = e.Name.ends_with('/') || e.Name.ends_with('\\') || unixDir || (external & kDosDirectory) != 0;
    e.Mode = ModeOf(madeBy, external, e.IsDir);
    entries.push_back(std::move(e));
    at += kDirectoryEntryBytes + variable;
  }
  // The bytes move into the Archive, where Read later slices entry data out of them.
  return Archive(std::move(bytes), std::move(entries), directoryOffset);
}

// A linear search; when names repeat, the first entry wins.
const Entry* Archive::Find(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (e.Name == name) return &e;
  }
  return nullptr;
}

base::Result<std::string> Archive::Read(const Entry& e) const {
  // Directories read as empty without any of the checks below.
  if (e.IsDir) return std::string();
  const auto fail = [&e](std::string_view why) { return base::Fail(base::Format("entry %s: %s", e.Name, why)); };
  if (e.Flags & kFlagEncrypted) return fail("encrypted entries are not supported");
  if (e.Method != kMethodStored && e.Method != kMethodDeflated) {
    return fail(base::Format("compression method %d is not supported", e.Method));
  }
  if (e.UncompressedSize > kMaxEntryBytes) {
    return fail(base::Format("%d bytes is more than the %d allowed for one entry", e.UncompressedSize, kMaxEntryBytes));
  }
  if (e.Method == kMethodStored && e.CompressedSize != e.UncompressedSize) {
    return fail("corrupt archive: a stored entry's sizes differ");
  }
  // The claimed size must fit the compressed size times the ratio, plus 64 bytes of slack. For
  // example, 10 compressed bytes may claim at most 10 * kMaxDeflateRatio + 64.
  if (e.Method == kMethodDeflated && e.UncompressedSize > std::uint64_t{e.CompressedSize} * kMaxDeflateRatio + 64) {
    return fail("corrupt archive: the size claimed is more than the compressed data can hold");
  }

  const std::string_view b = bytes_;
  const std::size_t local = e.LocalHeaderOffset;
  // Each test guards the subtraction after it. The local header must lie wholly before the central
  // directory.
  if (local >= directoryOffset_ || directoryOffset_ - local < kLocalHeaderBytes ||
      Le32(b, local) != kLocalHeaderSignature) {
    return fail("corrupt archive: bad local header");
  }
  // The local header's own name and extra lengths are used here, because they can differ from the
  // directory's.
  const std::size_t start = local + kLocalHeaderBytes + Le16(b, local + 26) + Le16(b, local + 28);
  // The first test keeps the subtraction from wrapping. The data must end at or before the
  // directory.
  if (start > directoryOffset_ || directoryOffset_ - start < e.CompressedSize) {
    return fail("corrupt archive: the data runs past the end of the archive's data");
  }
  const std::string_view data = b.substr(start, e.CompressedSize);

  std::string content;
  if (e.Method == kMethodStored) {
    content.assign(data);
  } else {
    auto inflated = base::InflateRaw(data, e.UncompressedSize);
    if (!inflated) return base::Fail(base::Format("entry %s", e.Name), inflated.error());
    content = std::move(*inflated);
  }
  const auto crc = static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  if (crc != e.Crc32) return fail("checksum mismatch: the data is corrupt");
  return content;
}

base::Result<std::string> SafeRelativePath(std::string_view name) {
  const auto refuse = [name](std::string_view why) {
    return base::Fail(base::Format("entry name %s refused: %s", std::string(name), why));
  };
  if (name.empty()) return refuse("empty name");
  // A leading slash or backslash is refused here. A drive prefix such as "C:" is caught by the ':'
  // test below.
  if (name.front() == '/' || name.front() == '\\') return refuse("absolute path");
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == ':') return refuse("drive letters and stream names are not allowed");
    // Control characters and the characters Windows refuses in file names are rejected.
    if (u < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
      return refuse("character not allowed in a file name");
    }
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The `<=` lets a trailing separator yield one last empty part, which is skipped. Setting start
  // to size + 1 then ends the loop.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    // Empty parts come from doubled or trailing separators, and "." parts are dropped.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." cancels the part before it, so "a/../b" gives "b", while "a/../../b" climbs out and
      // is refused.
      if (parts.empty()) return refuse("it leaves the target folder");
      parts.pop_back();
      continue;
    }
    // Windows drops trailing dots and blanks, so "a." would name the same file as "a".
    if (part.back() == '.' || part.back() == ' ') return refuse("names ending in a dot or blank are not allowed");
    if (base::IsWindowsDeviceName(part)) return refuse("Windows device name");
    parts.push_back(part);
  }
  // Names such as "./" or "a/.." are refused here, since nothing is left of them.
  if (parts.empty()) return refuse("it names no file");
  std::string out;
  for (const std::string_view part : parts) {
    // Parts are joined with '/', so "a\\b//c" becomes "a/b/c".
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

}  // namespace brivel::zip
