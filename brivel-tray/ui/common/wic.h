// PNG through the Windows imaging component: re-encoding an icon picture,
// and saving what a window shows (the window tests' screenshots).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "brivel-tray/ui/common/win32.h"
#include "common/base/error.h"

namespace brivel::tray::ui {

struct PngImage {
  std::string bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes a PNG and encodes it again as 32-bit colour with alpha, scaled
// down (keeping its proportions) when a side is longer than `maxSide`.
// COM must be usable on the calling thread.
[[nodiscard]] base::Result<PngImage> ReencodePng(std::span<const std::uint8_t> png, std::uint32_t maxSide);

// The client area of a window as it is on the screen now, as a PNG file.
[[nodiscard]] base::Result<void> SaveWindowPng(HWND window, const std::filesystem::path& file);

}  // namespace brivel::tray::ui
