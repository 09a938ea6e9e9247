/*
 * Reads RSA private keys from DER and encrypts with RSA-OAEP over SHA-512. ParsePkcs8RsaPrivateKey
 * unwraps the PKCS #8 container, checks that it names rsaEncryption, and passes the inner octets
 * to ParsePkcs1RsaPrivateKey. That parser reads the two-prime structure, bounds the modulus and
 * exponent, and checks with libgcrypt numbers that the key's parts fit together. EncryptOaepSha512
 * turns a public key and message into libgcrypt S-expressions, encrypts, and writes the result as
 * a big-endian string exactly as long as the modulus. Every libgcrypt handle is held by an owner
 * from gcrypt_support.
 */
#include "common/crypto/rsa.h"

#include <bit>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "common/base/format.h"
#include "common/crypto/der.h"
#include "common/crypto/gcrypt_support.h"

namespace brivel::crypto {
namespace {

// 1.2.840.113549.1.1.1, the rsaEncryption algorithm, as DER content bytes.
constexpr std::string_view kRsaEncryptionOid = "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01";
// Version 0 is a two-prime key; version 1 means further primes, which are refused with their own
// message.
constexpr int kTwoPrimeVersion = 0;
constexpr int kMultiPrimeVersion = 1;
// Larger public exponents are legal but unheard of, and each bit costs time.
constexpr std::size_t kMaxPublicExponentBytes = 4;
// SHA-512's output size, used as the length of the fixed OAEP seed.
constexpr std::size_t kSha512Bytes = 64;

// "1.2.840.10045.2.1" for the error that names a key algorithm we do not read.
std::string OidText(std::string_view content) {
  // Each arc is base 128, seven bits per byte, and a set high bit means more bytes follow, so 0x81
  // 0x00 gives 128.
  std::vector<std::uint64_t> arcs;
  std::uint64_t value = 0;
  for (char c : content) {
    const auto byte = static_cast<std::uint8_t>(c);
    // Refuses before the shift could push high bits of the arc out of 64 bits.
    if (value > (UINT64_MAX >> 7)) return "(an identifier too long to show)";
    value = (value << 7) | (byte & 0x7f);
    if (!(byte & 0x80)) {
      arcs.push_back(value);
      value = 0;
    }
  }
  if (arcs.empty()) return "(an empty identifier)";
  std::string text;
  // The first arc packs two numbers. Below 40 the first is 0, below 80 it is 1, otherwise 2, and
  // the remainder is the second, so 85 prints as "2.5".
  const std::uint64_t first = arcs[0] < 40 ? 0 : arcs[0] < 80 ? 1 : 2;
  text = std::to_string(first) + "." + std::to_string(arcs[0] - 40 * first);
  for (std::size_t i = 1; i < arcs.size(); ++i) text += "." + std::to_string(arcs[i]);
  return text;
}

bool IsOne(const detail::Mpi& value) { return gcry_mpi_cmp_ui(value.get(), 1) == 0; }

// n = p * q and e * d = 1 modulo p - 1 and q - 1: the key's halves belong together.
base::Result<void> CheckConsistent(std::string_view n, std::string_view e, std::string_view d, std::string_view p,
                                   std::string_view q) {
  auto mn = detail::MpiFromBytes(n);
  auto me = detail::MpiFromBytes(e);
  auto md = detail::MpiFromBytes(d);
  auto mp = detail::MpiFromBytes(p);
  auto mq = detail::MpiFromBytes(q);
  if (!mn || !me || !md || !mp || !mq) return base::Fail("RSA key: unreadable number");
  // Checked before subtracting 1 below, so neither modulus used in the exponent check is 0.
  if (gcry_mpi_cmp_ui(mp->get(), 1) <= 0 || gcry_mpi_cmp_ui(mq->get(), 1) <= 0) {
    return base::Fail("RSA key: a prime is not greater than 1");
  }
  const detail::Mpi product = detail::NewMpi();
  // Example: p = 5 and q = 11 must come with n = 55.
  gcry_mpi_mul(product.get(), mp->get(), mq->get());
  if (gcry_mpi_cmp(product.get(), mn->get()) != 0) {
    return base::Fail("RSA key: modulus is not the product of its primes");
  }

  // Continuing the example, e = 3 and d = 27 give e*d = 81, which leaves 1 both modulo 4 and
  // modulo 10, so the key passes.
  const detail::Mpi ed = detail::NewMpi();
  gcry_mpi_mul(ed.get(), me->get(), md->get());
  for (const detail::Mpi* prime : {&*mp, &*mq}) {
    const detail::Mpi less = detail::NewMpi();
    gcry_mpi_sub_ui(less.get(), prime->get(), 1);
    const detail::Mpi rest = detail::NewMpi();
    gcry_mpi_mod(rest.get(), ed.get(), less.get());
    if (!IsOne(rest)) return base::Fail("RSA key: private exponent does not match the public exponent");
  }
  return {};
}

}  // namespace

base::Result<RsaPrivateKey> ParsePkcs1RsaPrivateKey(std::string_view der) {
  der::Reader outer(der);
  auto fields = outer.Sequence("RSA private key");
  if (!fields) return base::Fail(std::move(fields.error()));
  if (auto end = outer.End("RSA private key"); !end) return base::Fail(std::move(end.error()));

  auto version = fields->SmallInteger("RSA key version");
  if (!version) return base::Fail(std::move(version.error()));
  if (*version == kMultiPrimeVersion) return base::Fail("RSA key: keys of more than two primes are not supported");
  if (*version != kTwoPrimeVersion) return base::Fail(base::Format("RSA key: unknown version %d", *version));

  // modulus, publicExponent, privateExponent, prime1, prime2, exponent1,
  // exponent2, coefficient; the last three are read for the structure's sake.
  constexpr std::string_view kNames[] = {"RSA modulus",    "RSA public exponent", "RSA private exponent",
                                         "RSA prime 1",    "RSA prime 2",         "RSA exponent 1",
                                         "RSA exponent 2", "RSA coefficient"};
  // Views into der. All eight fields must be present, in order and with nothing after them, but
  // only the first five are used below.
  std::string_view numbers[std::size(kNames)];
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    auto number = fields->UnsignedInteger(kNames[i]);
    if (!number) return base::Fail(std::move(number.error()));
    numbers[i] = *number;
  }
  if (auto end = fields->End("RSA private key"); !end) return base::Fail(std::move(end.error()));

