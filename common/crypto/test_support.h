// Fixtures for tests of the crypto module and of its users: RSA keys
// generated with libgcrypt at test time, their DER forms, legacy-encrypted
// PEM text, and (natively) a way to run the openssl command on files in a
// temporary folder, which is how the tests compare our results with an
// implementation that is not ours.
#pragma once

#include <gcrypt.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "common/base/base64.h"
#include "common/base/test_support.h"
#include "common/crypto/gcrypt_support.h"
#include "common/crypto/random.h"
#include "common/crypto/rsa.h"

namespace brivel::crypto::testing {

using base::testing::ReadFile;
using base::testing::TempDir;
using base::testing::WriteFile;

// DER building blocks, enough for RSA keys.
inline std::string Tlv(unsigned char tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  const std::size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string length;
    for (std::size_t rest = n; rest > 0; rest >>= 8) length.insert(length.begin(), static_cast<char>(rest & 0xff));
    out += static_cast<char>(0x80 | length.size());
    out += length;
  }
  out += content;
  return out;
}

// A non-negative INTEGER from a big-endian magnitude.
inline std::string DerInteger(std::string_view magnitude) {
  while (!magnitude.empty() && magnitude[0] == '\0') magnitude.remove_prefix(1);
  std::string content(magnitude);
  if (content.empty() || (static_cast<unsigned char>(content[0]) & 0x80)) content.insert(content.begin(), '\0');
  return Tlv(0x02, content);
}

// The eight numbers of a two-prime RSA key, big-endian magnitudes.
struct RsaNumbers {
  std::string n, e, d, p, q, dp, dq, qinv;
};

inline std::string Pkcs1Der(const RsaNumbers& k) {
  return Tlv(0x30, DerInteger("") + DerInteger(k.n) + DerInteger(k.e) + DerInteger(k.d) + DerInteger(k.p) +
                       DerInteger(k.q) + DerInteger(k.dp) + DerInteger(k.dq) + DerInteger(k.qinv));
}

// PrivateKeyInfo around a PKCS #1 key, with any algorithm identifier.
inline std::string Pkcs8Der(std::string_view pkcs1,
                            std::string_view algorithm = Tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01") +
                                                         Tlv(0x05, "")) {
  return Tlv(0x30, DerInteger("") + Tlv(0x30, algorithm) + Tlv(0x04, pkcs1));
}

inline std::string MpiBytes(gcry_mpi_t mpi) {
  std::size_t length = 0;
  gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &length, mpi);
  std::string out(length, '\0');
  gcry_mpi_print(GCRYMPI_FMT_USG, reinterpret_cast<unsigned char*>(out.data()), length, nullptr, mpi);
  return out;
}

// A new key from libgcrypt. It keeps p < q and u = p^-1 mod q; PKCS #1 wants
// the coefficient q^-1 mod p, so its primes are libgcrypt's swapped.
inline RsaNumbers GenerateRsaKey(unsigned bits) {
  detail::EnsureInitialized();
  gcry_sexp_t params = nullptr;
  gcry_sexp_build(&params, nullptr, "(genkey(rsa(nbits %u)))", bits);
  gcry_sexp_t key = nullptr;
  if (gcry_pk_genkey(&key, params)) std::abort();
  gcry_sexp_release(params);
  gcry_mpi_t n = nullptr, e = nullptr, d = nullptr, p = nullptr, q = nullptr, u = nullptr;
  if (gcry_sexp_extract_param(key, "private-key", "nedpqu", &n, &e, &d, &p, &q, &u, nullptr)) std::abort();
  gcry_sexp_release(key);
  gcry_mpi_t dp = gcry_mpi_new(0), dq = gcry_mpi_new(0), less = gcry_mpi_new(0);
  gcry_mpi_sub_ui(less, q, 1);
  gcry_mpi_mod(dp, d, less);
  gcry_mpi_sub_ui(less, p, 1);
  gcry_mpi_mod(dq, d, less);
  RsaNumbers out{MpiBytes(n), MpiBytes(e),  MpiBytes(d),  MpiBytes(q),
                 MpiBytes(p), MpiBytes(dp), MpiBytes(dq), MpiBytes(u)};
  for (gcry_mpi_t m : {n, e, d, p, q, u, dp, dq, less}) gcry_mpi_release(m);
  return out;
}

