#include <windows.h>

#include <vector>

#include "common/base/utf.h"
#include "common/logger/platform.h"

namespace brivel::logger::platform {
namespace {

// Long paths are allowed, so the module name may outgrow MAX_PATH; the
// buffer doubles until it fits, up to the longest path Windows accepts.
constexpr DWORD kInitialPathChars = MAX_PATH;
constexpr DWORD kMaxPathChars = 32768;

}  // namespace

std::string ExecutablePath() {
  std::vector<wchar_t> buffer(kInitialPathChars);
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (n == 0) return {};
    if (n < size) return base::WideToUtf8Lossy(std::wstring_view(buffer.data(), n));
    if (size >= kMaxPathChars) return {};
    buffer.resize(size * 2);
  }
}

std::optional<std::string> HostName() {
  // The same name the network sees, without the domain suffix.
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::vector<wchar_t> buffer(size);
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer.data(), &size) || size == 0) return std::nullopt;
  return base::WideToUtf8Lossy(std::wstring_view(buffer.data(), size));
}

}  // namespace brivel::logger::platform
