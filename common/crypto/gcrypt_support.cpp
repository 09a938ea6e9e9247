#include "common/crypto/gcrypt_support.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace brivel::crypto::detail {

void EnsureInitialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gcry_check_version(GCRYPT_VERSION)) {
      std::fprintf(stderr, "libgcrypt %s is older than %s, which this program needs\n", gcry_check_version(nullptr),
                   GCRYPT_VERSION);
      std::abort();
    }
    // Locked secure memory needs privileges the service may not have and
    // that Wine does not emulate; without it libgcrypt prints warnings and
    // fails large secure allocations. We wipe our own secret buffers instead.
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

base::Error GcryError(std::string_view what, gcry_error_t err) {
  std::string text(what);
  text += ": ";
  text += gcry_strerror(err);
  return base::Error(std::move(text));
}

base::Result<Cipher> OpenCipher(int algorithm, int mode, std::string_view key) {
  EnsureInitialized();
  gcry_cipher_hd_t raw = nullptr;
  if (gcry_error_t err = gcry_cipher_open(&raw, algorithm, mode, GCRY_CIPHER_SECURE); err) {
    return base::Fail(GcryError("opening the cipher", err));
  }
  Cipher cipher(raw);
  if (gcry_error_t err = gcry_cipher_setkey(cipher.get(), key.data(), key.size()); err) {
    return base::Fail(GcryError("setting the cipher key", err));
  }
  return cipher;
}

base::Result<Mpi> MpiFromBytes(std::string_view magnitude) {
  EnsureInitialized();
  gcry_mpi_t raw = nullptr;
  if (gcry_error_t err = gcry_mpi_scan(&raw, GCRYMPI_FMT_USG, magnitude.data(), magnitude.size(), nullptr); err) {
    return base::Fail(GcryError("reading a number", err));
  }
  return Mpi(raw);
}

Mpi NewMpi() {
  EnsureInitialized();
  return Mpi(gcry_mpi_new(0));
}

}  // namespace brivel::crypto::detail
