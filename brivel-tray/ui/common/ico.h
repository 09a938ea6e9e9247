// The ICO container, as far as the tray uses it: the header and first
// directory entry of a file (only the first image is ever shown), and a
// one-image ICO around PNG data, which every Windows since Vista reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/base/error.h"

namespace brivel::tray::ui {

inline constexpr std::size_t kIcoHeaderBytes = 22;  // header (6) and one directory entry (16)
inline constexpr std::uint32_t kMaxIcoSidePx = 256;

// The header and first entry, little-endian, packed.
struct IcoHeader {
  std::uint16_t Reserved = 0;
  std::uint16_t ImageType = 0;
  std::uint16_t ImageCount = 0;
  std::uint8_t Width = 0;
  std::uint8_t Height = 0;
  std::uint8_t Colors = 0;
  std::uint8_t Reserved2 = 0;
  std::uint16_t ColorPlanes = 0;
  std::uint16_t BitsPerPixel = 0;
  std::uint32_t Size = 0;    // bytes of the first image
  std::uint32_t Offset = 0;  // where the first image starts
};

// Fails on a short header and on a first image that does not lie wholly
// inside the data (its offset or its end past the data's end).
[[nodiscard]] base::Result<IcoHeader> ReadIcoHeader(std::span<const std::uint8_t> data);

// More than the eight bytes of the PNG signature, beginning with it.
[[nodiscard]] bool LooksLikePng(std::span<const std::uint8_t> data);

// A one-image ICO holding `png` as it is; sides of 256 are written as 0, as
// the format says. Sides above 256 are refused: scale first.
[[nodiscard]] base::Result<std::string> IcoFromPng(std::span<const std::uint8_t> png, std::uint32_t width,
                                                   std::uint32_t height);

}  // namespace brivel::tray::ui
