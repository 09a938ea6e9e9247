/*
 * Reads PEM text and undoes its legacy encryption. DecodePem looks for BEGIN markers that start a
 * line and passes each one to DecodeAt. DecodeAt reads the type, the header lines, the Base64 body
 * and the matching END line. DecodePem returns the first block that succeeds, or the last error.
 * DecryptPemBlock works on a decoded block: it takes the cipher name and hex vector from DEK-Info,
 * derives the key from the pass phrase with DeriveKey, decrypts in CBC mode through libgcrypt and
 * strips the padding. None of these helpers keeps state between calls.
 */
#include "common/crypto/pem.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/base/base64.h"
#include "common/base/format.h"
#include "common/crypto/gcrypt_support.h"

namespace brivel::crypto {
namespace {

// The markers are compared byte for byte: "-----BEGIN " includes its trailing space, and header
// names match only in this exact case.
constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kDekInfo = "DEK-Info";
constexpr std::string_view kProcType = "Proc-Type";
constexpr std::string_view kProcTypeEncrypted = "4,ENCRYPTED";
// Legacy encryption uses two header lines; a block with many more is not one
// of ours, and the limit bounds the work of reading each candidate block.
constexpr std::size_t kMaxHeaders = 16;
// The legacy derivation salts with the first 8 bytes of the vector, whatever the cipher's block
// size; one MD5 digest is 16 bytes.
constexpr std::size_t kSaltBytes = 8;
constexpr std::size_t kMd5Bytes = 16;

// Drops trailing characters that appear in `chars`; a string made only of them gives an empty
// view.
std::string_view TrimRight(std::string_view s, std::string_view chars) {
  const std::size_t end = s.find_last_not_of(chars);
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

// Strips spaces, tabs and line ends from both sides, so "  AES-128-CBC,00  " becomes
// "AES-128-CBC,00".
std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t begin = s.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return TrimRight(s.substr(begin), kBlanks);
}

// Base64 letters, padding and blanks, line ends included: the only characters a body may hold
// before its END line.
bool IsBodyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One line without its line end ("\n" or "\r\n") and trailing blanks, and
// the text after the line end.
std::pair<std::string_view, std::string_view> GetLine(std::string_view data) {
  // Example: in "AB \r\nrest" the '\n' is at 4, so the rest starts at 5. The '\r' moves the line's
  // end back to 3, and trimming leaves "AB". Without any '\n' the whole input is the line and the
  // rest is empty.
  std::size_t end = data.find('\n');
  std::size_t next = end;
  if (end == std::string_view::npos) {
    end = next = data.size();
  } else {
    next = end + 1;
    if (end > 0 && data[end - 1] == '\r') --end;
  }
  return {TrimRight(data.substr(0, end), " \t"), data.substr(next)};
}

// The block that starts at the beginning of `data` (just after "-----BEGIN "),
// or an error saying what is wrong with it.
base::Result<PemDecoded> DecodeAt(std::string_view data) {
  // The BEGIN marker is already consumed, so the first line reads like "K-----", and the type is
  // what comes before its last five dashes.
  auto [typeLine, rest] = GetLine(data);
  if (!typeLine.ends_with(kDashes)) return base::Fail("PEM: BEGIN line does not end with -----");
  PemDecoded out;
  out.block.type = std::string(typeLine.substr(0, typeLine.size() - kDashes.size()));

  // Header lines run up to the first line without a colon. A blank line, a Base64 line or an END
  // line stops the loop without being consumed. Running out of text first means the block never
  // ends.
  for (;;) {
    if (rest.empty()) return base::Fail("PEM: no END line");
    auto [line, next] = GetLine(rest);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) break;
    // Checked before adding, so 16 headers are accepted and a 17th fails.
    if (out.block.headers.size() == kMaxHeaders) return base::Fail("PEM: too many header lines");
    out.block.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    rest = next;
  }

