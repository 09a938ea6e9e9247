// PEM text and its legacy encryption (the "Proc-Type" and "DEK-Info"
// headers), as OpenSSL's traditional key files and other tools still write
// it.
//
// Finding a block follows the common reading of PEM: text before the first
// "-----BEGIN " line is skipped, header lines ("Name: value") are read until
// the first line without a colon, and a block that turns out malformed is
// passed over in favour of the next one. What follows the block's end line
// (after one line end) is handed back, so that callers who expect exactly one
// block can insist on nothing else.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "common/crypto/secret.h"

namespace brivel::crypto {

struct PemBlock {
  std::string type;                                          // the label, "RSA PRIVATE KEY"
  std::vector<std::pair<std::string, std::string>> headers;  // in order of appearance
  std::string bytes;                                         // the decoded body

  // The value of the first header with that exact name, or null.
  [[nodiscard]] const std::string* Header(std::string_view name) const;
};

struct PemDecoded {
  PemBlock block;
  std::string_view rest;  // into the decoded text: everything after the end line and its line end
};

// The first well-formed block of `text`; an error when there is none.
[[nodiscard]] base::Result<PemDecoded> DecodePem(std::string_view text);

// Whether the block carries the legacy encryption's "DEK-Info" header.
[[nodiscard]] bool IsEncryptedPemBlock(const PemBlock& block);

// Undoes the legacy encryption: AES-128/192/256-CBC or DES-EDE3-CBC named
// with its initialisation vector in "DEK-Info", the key derived from the pass
// phrase and the vector's first 8 bytes with one round of the MD5-based
// derivation those files use, and PKCS #7 padding. The padding check is what
// catches a wrong pass phrase, and only most of the time: a wrong pass phrase
// yields well-padded garbage once in a few hundred tries, so callers parse
// the result strictly. Single DES is refused; it offers no protection today.
[[nodiscard]] base::Result<SecretBytes> DecryptPemBlock(const PemBlock& block, std::string_view passphrase);

}  // namespace brivel::crypto
