// For the tests of the ticket window and the information windows: what
// the clipboard holds, how much of a window is drawn darker than white, and
// screenshots.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "brivel-tray/ui/common/gdi.h"
#include "brivel-tray/ui/common/test_support.h"
#include "brivel-tray/ui/common/wic.h"
#include "brivel-tray/ui/common/win32.h"
#include "common/base/error.h"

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

// The colour a window shows at a point of its client area, once drawn.
inline COLORREF PixelAt(HWND window, int x, int y) {
  UpdateWindow(window);
  WindowDc dc = GetWindowDc(window);
  return GetPixel(dc.get(), x, y);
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

// A key as the keyboard gives it, to the window that has the keyboard:
// `window` itself or the child of it that has the focus.
inline void PressKey(HWND window, WPARAM key) {
  HWND focus = GetFocus();
  HWND target = focus != nullptr && IsChild(window, focus) ? focus : window;
  SendMessageW(target, WM_KEYDOWN, key, 1);
  SendMessageW(GetFocus() == target ? target : window, WM_KEYUP, key, 0xC0000001);
}

// Lets the window finish drawing, then saves what it shows as
// <BRIVEL_SCREENSHOT_DIR>/<name>.png. COM must be usable.
inline base::Result<void> SaveScreenshot(HWND window, const std::string& name) {
  UpdateWindow(window);
  PumpUntil([] { return false; }, std::chrono::milliseconds(300));
  const std::filesystem::path folder(BRIVEL_SCREENSHOT_DIR);
  std::filesystem::create_directories(folder);
  return SaveWindowPng(window, folder / (name + ".png"));
}

}  // namespace brivel::tray::ui::testing
