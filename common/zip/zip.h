// A reader for zip archives: the tray application ships as one, and the
// plugin service unpacks it into the tray's install folder.
//
// The archive comes from outside the program, so nothing in it is trusted:
// every offset and size in the directory is checked against the archive's
// own length before it is used, an entry is inflated only into the size the
// directory promises (and no further), and the CRC of what comes out must
// match. Stored and deflated entries are read; zip64, encryption, other
// compression methods and archives split over several disks are refused with
// an error that says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/base/format.h"

namespace brivel::zip {

// The whole archive is read into memory: our archives are a few megabytes,
// and a file past this size is not one of ours.
inline constexpr std::size_t kMaxArchiveBytes = std::size_t{256} << 20;
// No single entry may inflate past this, whatever its header says.
inline constexpr std::uint32_t kMaxEntryBytes = std::uint32_t{128} << 20;
// Deflate cannot compress better than about 1032 to 1; an entry that claims
// more is lying about its size.
inline constexpr std::uint64_t kMaxDeflateRatio = 1032;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

// Permission bits given to entries made by tools that record none (archives
// made on Windows).
inline constexpr std::uint32_t kDefaultFileMode = 0644;
inline constexpr std::uint32_t kDefaultDirMode = 0755;

// One entry of the central directory.
struct Entry {
  std::string Name;  // as stored: '/' separated, possibly with a trailing '/' for folders
  std::uint16_t Method = kMethodStored;
  std::uint16_t Flags = 0;
  std::uint32_t Crc32 = 0;
  std::uint32_t CompressedSize = 0;
  std::uint32_t UncompressedSize = 0;
  std::uint32_t Mode = kDefaultFileMode;  // permission bits only (0777)
  bool IsDir = false;
  std::uint32_t LocalHeaderOffset = 0;
};

void Describe(base::Describer& d, const Entry& entry);

class Archive {
 public:
  // Reads the whole file and checks its central directory.
  [[nodiscard]] static base::Result<Archive> Open(const std::filesystem::path& path);
  [[nodiscard]] static base::Result<Archive> FromBytes(std::string bytes);

  // In the order of the central directory.
  [[nodiscard]] const std::vector<Entry>& Entries() const { return entries_; }
  // The first entry whose name is exactly `name`; null when there is none.
  [[nodiscard]] const Entry* Find(std::string_view name) const;
  // The entry's content, its size and CRC checked. Folders read as empty.
  [[nodiscard]] base::Result<std::string> Read(const Entry& entry) const;

 private:
  Archive(std::string bytes, std::vector<Entry> entries, std::size_t directoryOffset)
      : bytes_(std::move(bytes)), entries_(std::move(entries)), directoryOffset_(directoryOffset) {}

  std::string bytes_;
  std::vector<Entry> entries_;
  std::size_t directoryOffset_ = 0;  // entry data must end before this
};

// Where an entry may be written, as a path relative to the folder it is
// unpacked into: '/' separated, with "." and ".." resolved. Names that would
// end up anywhere else are errors: an absolute path, a drive letter or any
// other colon (also a Windows stream name), a ".." that climbs above the
// folder, a Windows device name (CON, NUL, COM1, LPT1, ... with or without an
// extension), a component that Windows would silently change (trailing dot
// or blank) or characters that Windows does not allow in file names.
[[nodiscard]] base::Result<std::string> SafeRelativePath(std::string_view name);

}  // namespace brivel::zip
