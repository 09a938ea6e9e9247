// For the information windows' tests: what the clipboard holds, and how
// much of a window's client area is drawn in something darker than white.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brivel-tray/ui/common/gdi.h"
#include "brivel-tray/ui/common/win32.h"

namespace brivel::tray::ui::testing {

// The clipboard's Unicode text; empty when it has none.
inline std::wstring ClipboardText() {
  if (!OpenClipboard(nullptr)) return {};
  std::wstring text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT); data != nullptr) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data)); chars != nullptr) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// The pixels of `area` (client coordinates) darker than light grey, read
// from what the window shows now.
inline int DarkPixels(HWND window, const RECT& area) {
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  WindowDc source = GetWindowDc(window);
  MemoryDc memory(CreateCompatibleDC(source.get()));
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  UniqueBitmap picture(CreateDIBSection(source.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!source || !memory || !picture || bits == nullptr) return -1;
  {
    Selection selected = Select(memory.get(), picture.get());
    BitBlt(memory.get(), 0, 0, width, height, source.get(), area.left, area.top, SRCCOPY);
  }
  const auto* pixels = static_cast<const std::uint32_t*>(bits);
  int dark = 0;
  for (int i = 0; i < width * height; ++i) {
    const std::uint32_t p = pixels[i];
    if (((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80) ++dark;
  }
  return dark;
}

}  // namespace brivel::tray::ui::testing