// One key per test program: generating keys is slow under sanitizers and Wine.
inline const RsaNumbers& SharedRsaKey() {
  static const RsaNumbers key = GenerateRsaKey(2048);
  return key;
}

// RSA-OAEP with SHA-512 decrypted by libgcrypt, to check results in builds
// where the openssl command is not at hand. Empty on failure.
inline std::string DecryptOaepSha512(const RsaNumbers& k, std::string_view ciphertext) {
  gcry_sexp_t key = nullptr;
  // libgcrypt's own prime order: p < q, u = p^-1 mod q.
  if (gcry_sexp_build(&key, nullptr, "(private-key(rsa(n%b)(e%b)(d%b)(p%b)(q%b)(u%b)))", int(k.n.size()), k.n.data(),
                      int(k.e.size()), k.e.data(), int(k.d.size()), k.d.data(), int(k.q.size()), k.q.data(),
                      int(k.p.size()), k.p.data(), int(k.qinv.size()), k.qinv.data())) {
    return {};
  }
  gcry_sexp_t data = nullptr;
  gcry_sexp_build(&data, nullptr, "(enc-val(flags oaep)(hash-algo sha512)(rsa(a%b)))", int(ciphertext.size()),
                  ciphertext.data());
  gcry_sexp_t plain = nullptr;
  std::string out;
  if (!gcry_pk_decrypt(&plain, data, key)) {
    std::size_t length = 0;
    const char* bytes = gcry_sexp_nth_data(plain, 1, &length);
    if (bytes) out.assign(bytes, length);
  }
  gcry_sexp_release(plain);
  gcry_sexp_release(data);
  gcry_sexp_release(key);
  return out;
}

// Legacy-encrypted PEM with AES-256-CBC, built the way OpenSSL's traditional
// key files are, from data that is already a whole number of blocks (so
// that tests can give it any padding, right or wrong). Natively, a test
// checks that openssl reads what this writes.
inline std::string LegacyPemUnpadded(std::string_view type, std::string data, std::string_view passphrase) {
  detail::EnsureInitialized();
  const std::string iv = RandomBytes(16);
  // Key: MD5(passphrase || salt) || MD5(that || passphrase || salt).
  std::string key;
  std::string digest;
  while (key.size() < 32) {
    const std::string input = digest + std::string(passphrase) + iv.substr(0, 8);
    digest.assign(16, '\0');
    gcry_md_hash_buffer(GCRY_MD_MD5, digest.data(), input.data(), input.size());
    key += digest;
  }
  gcry_cipher_hd_t cipher = nullptr;
  gcry_cipher_open(&cipher, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CBC, 0);
  gcry_cipher_setkey(cipher, key.data(), 32);
  gcry_cipher_setiv(cipher, iv.data(), iv.size());
  gcry_cipher_encrypt(cipher, data.data(), data.size(), nullptr, 0);
  gcry_cipher_close(cipher);

  std::string hexIv;
  for (char c : iv) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    hexIv += kDigits[static_cast<unsigned char>(c) >> 4];
    hexIv += kDigits[static_cast<unsigned char>(c) & 0xf];
  }
  std::string pem =
      "-----BEGIN " + std::string(type) + "-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CBC," + hexIv + "\n\n";
  const std::string body = base::Base64Encode(data);
  for (std::size_t i = 0; i < body.size(); i += 64) pem += body.substr(i, 64) + "\n";
  pem += "-----END " + std::string(type) + "-----\n";
  return pem;
}

// The same with PKCS #7 padding added.
inline std::string LegacyPem(std::string_view type, std::string_view der, std::string_view passphrase) {
  std::string data(der);
  const std::size_t pad = 16 - data.size() % 16;
  data.append(pad, static_cast<char>(pad));
  return LegacyPemUnpadded(type, std::move(data), passphrase);
}

#ifndef _WIN32
// Runs a shell command; its standard output, and whether it exited with 0.
struct CommandResult {
  bool ok = false;
  std::string output;
};
inline CommandResult Run(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  result.ok = pclose(pipe) == 0;
  return result;
}
inline bool HaveOpenssl() { return Run("openssl version").ok; }
#endif

}  // namespace brivel::crypto::testing
