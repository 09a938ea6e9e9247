/*
 * Fills buffers from the operating system's cryptographic source, BCryptGenRandom on Windows and
 * getrandom elsewhere, looping until every byte is written. It also builds version 4 UUIDs from 16
 * such bytes. Any failure of the source ends the process through RandomSourceFailed instead of
 * returning.
 */
#include "common/base/uuid.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
// windows.h must come first.
#include <bcrypt.h>
#else
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#endif

namespace brivel::base {
namespace {

[[noreturn]] void RandomSourceFailed(const char* why) {
  std::fprintf(stderr, "fatal: the system's random source failed: %s\n", why);
  std::fflush(stderr);
  // The flush comes before abort so the line reaches stderr even if abort skips normal stream
  // cleanup.
  std::abort();
}

}  // namespace

void RandomBytes(std::span<std::uint8_t> out) {
  std::uint8_t* p = out.data();
  size_t left = out.size();
  while (left > 0) {
#ifdef _WIN32
    // BCryptGenRandom counts in ULONG: feed large buffers in pieces.
    const ULONG chunk = left > 0x40000000 ? 0x40000000 : static_cast<ULONG>(left);
    const NTSTATUS status = BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      char why[32];
      std::snprintf(why, sizeof why, "NTSTATUS 0x%08lx", static_cast<unsigned long>(status));
      RandomSourceFailed(why);
    }
    const size_t got = chunk;
#else
    // getrandom hands out at most 32 MiB per call and may be interrupted.
    const ssize_t n = getrandom(p, left, 0);
    if (n < 0) {
      // A call that failed with EINTR wrote nothing, so it is simply retried for the same bytes.
      if (errno == EINTR) continue;
      RandomSourceFailed(std::strerror(errno));
    }
    const size_t got = static_cast<size_t>(n);
#endif
    p += got;
    left -= got;
  }
}

std::string NewUuid() {
  std::array<std::uint8_t, 16> b;
  RandomBytes(b);
  // Byte 6 keeps its low nibble and gets 4 as its high nibble, so text character 14 is always '4'.
  // Byte 8 keeps its low six bits with top bits 10, so its first hex digit is 8, 9, a or b.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10xx
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hex digits, 36
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

}  // namespace brivel::base
