// Reading through a system call that fills a caller's buffer and, when the
// buffer is too small, fails with the buffer-overflow code and the size it
// needs (the adapter list and the network parameters answer this way).
// The size may grow again between two calls, as adapters come and go, so the
// reads are bounded.
#pragma once

#include <cstdint>
#include <vector>

namespace brivel::tray {

inline constexpr std::uint32_t kSizedReadSuccess = 0;         // NO_ERROR
inline constexpr std::uint32_t kSizedReadBufferOverflow = 111;  // ERROR_BUFFER_OVERFLOW
inline constexpr int kMaxSizedReadAttempts = 4;

struct SizedRead {
  // 64-bit words, so that records with pointers and 64-bit fields written
  // into it are aligned.
  std::vector<std::uint64_t> buffer{};
  std::uint32_t status = kSizedReadSuccess;  // the last call's
  int attempts = 0;
};

// `call(void* buffer, std::uint32_t* bytes)` gets the buffer and its size,
// returns the system's status code and, on an overflow, leaves the size it
// needs in `bytes`. Reads again with that size while it is larger than the
// buffer given, at most kMaxSizedReadAttempts times in all.
template <class Call>
[[nodiscard]] SizedRead ReadSized(std::uint32_t bytes, Call call) {
  SizedRead read;
  while (read.attempts < kMaxSizedReadAttempts) {
    read.buffer.assign((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
    const auto given = static_cast<std::uint32_t>(read.buffer.size() * sizeof(std::uint64_t));
    std::uint32_t asked = given;
    ++read.attempts;
    read.status = call(static_cast<void*>(read.buffer.data()), &asked);
    if (read.status != kSizedReadBufferOverflow || asked <= given) break;
    bytes = asked;
  }
  return read;
}

}  // namespace brivel::tray
