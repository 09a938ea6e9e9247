// Owners and error texts for the Win32 calls made in this folder and by the
// modules that build on it. Windows only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/error.h"

namespace brivel::sys {

// Owns a kernel handle; non-copyable, movable. Creating calls report failure
// with either null or INVALID_HANDLE_VALUE, so both count as empty.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  [[nodiscard]] HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // Closes the handle now and says whether the system agreed.
  [[nodiscard]] bool Close() { return h_ == nullptr || CloseHandle(std::exchange(h_, nullptr)) != 0; }
  void reset() { (void)Close(); }

 private:
  HANDLE h_ = nullptr;
};

// The system's text for an error code, without the trailing line end;
// "Windows error N" when the system has none. Codes of a library with a
// message table of its own (WinHTTP's, for one) are looked up in `messages`.
[[nodiscard]] std::string SystemErrorText(std::uint32_t code, HMODULE messages = nullptr);

// "<what>: <system text>" for the calling thread's last error.
[[nodiscard]] base::Error LastError(std::string_view what);

}  // namespace brivel::sys