  // The body runs up to the first character that cannot belong to it, which
  // must begin the END line. Looking no further than that (rather than
  // searching ahead for an END line) keeps text with many BEGIN lines from
  // costing time quadratic in its length.
  std::size_t bodyEnd = 0;
  while (bodyEnd < rest.size() && IsBodyChar(rest[bodyEnd])) ++bodyEnd;
  // Without headers the END line may directly follow the BEGIN line.
  const bool atLineStart = bodyEnd == 0 ? out.block.headers.empty() : rest[bodyEnd - 1] == '\n';
  // After a body, the END line counts only if the previous character is '\n'. An empty body is
  // allowed only when there are no headers: with headers and no blank line, the header loop stops
  // on the END line itself, as in "A: 1\n-----END K-----".
  if (!atLineStart || !rest.substr(bodyEnd).starts_with(kEnd)) return base::Fail("PEM: no END line after the body");
  // The END line must repeat the type and dashes exactly. GetLine has already dropped trailing
  // blanks and one line end, so "-----END K-----  \n" matches and "-----END K----- x" does not.
  const std::string expected = out.block.type + std::string(kDashes);
  auto [endLine, after] = GetLine(rest.substr(bodyEnd + kEnd.size()));
  if (endLine != expected) return base::Fail("PEM: END line does not match the BEGIN line");

  // Spaces and tabs are removed while '\r' and '\n' are kept in the text that is decoded. reserve
  // covers the case where nothing is removed.
  std::string body;
  body.reserve(bodyEnd);
  for (char c : rest.substr(0, bodyEnd)) {
    if (c != ' ' && c != '\t') body += c;
  }
  auto bytes = base::Base64Decode(body);
  if (!bytes) return base::Fail("PEM: body", std::move(bytes.error()));
  out.block.bytes = std::move(*bytes);
  // rest begins after the END line's one line end and points into the caller's text, so it is
  // valid only while that text lives.
  out.rest = after;
  return out;
}

// One legacy cipher: the name DEK-Info uses for it, libgcrypt's algorithm, and the key and block
// sizes in bytes used by DeriveKey and the vector check.
struct PemCipher {
  std::string_view name;
  int algorithm;
  std::size_t keyBytes;
  std::size_t blockBytes;
};

// Every entry is CBC; any other name, such as DES-CBC, makes DecryptPemBlock fail with "not
// supported".
constexpr std::array<PemCipher, 4> kCiphers{{
    {"AES-128-CBC", GCRY_CIPHER_AES128, 16, 16},
    {"AES-192-CBC", GCRY_CIPHER_AES192, 24, 16},
    {"AES-256-CBC", GCRY_CIPHER_AES256, 32, 16},
    {"DES-EDE3-CBC", GCRY_CIPHER_3DES, 24, 8},
}};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits per byte, high digit first, so "0A" gives 0x0A. An odd count or any non-hex character
// fails the whole input.
base::Result<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return base::Fail("odd number of hex digits");
  std::string out(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = HexDigit(hex[2 * i]);
    const int low = HexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return base::Fail("not a hex digit");
    out[i] = static_cast<char>(high << 4 | low);
  }
  return out;
}

// The key derivation of legacy PEM encryption: MD5 over (previous digest,
// pass phrase, salt), one round, the digests concatenated up to the key size.
SecretBytes DeriveKey(std::string_view passphrase, std::string_view salt, std::size_t keyBytes) {
  // Example for AES-192 (24 bytes): the loop runs twice. D1 = MD5(pass phrase, salt) fills bytes 0
  // to 15. Then D2 = MD5(D1, pass phrase, salt) gives its first 8 bytes for bytes 16 to 23. The
  // first round has no previous digest because digestBytes starts at 0.
  detail::EnsureInitialized();
  SecretBytes key(keyBytes);
  // Sized for the longest round (a previous digest included) and held as SecretBytes, since it
  // contains the pass phrase.
  SecretBytes input(kMd5Bytes + passphrase.size() + salt.size());
  std::array<char, kMd5Bytes> digest{};
  std::size_t digestBytes = 0;
  for (std::size_t done = 0; done < keyBytes; done += kMd5Bytes) {
    char* at = input.data();
    std::copy_n(digest.data(), digestBytes, at);
    std::copy(passphrase.begin(), passphrase.end(), at + digestBytes);
    std::copy(salt.begin(), salt.end(), at + digestBytes + passphrase.size());
    gcry_md_hash_buffer(GCRY_MD_MD5, digest.data(), input.data(), digestBytes + passphrase.size() + salt.size());
    digestBytes = kMd5Bytes;
    std::copy_n(digest.data(), std::min(kMd5Bytes, keyBytes - done), key.data() + done);
  }
  // The last digest holds key bytes, so it is wiped before the stack array goes away.
  Wipe(digest.data(), digest.size());
  return key;
}

}  // namespace

