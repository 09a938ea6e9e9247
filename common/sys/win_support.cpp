/*
 * Turns Windows error codes into readable text, and the calling thread's last error into a
 * base::Error that carries the text both with and without the numeric code.
 */
#include "common/sys/win_support.h"

#include "common/base/format.h"
#include "common/base/utf.h"

namespace brivel::sys {

std::string SystemErrorText(std::uint32_t code, HMODULE messages) {
  wchar_t* text = nullptr;
  // When a module is given, its message table is searched instead of the system's.
  const DWORD source = messages ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      messages, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = length ? base::WideToUtf8Lossy(std::wstring_view(text, length)) : std::string();
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out.empty() ? base::Format("Windows error %d", code) : out;
}

base::Error LastError(std::string_view what) {
  // The code is read first, because FormatMessageW inside SystemErrorText may overwrite the last
  // error.
  const DWORD code = GetLastError();
  const std::string text = SystemErrorText(code);
  if (what.empty()) return base::Error(text, base::Format("%s (Windows error %d)", text, code));
  return base::Error(base::Format("%s: %s", what, text), base::Format("%s: %s (Windows error %d)", what, text, code));
}

}  // namespace brivel::sys
