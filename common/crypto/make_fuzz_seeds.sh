#!/usr/bin/env bash
# Writes seeds for fuzz_pem into the folder given (created if needed): key
# files that reach the decryption and the DER parsers. Keys are generated
# afresh with openssl on each run and are never committed.
#
#   common/crypto/make_fuzz_seeds.sh /tmp/fuzz-pem-seeds
set -euo pipefail
out=${1:?usage: make_fuzz_seeds.sh FOLDER}
pass=fuzz-pass-phrase   # kFuzzPassphrase in fuzz_pem.cpp
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Small keys: fast to use, and the encryption still runs (and fails cleanly).
openssl genrsa -out "$work/k512.pem" 512 2>/dev/null
openssl genrsa -out "$work/k1200.pem" 1200 2>/dev/null
openssl ecparam -name prime256v1 -genkey -noout -out "$work/ec.pem" 2>/dev/null

for k in k512 k1200; do
  openssl pkcs8 -topk8 -nocrypt -in "$work/$k.pem" -outform DER -out "$out/$k.pkcs8.der"
  openssl rsa -in "$work/$k.pem" -traditional -outform DER -out "$out/$k.pkcs1.der" 2>/dev/null
  for c in aes128 aes192 aes256 des3; do
    openssl rsa -in "$work/$k.pem" -traditional "-$c" -passout "pass:$pass" -out "$out/$k.$c.pem" 2>/dev/null
  done
  cp "$work/$k.pem" "$out/$k.plain.pem"
done
openssl pkcs8 -topk8 -nocrypt -in "$work/ec.pem" -outform DER -out "$out/ec.pkcs8.der"

# A PKCS #8 key inside the traditional label, legacy-encrypted: the form the
# agent core writes.
iv=$(openssl rand -hex 16)
key=$(openssl enc -aes-256-cbc -md md5 -P -S "${iv:0:16}" -pass "pass:$pass" 2>/dev/null | sed -n 's/^key=//p')
openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in "$out/k1200.pkcs8.der" -out "$work/enc"
{
  echo "-----BEGIN RSA PRIVATE KEY-----"
  echo "Proc-Type: 4,ENCRYPTED"
  echo "DEK-Info: AES-256-CBC,${iv^^}"
  echo
  openssl base64 -in "$work/enc"
  echo "-----END RSA PRIVATE KEY-----"
} >"$out/k1200.agentcore.pem"
echo "seeds in $out: $(ls "$out" | wc -l) files"
