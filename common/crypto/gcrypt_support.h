// What the crypto module's sources share about libgcrypt: one-time set-up,
// error texts, and owners for its handles. Not for use outside this folder.
#pragma once

#include <gcrypt.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/base/error.h"
#include "common/base/unique.h"

namespace brivel::crypto::detail {

// Sets libgcrypt up on first use, from whichever thread gets there first;
// every operation of this module calls it before touching the library.
// Aborts the process when the library is older than the one we were built
// against: no input can cause that, and nothing sensible can go on without it.
void EnsureInitialized();

// "what: libgcrypt's text for err".
[[nodiscard]] base::Error GcryError(std::string_view what, gcry_error_t err);

// libgcrypt's handles: a null one is empty, and releasing cannot fail.
template <class Handle, void (*kRelease)(Handle)>
struct GcryTraits {
  using Value = Handle;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value handle) { return handle == nullptr; }
  bool Close(Value handle) const {
    kRelease(handle);
    return true;
  }
};
using Cipher = base::Unique<GcryTraits<gcry_cipher_hd_t, gcry_cipher_close>>;
using Sexp = base::Unique<GcryTraits<gcry_sexp_t, gcry_sexp_release>>;
using Mpi = base::Unique<GcryTraits<gcry_mpi_t, gcry_mpi_release>>;

// Opens a cipher handle and sets its key. libgcrypt wipes the key schedule
// when the handle is closed.
[[nodiscard]] base::Result<Cipher> OpenCipher(int algorithm, int mode, std::string_view key);

// An unsigned big-endian magnitude as an MPI.
[[nodiscard]] base::Result<Mpi> MpiFromBytes(std::string_view magnitude);
// An empty MPI to receive results.
[[nodiscard]] Mpi NewMpi();

}  // namespace brivel::crypto::detail
