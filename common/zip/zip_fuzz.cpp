// Reads an archive as the tray installation does: list it, check every
// name, read every entry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/zip/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = brivel::zip::Archive::FromBytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!archive) return 0;
  for (const auto& entry : archive->Entries()) {
    (void)brivel::zip::SafeRelativePath(entry.Name);
    (void)archive->Read(entry);
  }
  return 0;
}
