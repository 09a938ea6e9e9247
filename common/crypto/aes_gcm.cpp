/*
 * Seals and opens AES-256-GCM messages, laid out as nonce, ciphertext and tag, through libgcrypt.
 * Both directions go through OpenGcm, which checks the key length, opens the cipher, and feeds it
 * the nonce and the additional data before any payload bytes. The caller then marks its single
 * payload call as final, encrypts or decrypts, and writes or checks the tag.
 */
#include "common/crypto/aes_gcm.h"

#include "common/base/format.h"
#include "common/crypto/gcrypt_support.h"
#include "common/crypto/random.h"
#include "common/crypto/secret.h"

namespace brivel::crypto {
namespace {

// Callers pass a nonce of kAesGcmNonceBytes: Seal passes the bytes it just drew, and Open passes
// the start of a message already checked to be long enough.
base::Result<detail::Cipher> OpenGcm(std::string_view key, std::string_view nonce, std::string_view additionalData) {
  if (key.size() != kAesGcmKeyBytes) {
    return base::Fail(base::Format("AES-256-GCM key must be %d bytes, not %d", kAesGcmKeyBytes, key.size()));
  }
  auto cipher = detail::OpenCipher(GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, key);
  if (!cipher) return base::Fail(std::move(cipher.error()));
  if (gcry_error_t err = gcry_cipher_setiv(cipher->get(), nonce.data(), nonce.size()); err) {
    return base::Fail(detail::GcryError("setting the GCM nonce", err));
  }
  // Additional data must be given after the nonce and before any encrypt or decrypt call, since
  // GCM authenticates it ahead of the payload. Empty additional data is allowed.
  if (gcry_error_t err = gcry_cipher_authenticate(cipher->get(), additionalData.data(), additionalData.size()); err) {
    return base::Fail(detail::GcryError("adding GCM additional data", err));
  }
  return cipher;
}

}  // namespace

base::Result<std::string> SealAesGcm(std::string_view key, std::string_view plaintext,
                                     std::string_view additionalData) {
  // One buffer holds the whole result: a 5-byte plaintext gives 12 + 5 + 16 = 33 bytes. The nonce
  // is drawn straight into the first 12 bytes and then read back from there as the IV.
  std::string sealed(kAesGcmNonceBytes + plaintext.size() + kAesGcmTagBytes, '\0');
  RandomBytes(std::span<char>(sealed.data(), kAesGcmNonceBytes));
  auto cipher = OpenGcm(key, std::string_view(sealed.data(), kAesGcmNonceBytes), additionalData);
  if (!cipher) return base::Fail(std::move(cipher.error()));
  char* body = sealed.data() + kAesGcmNonceBytes;
  // gcry_cipher_final marks the next encrypt as the last one, which libgcrypt needs before it will
  // hand out a GCM tag after a single call.
  if (gcry_error_t err = gcry_cipher_final(cipher->get()); err) {
    return base::Fail(detail::GcryError("AES-256-GCM encryption", err));
  }
  // Plaintext is encrypted into the body slot, leaving the last 16 bytes free for the tag.
  if (gcry_error_t err = gcry_cipher_encrypt(cipher->get(), body, plaintext.size(), plaintext.data(), plaintext.size());
      err) {
    return base::Fail(detail::GcryError("AES-256-GCM encryption", err));
  }
  if (gcry_error_t err = gcry_cipher_gettag(cipher->get(), body + plaintext.size(), kAesGcmTagBytes); err) {
    return base::Fail(detail::GcryError("AES-256-GCM tag", err));
  }
  return sealed;
}

base::Result<std::string> OpenAesGcm(std::string_view key, std::string_view sealed, std::string_view additionalData) {
  if (sealed.size() < kAesGcmNonceBytes + kAesGcmTagBytes) {
    return base::Fail(base::Format("AES-256-GCM message of %d bytes is shorter than its nonce and tag", sealed.size()));
  }
  auto cipher = OpenGcm(key, sealed.substr(0, kAesGcmNonceBytes), additionalData);
  if (!cipher) return base::Fail(std::move(cipher.error()));
  // For a 33-byte message the body is bytes 12 to 16 and the tag is the last 16 bytes.
  const std::string_view body = sealed.substr(kAesGcmNonceBytes, sealed.size() - kAesGcmNonceBytes - kAesGcmTagBytes);
  const std::string_view tag = sealed.substr(sealed.size() - kAesGcmTagBytes);
  SecretBytes plain(body.size());
  if (gcry_error_t err = gcry_cipher_final(cipher->get()); err) {
    return base::Fail(detail::GcryError("AES-256-GCM decryption", err));
  }
  if (gcry_error_t err = gcry_cipher_decrypt(cipher->get(), plain.data(), plain.size(), body.data(), body.size());
      err) {
    return base::Fail(detail::GcryError("AES-256-GCM decryption", err));
  }
  // The plaintext is decrypted before this check but returned only once the tag matches. The
  // failure message carries no libgcrypt detail.
  if (gcry_error_t err = gcry_cipher_checktag(cipher->get(), tag.data(), tag.size()); err) {
    return base::Fail("AES-256-GCM message failed authentication");
  }
  return std::string(plain.View());
}

}  // namespace brivel::crypto
