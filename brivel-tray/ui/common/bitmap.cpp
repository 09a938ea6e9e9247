#include "brivel-tray/ui/common/bitmap.h"

#include "brivel-tray/ui/common/ico.h"
#include "brivel-tray/ui/common/layout.h"
#include "common/base/file.h"
#include "common/sys/win_support.h"

namespace brivel::tray::ui {
namespace {

constexpr DWORD kIconVersion = 0x00030000;
constexpr int kTwinFromDpi = 144;

}  // namespace

base::Result<UniqueBitmap> LoadImage(HINSTANCE instance, const std::filesystem::path& path) {
  HANDLE image = LoadImageW(instance, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
  if (image == nullptr) return base::Fail(sys::LastError("LoadImage " + base::PathToUtf8(path)));
  return UniqueBitmap(static_cast<HBITMAP>(image));
}

base::Result<void> Bitmap::Load(HINSTANCE instance, const Resources& resources, std::string_view fileName) {
  auto path = resources.FindResourceFile(fileName);
  if (!path) return base::Fail(std::string(fileName), path.error());
  auto loaded = LoadImage(instance, *path);
  if (!loaded) return base::Fail(loaded.error());
  BITMAP size{};
  if (GetObjectW(loaded->get(), sizeof(size), &size) == 0) return base::Fail(sys::LastError("GetObject"));
  // The old bitmap goes only once the new one is whole.
  handle_ = std::move(*loaded);
  size_ = size;
  twin_.reset();
  // The twin is optional: without it the bitmap is stretched. It comes
  // only from the folder the bitmap came from: a picture downloaded into
  // the user's folder must not be drawn as the shipped twin of its name.
  std::filesystem::path twinPath = *path;
  twinPath.replace_filename(twinPath.stem().native() + L"@2x" + twinPath.extension().native());
  std::error_code ec;
  if (std::filesystem::exists(twinPath, ec)) {
    if (auto twin = LoadImage(instance, twinPath); twin && GetObjectW(twin->get(), sizeof(twinSize_), &twinSize_)) {
      twin_ = std::move(*twin);
    }
  }
  return {};
}

void Bitmap::Draw(HDC dc, int systemColourIndex, int x, int y, int dpi) const {
  if (!handle_) return;
  if (systemColourIndex > 0) SelectObject(dc, GetSysColorBrush(systemColourIndex));
  MemoryDc memory(CreateCompatibleDC(dc));
  if (!memory) return;
  const bool useTwin = dpi >= kTwinFromDpi && twin_;
  const BITMAP& source = useTwin ? twinSize_ : size_;
  Selection selected = Select(memory.get(), useTwin ? twin_.get() : handle_.get());
  if (!selected) return;
  const int width = Scale(size_.bmWidth, dpi);
  const int height = Scale(size_.bmHeight, dpi);
  if (width == source.bmWidth && height == source.bmHeight) {
    BitBlt(dc, x, y, width, height, memory.get(), 0, 0, MERGECOPY);
    return;
  }
  const int previousMode = SetStretchBltMode(dc, HALFTONE);
  SetBrushOrgEx(dc, 0, 0, nullptr);
  StretchBlt(dc, x, y, width, height, memory.get(), 0, 0, source.bmWidth, source.bmHeight, MERGECOPY);
  SetStretchBltMode(dc, previousMode);
}

base::Result<UniqueIcon> CreateIcon(std::span<const std::uint8_t> ico) {
  auto header = ReadIcoHeader(ico);
  if (!header) return base::Fail(header.error());
  // The system reads the image only; the cast is its signature's.
  auto* image = const_cast<PBYTE>(ico.data() + header->Offset);
  HICON icon = CreateIconFromResourceEx(image, header->Size, TRUE, kIconVersion, 0, 0, LR_DEFAULTSIZE);
  if (icon == nullptr) return base::Fail(sys::LastError("CreateIconFromResourceEx"));
  return UniqueIcon(icon);
}

}  // namespace brivel::tray::ui
