// Bitmaps and icons from files and bytes, drawn at their scaled size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "brivel-tray/config/resources.h"
#include "brivel-tray/ui/common/gdi.h"
#include "brivel-tray/ui/common/win32.h"
#include "common/base/error.h"

namespace brivel::tray::ui {

[[nodiscard]] base::Result<UniqueBitmap> LoadImage(HINSTANCE instance, const std::filesystem::path& path);

// A bitmap from the resource folders, with its "@2x" twin when the folder
// it came from has one, drawn so that its white takes a system colour.
class Bitmap {
 public:
  [[nodiscard]] base::Result<void> Load(HINSTANCE instance, const Resources& resources, std::string_view fileName);
  // Draws at (x, y) in the size for `dpi`, the twin used from 144 DPI on.
  // A system colour index above 0 is selected as the brush that the white
  // of the bitmap is merged with.
  void Draw(HDC dc, int systemColourIndex, int x, int y, int dpi) const;
  // Size at 96 DPI, for layout.
  [[nodiscard]] int Width() const { return size_.bmWidth; }
  [[nodiscard]] int Height() const { return size_.bmHeight; }
  [[nodiscard]] bool Loaded() const { return static_cast<bool>(handle_); }

 private:
  UniqueBitmap handle_;
  UniqueBitmap twin_;
  BITMAP size_{};
  BITMAP twinSize_{};
};

// An icon from the first image of ICO data.
[[nodiscard]] base::Result<UniqueIcon> CreateIcon(std::span<const std::uint8_t> ico);

}  // namespace brivel::tray::ui
