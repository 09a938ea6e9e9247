#include <windows.h>


#include "common/base/format.h"
#include "common/base/utf.h"
#include "common/sys/registry.h"
#include "common/sys/win_support.h"

namespace brivel::sys {
namespace {

// Values longer than this are not settings we read.
constexpr DWORD kMaxValueBytes = 64 * 1024;

}  // namespace

// The UTF-8 names are widened, the key is opened for querying only, and the value is read twice:
// first to learn its size, then into a buffer of that size. Trailing zeros are trimmed before the
// text goes back to UTF-8.
base::Result<std::string> ReadMachineString(std::string_view subkey, std::string_view value) {
  const std::string where = base::Format("HKLM\\%s\\%s", std::string(subkey), std::string(value));
  auto wideKey = base::Utf8ToWide(subkey);
  auto wideValue = base::Utf8ToWide(value);
  if (!wideKey || !wideValue) return base::Fail(base::Format("reading %s: the name is not valid text", where));
  HKEY raw = nullptr;
  // KEY_WOW64_64KEY picks the 64-bit view even in a 32-bit program.
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideKey->c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &raw);
  if (status != ERROR_SUCCESS) {
    return base::Fail(base::Format("opening HKLM\\%s: %s", std::string(subkey),
                                   SystemErrorText(static_cast<std::uint32_t>(status))));
  }
  const UniqueKey key(raw);
  DWORD bytes = 0;
  status = RegGetValueW(key.get(), nullptr, wideValue->c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
  // With no data buffer the call only reports the size in bytes.
  if (status == ERROR_SUCCESS && bytes > kMaxValueBytes) {
    return base::Fail(base::Format("reading %s: the value is too long", where));
  }
  // One unit more than the reported size: for 10 bytes, 6 wide units.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  if (status == ERROR_SUCCESS) {
    status = RegGetValueW(key.get(), nullptr, wideValue->c_str(), RRF_RT_REG_SZ, nullptr, text.data(), &bytes);
  }
  if (status != ERROR_SUCCESS) {
    return base::Fail(base::Format("reading %s: %s", where, SystemErrorText(static_cast<std::uint32_t>(status))));
  }
  // The size counts the terminating zero that RegGetValueW guarantees.
  std::size_t count = bytes / sizeof(wchar_t);
  while (count > 0 && text[count - 1] == L'\0') --count;
  // Trailing zeros are trimmed: for 12 bytes holding "abcd" and two zeros, count goes from 6 to 4.
  return base::WideToUtf8Lossy(std::wstring_view(text.data(), count));
}

}  // namespace brivel::sys
