/*
 * Reads the header and first directory entry of ICO data, recognizes PNG data by its signature,
 * and writes a one-image ICO around PNG bytes. Read16 and Read32 assemble little-endian values,
 * and Put16 and Put32 append them in the same order. Because of this, IcoFromPng's output reads
 * back through ReadIcoHeader with the image at offset kIcoHeaderBytes. ReadIcoHeader checks the
 * length before any read and the image's bounds after.
 */
#include "brivel-tray/ui/common/ico.h"

#include <algorithm>
#include <array>

#include "common/base/format.h"

namespace brivel::tray::ui {
namespace {

// Compared against the start of the data by LooksLikePng.
constexpr std::array<std::uint8_t, 8> kPngSignature{137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::uint16_t kIconImageType = 1;

// The caller must keep every index read inside the span; ReadIcoHeader ensures this by checking
// the length before reading at offsets below kIcoHeaderBytes.
std::uint16_t Read16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
std::uint32_t Read32(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
         (static_cast<std::uint32_t>(d[at + 2]) << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}
void Put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first: 22 is written as the hex bytes 16 00 00 00.
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

base::Result<IcoHeader> ReadIcoHeader(std::span<const std::uint8_t> data) {
  if (data.size() < kIcoHeaderBytes) {
    return base::Fail(base::Format("icon data too short: %d bytes, the header needs %d", data.size(),
                                   kIcoHeaderBytes));
  }
  IcoHeader h;
  h.Reserved = Read16(data, 0);
  h.ImageType = Read16(data, 2);
  h.ImageCount = Read16(data, 4);
  // Sides are single bytes, where 0 stands for 256.
  h.Width = data[6];
  h.Height = data[7];
  h.Colors = data[8];
  h.Reserved2 = data[9];
  h.ColorPlanes = Read16(data, 10);
  h.BitsPerPixel = Read16(data, 12);
  h.Size = Read32(data, 14);
  h.Offset = Read32(data, 18);
  // Compared in 64 bits: offset plus size may pass 2^32.
  if (h.Offset >= data.size() || std::uint64_t{h.Offset} + h.Size > data.size()) {
    // An offset equal to the data's size is refused by the first test even when the size is zero.
    return base::Fail(base::Format("icon image of %d bytes at offset %d lies outside the %d bytes of data",
                                   h.Size, h.Offset, data.size()));
  }
  return h;
}

bool LooksLikePng(std::span<const std::uint8_t> data) {
  // Strictly more: eight bytes that are only the signature do not count.
  return data.size() > kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin());
}

base::Result<std::string> IcoFromPng(std::span<const std::uint8_t> png, std::uint32_t width, std::uint32_t height) {
  // 256 is allowed and is stored as 0 below; zero sides are refused because 0 would read back as
  // 256.
  if (width == 0 || height == 0 || width > kMaxIcoSidePx || height > kMaxIcoSidePx) {
    return base::Fail(base::Format("an icon image of %dx%d pixels cannot be stored", width, height));
  }
  std::string out;
  out.reserve(kIcoHeaderBytes + png.size());
  Put16(out, 0);
  Put16(out, kIconImageType);
  Put16(out, 1);
  out.push_back(static_cast<char>(width & 0xFF));  // 256 is written as 0
  out.push_back(static_cast<char>(height & 0xFF));
  out.push_back(0);  // no palette
  out.push_back(0);
  Put16(out, 1);   // planes
  Put16(out, 32);  // bits per pixel
  Put32(out, static_cast<std::uint32_t>(png.size()));
  // The image follows the single directory entry directly, so its offset is the header's own size.
  Put32(out, static_cast<std::uint32_t>(kIcoHeaderBytes));
  out.append(reinterpret_cast<const char*>(png.data()), png.size());
  return out;
}

}  // namespace brivel::tray::ui
