// Fixtures shared by the window tests: a PNG writer for pictures of any
// size, a message pump, the shipped Resources folder of the build, and
// screenshots.
#pragma once

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "brivel-tray/config/resources.h"
#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/win32.h"

namespace brivel::tray::ui::testing {

// A plain 8-bit RGBA PNG of one colour.
inline std::string SolidPng(std::uint32_t width, std::uint32_t height, std::uint32_t rgba) {
  const auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
  };
  const auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    be32(out, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
  };
  std::string header;
  be32(header, width);
  be32(header, height);
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  std::string rows;
  for (std::uint32_t y = 0; y < height; ++y) {
    rows.push_back('\0');
    for (std::uint32_t x = 0; x < width; ++x) be32(rows, rgba);
  }
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packedSize, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
           static_cast<uLong>(rows.size()));
  packed.resize(packedSize);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

// Handles this thread's window messages until `done` says so or the time
// is up; false on time-out.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

// The shipped artwork and fonts as the install folder, `user` as the
// user's folder.
inline Resources ShippedResources(const std::filesystem::path& user = {}) {
  return Resources(user.empty() ? std::filesystem::temp_directory_path() / "brivel-no-user-resources" : user,
                   BRIVEL_TEST_RESOURCES_DIR);
}

// A high-contrast theme of the tests' own, so that the host's colours are
// never changed under other programs; every colour differs from each of
// our own palette's. Forced on while the object lives.
inline constexpr COLORREF kThemeWindow = RGB(0, 0, 0);
inline constexpr COLORREF kThemeText = RGB(255, 255, 255);
inline constexpr COLORREF kThemeLink = RGB(255, 255, 0);
inline constexpr COLORREF kThemeHighlight = RGB(0, 255, 255);
inline constexpr COLORREF kThemeHighlightText = RGB(0, 0, 1);
inline constexpr COLORREF kThemeGrey = RGB(0, 255, 0);
class ForcedHighContrast {
 public:
  ForcedHighContrast() {
    OverrideHighContrast(HighContrastOverride{.on = true, .systemColour = [](int index) {
                                                switch (index) {
                                                  case COLOR_WINDOW: return kThemeWindow;
                                                  case COLOR_WINDOWTEXT: return kThemeText;
                                                  case COLOR_HOTLIGHT: return kThemeLink;
                                                  case COLOR_HIGHLIGHT: return kThemeHighlight;
                                                  case COLOR_HIGHLIGHTTEXT: return kThemeHighlightText;
                                                  case COLOR_GRAYTEXT: return kThemeGrey;
                                                  default: return RGB(255, 0, 255);
                                                }
                                              }});
  }
  ~ForcedHighContrast() { OverrideHighContrast(std::nullopt); }
  ForcedHighContrast(const ForcedHighContrast&) = delete;
  ForcedHighContrast& operator=(const ForcedHighContrast&) = delete;
};

}  // namespace brivel::tray::ui::testing
