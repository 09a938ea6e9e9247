// What the crypto module's sources share about libgcrypt: one-time set-up,
// error texts, and owners for its handles. Not for use outside this folder.
#pragma once

#include <gcrypt.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/base/error.h"

namespace brivel::crypto::detail {

// Sets libgcrypt up on first use, from whichever thread gets there first;
// every operation of this module calls it before touching the library.
// Aborts the process when the library is older than the one we were built
// against: no input can cause that, and nothing sensible can go on without it.
void EnsureInitialized();

// "what: libgcrypt's text for err".
[[nodiscard]] base::Error GcryError(std::string_view what, gcry_error_t err);

struct CipherCloser {
  void operator()(gcry_cipher_hd_t handle) const { gcry_cipher_close(handle); }
};
using Cipher = std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, CipherCloser>;

struct SexpCloser {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpCloser>;

struct MpiCloser {
  void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiCloser>;

// Opens a cipher handle and sets its key. libgcrypt wipes the key schedule
// when the handle is closed.
[[nodiscard]] base::Result<Cipher> OpenCipher(int algorithm, int mode, std::string_view key);

// An unsigned big-endian magnitude as an MPI.
[[nodiscard]] base::Result<Mpi> MpiFromBytes(std::string_view magnitude);
// An empty MPI to receive results.
[[nodiscard]] Mpi NewMpi();

}  // namespace brivel::crypto::detail
