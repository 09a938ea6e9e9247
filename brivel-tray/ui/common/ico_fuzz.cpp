// Icon files as a configuration may name them, downloaded from anywhere:
// the header checks must keep every read inside the data, and an image they
// accept must survive being wrapped again.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <span>

#include "brivel-tray/ui/common/ico.h"
#include "common/base/fuzz_check.h"

using brivel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivel::tray::ui;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)LooksLikePng(bytes);
  auto header = ReadIcoHeader(bytes);
  if (!header) return 0;
  Check(header->Offset < size && std::uint64_t{header->Offset} + header->Size <= size, "the image lies inside");
  const auto image = bytes.subspan(header->Offset, header->Size);
  if (!LooksLikePng(image)) return 0;

  // A PNG image is shown from a one-image icon made around it.
  const std::uint32_t width = header->Width == 0 ? kMaxIcoSidePx : header->Width;
  const std::uint32_t height = header->Height == 0 ? kMaxIcoSidePx : header->Height;
  auto wrapped = IcoFromPng(image, width, height);
  Check(wrapped.has_value(), "an icon's own image can be wrapped");
  const std::span<const std::uint8_t> again(reinterpret_cast<const std::uint8_t*>(wrapped->data()), wrapped->size());
  auto reread = ReadIcoHeader(again);
  Check(reread.has_value() && reread->Width == header->Width && reread->Height == header->Height,
        "a wrapped image reads back");
  const auto inner = again.subspan(reread->Offset, reread->Size);
  Check(std::equal(inner.begin(), inner.end(), image.begin(), image.end()), "the image is kept as it is");
  return 0;
}