// A linear, case-sensitive search; when a name repeats, the first one wins.
const std::string* PemBlock::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Only markers at the very start or just after '\n' count. Each failed block moves the search past
// its own marker. If no block decodes, the last failure is the error; text with no marker at all
// keeps the initial error.
base::Result<PemDecoded> DecodePem(std::string_view text) {
  base::Error last("PEM: no BEGIN line");
  std::size_t from = 0;
  for (;;) {
    std::size_t begin = text.find(kBegin, from);
    while (begin != std::string_view::npos && begin > 0 && text[begin - 1] != '\n') {
      begin = text.find(kBegin, begin + 1);
    }
    if (begin == std::string_view::npos) return base::Fail(std::move(last));
    auto decoded = DecodeAt(text.substr(begin + kBegin.size()));
    if (decoded) return decoded;
    last = std::move(decoded.error());
    from = begin + kBegin.size();
  }
}

bool IsEncryptedPemBlock(const PemBlock& block) { return block.Header(kDekInfo) != nullptr; }

base::Result<SecretBytes> DecryptPemBlock(const PemBlock& block, std::string_view passphrase) {
  const std::string* dekInfo = block.Header(kDekInfo);
  if (!dekInfo) return base::Fail("PEM block is not encrypted (no DEK-Info header)");
  // A missing Proc-Type is accepted; one that is present must read exactly "4,ENCRYPTED".
  if (const std::string* procType = block.Header(kProcType); procType && *procType != kProcTypeEncrypted) {
    return base::Fail(base::Format("PEM Proc-Type %s is not %s", *procType, kProcTypeEncrypted));
  }
  const std::string_view dek(*dekInfo);
  const std::size_t comma = dek.find(',');
  if (comma == std::string_view::npos) return base::Fail("PEM DEK-Info has no initialisation vector");
  // DEK-Info is "name,hexvector". For example, "AES-128-CBC,00112233445566778899AABBCCDDEEFF"
  // picks the first cipher with a 16-byte vector. If a name were listed twice, the last match
  // would win.
  const std::string_view name = Trim(dek.substr(0, comma));
  const PemCipher* cipher = nullptr;
  for (const PemCipher& candidate : kCiphers) {
    if (candidate.name == name) cipher = &candidate;
  }
  if (!cipher) return base::Fail(base::Format("PEM cipher %s is not supported", name));

  auto iv = HexDecode(Trim(dek.substr(comma + 1)));
  // A failed hex decode and a wrong length give the same error, which names the size the cipher
  // needs: 16 bytes for AES, 8 for DES-EDE3.
  if (!iv || iv->size() != cipher->blockBytes) {
    return base::Fail(base::Format("PEM DEK-Info initialisation vector is not %d bytes of hex", cipher->blockBytes));
  }
  const std::string& data = block.bytes;
  // CBC needs whole blocks, and at least one, so that the padding byte read below exists.
  if (data.empty() || data.size() % cipher->blockBytes != 0) {
    return base::Fail(base::Format("encrypted PEM data of %d bytes is not a whole number of %d-byte blocks",
                                   data.size(), cipher->blockBytes));
  }

  // For DES-EDE3 the 8-byte salt is the whole vector; for AES it is the vector's first half.
  const SecretBytes key = DeriveKey(passphrase, std::string_view(*iv).substr(0, kSaltBytes), cipher->keyBytes);
  auto handle = detail::OpenCipher(cipher->algorithm, GCRY_CIPHER_MODE_CBC, key.View());
  if (!handle) return base::Fail("PEM decryption", std::move(handle.error()));
  if (gcry_error_t err = gcry_cipher_setiv(handle->get(), iv->data(), iv->size()); err) {
    return base::Fail(detail::GcryError("PEM decryption", err));
  }
  SecretBytes plain(data.size());
  if (gcry_error_t err = gcry_cipher_decrypt(handle->get(), plain.data(), plain.size(), data.data(), data.size());
      err) {
    return base::Fail(detail::GcryError("PEM decryption", err));
  }

  // PKCS #7 padding: 1 to blockBytes bytes, each holding the count.
  const auto pad = static_cast<std::uint8_t>(plain.View().back());
  bool padded = pad >= 1 && pad <= cipher->blockBytes;
  for (std::size_t i = 0; padded && i < pad; ++i) {
    padded = static_cast<std::uint8_t>(plain.View()[plain.size() - 1 - i]) == pad;
  }
  if (!padded) return base::Fail("PEM decryption failed: wrong pass phrase or damaged data");
  plain.Shrink(pad);
  return plain;
}

}  // namespace brivel::crypto