  const std::string_view n = numbers[0];
  const std::string_view e = numbers[1];
  // An RSA modulus is odd, so its last byte decides this; an empty modulus is refused here too.
  if (n.empty() || !(static_cast<std::uint8_t>(n.back()) & 1)) return base::Fail("RSA key: modulus is not odd");
  // Bit length from the byte count and the top byte: 128 bytes starting 0x80 give 127*8 + 8 =
  // 1024, and 256 bytes starting 0x01 give 2041.
  const std::size_t bits = (n.size() - 1) * 8 + std::bit_width(static_cast<unsigned>(static_cast<std::uint8_t>(n[0])));
  if (bits > kMaxRsaModulusBits) {
    return base::Fail(base::Format("RSA key: modulus of %d bits is larger than %d", bits, kMaxRsaModulusBits));
  }
  // Accepted: 1 to 4 bytes, odd, and at least 3 when it is one byte, so 3 and 65537 pass while 1
  // and even values fail.
  if (e.empty() || e.size() > kMaxPublicExponentBytes || !(static_cast<std::uint8_t>(e.back()) & 1) ||
      (e.size() == 1 && static_cast<std::uint8_t>(e[0]) < 3)) {
    return base::Fail("RSA key: public exponent is not an odd number from 3 to 2^32");
  }
  // Only n, e, d, p and q are checked; the two CRT exponents and the coefficient are not compared
  // with them.
  if (auto consistent = CheckConsistent(n, e, numbers[2], numbers[3], numbers[4]); !consistent) {
    return base::Fail(std::move(consistent.error()));
  }
  // d, p and q are copied into SecretBytes; n and e are public and go into plain strings.
  return RsaPrivateKey{RsaPublicKey{std::string(n), std::string(e)}, SecretBytes(numbers[2]), SecretBytes(numbers[3]),
                       SecretBytes(numbers[4])};
}

base::Result<RsaPrivateKey> ParsePkcs8RsaPrivateKey(std::string_view der) {
  der::Reader outer(der);
  auto info = outer.Sequence("PKCS #8 private key");
  if (!info) return base::Fail(std::move(info.error()));
  if (auto end = outer.End("PKCS #8 private key"); !end) return base::Fail(std::move(end.error()));

  auto version = info->SmallInteger("PKCS #8 version");
  if (!version) return base::Fail(std::move(version.error()));
  // Version 1 only adds an optional public key after the private one.
  if (*version > 1) return base::Fail(base::Format("PKCS #8: unknown version %d", *version));

  auto algorithm = info->Sequence("PKCS #8 algorithm");
  if (!algorithm) return base::Fail(std::move(algorithm.error()));
  auto oid = algorithm->Next(der::kObjectIdentifier, "PKCS #8 algorithm identifier");
  if (!oid) return base::Fail(std::move(oid.error()));
  // An algorithm other than RSA is named in dotted form through OidText, so the error says which
  // kind of key it was.
  if (oid->content != kRsaEncryptionOid) {
    return base::Fail(base::Format("PKCS #8: key algorithm %s is not RSA", OidText(oid->content)));
  }
  // The parameters of rsaEncryption are NULL; some writers leave them out.
  if (!algorithm->Empty()) {
    // The parameters are either absent or an empty NULL; a NULL with content is refused.
    auto params = algorithm->Next(der::kNull, "RSA algorithm parameters");
    if (!params) return base::Fail(std::move(params.error()));
    if (!params->content.empty()) return base::Fail("PKCS #8: RSA algorithm parameters are not NULL");
  }
  if (auto end = algorithm->End("PKCS #8 algorithm"); !end) return base::Fail(std::move(end.error()));

  auto privateKey = info->Next(der::kOctetString, "PKCS #8 private key octets");
  if (!privateKey) return base::Fail(std::move(privateKey.error()));
  // Optional attributes [0] and public key [1]: nothing we use.
  if (info->PeekTag() == der::ContextTag(0, true)) {
    if (auto skipped = info->Next(); !skipped) return base::Fail(std::move(skipped.error()));
  }
  if (info->PeekTag() == der::ContextTag(1, false) || info->PeekTag() == der::ContextTag(1, true)) {
    if (auto skipped = info->Next(); !skipped) return base::Fail(std::move(skipped.error()));
  }
  if (auto end = info->End("PKCS #8 private key"); !end) return base::Fail(std::move(end.error()));

  // The inner key is parsed only after the whole container has been read, and its errors get the
  // "PKCS #8" prefix.
  auto key = ParsePkcs1RsaPrivateKey(privateKey->content);
  if (!key) return base::Fail("PKCS #8", std::move(key.error()));
  return key;
}

