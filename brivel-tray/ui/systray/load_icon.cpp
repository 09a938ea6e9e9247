/*
 * Turns an icon file into ICO bytes. The file is read with a 16 MiB cap. A PNG is re-encoded no
 * larger than kMaxIcoSidePx and wrapped as a one-image ICO; anything else must pass an ICO header
 * check and is returned as read. Every log line of one call carries the same transaction
 * identifier.
 */
#include "brivel-tray/network/transaction.h"
#include "brivel-tray/ui/common/ico.h"
#include "brivel-tray/ui/common/wic.h"
#include "brivel-tray/ui/systray/systray.h"
#include "common/base/file.h"
#include "common/sys/com.h"

namespace brivel::tray::ui {
namespace {

constexpr std::size_t kIconFileLimitBytes = 16 * 1024 * 1024;
constexpr std::uint16_t kIconImageType = 1;

std::span<const std::uint8_t> AsBytes(const std::string& data) {
  return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

// What the system needs of an ICO to show its first image.
base::Result<void> CheckIco(std::span<const std::uint8_t> data) {
  auto header = ReadIcoHeader(data);
  if (!header) return base::Fail(header.error());
  // Reserved must be zero, the type must equal kIconImageType, and there must be at least one
  // image; a file with a different type fails here.
  if (header->Reserved != 0 || header->ImageType != kIconImageType || header->ImageCount == 0) {
    return base::Fail("not an icon file");
  }
  return {};
}

}  // namespace

base::Result<std::string> loadIcon(const std::filesystem::path& file, const logger::Log& log) {
  // One identifier for the lines of one load.
  const std::string txid = GetTransactionID();
  auto data = base::ReadWholeFile(file, kIconFileLimitBytes);
  if (!data) {
    log.Error(txid, "LoadIcon", "read icon file failed with err : %+v", data.error());
    return base::Fail(data.error());
  }
  const auto bytes = AsBytes(*data);
  if (LooksLikePng(bytes)) {
    log.Info(txid, "decode png icon");
    // WIC decoding needs COM on this thread; the apartment lasts only for the PNG branch.
    sys::ComApartment com;
    auto png = ReencodePng(bytes, kMaxIcoSidePx);
    if (!png) {
      log.Error(txid, "LoadIcon", "decode png icon failed with err : %+v", png.error());
      return base::Fail(png.error());
    }
    auto ico = IcoFromPng(AsBytes(png->bytes), png->width, png->height);
    if (!ico) {
      log.Error(txid, "LoadIcon", "encode png icon failed with err : %+v", ico.error());
      return base::Fail(ico.error());
    }
    return ico;
  }
  log.Info(txid, "decode ico icon");
  if (auto checked = CheckIco(bytes); !checked) {
    log.Error(txid, "LoadIcon", "decode ico icon failed with err : %+v", checked.error());
    return base::Fail(checked.error());
  }
  // The ICO bytes are handed back exactly as read.
  return std::move(*data);
}

}  // namespace brivel::tray::ui
