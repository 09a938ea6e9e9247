// Owners and error texts for the Win32 calls made in this folder and by the
// modules that build on it. Windows only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/base/unique.h"

namespace brivel::sys {

// Kernel handles. Creating calls report failure with either null or
// INVALID_HANDLE_VALUE, depending on the call, so both count as empty.
struct HandleTraits {
  using Value = HANDLE;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
  bool Close(Value h) const { return CloseHandle(h) != 0; }
};
using UniqueHandle = base::Unique<HandleTraits>;

struct KeyTraits {
  using Value = HKEY;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value key) { return key == nullptr; }
  bool Close(Value key) const { return RegCloseKey(key) == ERROR_SUCCESS; }
};
using UniqueKey = base::Unique<KeyTraits>;

// Memory the system allocated for the caller to free with LocalFree.
struct LocalMemoryTraits {
  using Value = HLOCAL;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value p) { return p == nullptr; }
  bool Close(Value p) const { return LocalFree(p) == nullptr; }
};
using UniqueLocalMemory = base::Unique<LocalMemoryTraits>;

// The system's text for an error code, without the trailing line end;
// "Windows error N" when the system has none. Codes of a library with a
// message table of its own (WinHTTP's, for one) are looked up in `messages`.
[[nodiscard]] std::string SystemErrorText(std::uint32_t code, HMODULE messages = nullptr);

// "<what>: <system text>" for the calling thread's last error.
[[nodiscard]] base::Error LastError(std::string_view what);

}  // namespace brivel::sys