base::Result<std::string> EncryptOaepSha512(const RsaPublicKey& key, std::string_view message, OaepSeed seed) {
  const std::size_t k = key.ModulusBytes();
  // libgcrypt's OAEP refuses empty input; say so rather than pass on its
  // "Invalid object".
  if (message.empty()) return base::Fail("RSA-OAEP: an empty message cannot be encrypted");
  // k is tested first so that k minus the overhead cannot wrap around as an unsigned value for a
  // tiny modulus.
  if (k < kOaepSha512OverheadBytes || message.size() > k - kOaepSha512OverheadBytes) {
    return base::Fail(base::Format("RSA-OAEP: message of %d bytes too long for a %d-bit key", message.size(), 8 * k));
  }
  auto n = detail::MpiFromBytes(key.n);
  if (!n) return base::Fail("RSA-OAEP: modulus", std::move(n.error()));
  auto e = detail::MpiFromBytes(key.e);
  if (!e) return base::Fail("RSA-OAEP: exponent", std::move(e.error()));

  gcry_sexp_t raw = nullptr;
  // n and e enter the S-expression as libgcrypt numbers; the Sexp owner releases it on every
  // return below.
  if (gcry_error_t err = gcry_sexp_build(&raw, nullptr, "(public-key(rsa(n%m)(e%m)))", n->get(), e->get()); err) {
    return base::Fail(detail::GcryError("RSA-OAEP: public key", err));
  }
  const detail::Sexp publicKey(raw);

  // libgcrypt takes the seed from "random-override" when it is given.
  const std::string zeroSeed(kSha512Bytes, '\0');
  gcry_error_t err = 0;
  // kZero fixes the seed at 64 zero bytes, so the same key and message always give the same
  // ciphertext; otherwise libgcrypt draws the seed itself.
  if (seed == OaepSeed::kZero) {
    err = gcry_sexp_build(&raw, nullptr, "(data(flags oaep)(hash-algo sha512)(value %b)(random-override %b))",
                          static_cast<int>(message.size()), message.data(), static_cast<int>(zeroSeed.size()),
                          zeroSeed.data());
  } else {
    err = gcry_sexp_build(&raw, nullptr, "(data(flags oaep)(hash-algo sha512)(value %b))",
                          static_cast<int>(message.size()), message.data());
  }
  if (err) return base::Fail(detail::GcryError("RSA-OAEP: message", err));
  const detail::Sexp data(raw);

  // raw is reused for each build and for the result; each value is handed to an owner right after
  // it is made.
  if (err = gcry_pk_encrypt(&raw, data.get(), publicKey.get()); err) {
    return base::Fail(detail::GcryError("RSA-OAEP", err));
  }
  const detail::Sexp result(raw);
  // The ciphertext sits under the token "a"; element 1 is the number that follows the token's
  // name.
  const detail::Sexp a(gcry_sexp_find_token(result.get(), "a", 0));
  if (!a) return base::Fail("RSA-OAEP: no ciphertext in libgcrypt's result");
  const detail::Mpi number(gcry_sexp_nth_mpi(a.get(), 1, GCRYMPI_FMT_USG));
  if (!number) return base::Fail("RSA-OAEP: unreadable ciphertext in libgcrypt's result");
  // A ciphertext is always the modulus's size; the number may be shorter.
  std::string out(k, '\0');
  std::size_t length = 0;
  // With no buffer, the first print only reports the length. Example: a 250-byte number with k =
  // 256 is written at offset 6, leaving six leading zero bytes.
  if (err = gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &length, number.get()); err || length > k) {
    return base::Fail("RSA-OAEP: ciphertext of unexpected size");
  }
  if (err = gcry_mpi_print(GCRYMPI_FMT_USG, reinterpret_cast<unsigned char*>(out.data() + (k - length)), length,
                           nullptr, number.get());
      err) {
    return base::Fail(detail::GcryError("RSA-OAEP: ciphertext", err));
  }
  return out;
}

}  // namespace brivel::crypto
