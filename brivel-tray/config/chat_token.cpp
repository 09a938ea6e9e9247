/*
 * Turns the help-desk chat data into a token and holds the key for it. Encode checks the key
 * length, seals the record's JSON text with AES-GCM and base64-encodes the result. ChatKey::Load
 * reads the secret setting and keeps it only when it is exactly kChatKeyBytes long; otherwise it
 * returns an empty ChatKey, whose Encode then fails at the free Encode's length check.
 */
#include "brivel-tray/config/chat_token.h"

#include "brivel-tray/network/transaction.h"
#include "common/base/base64.h"
#include "common/base/format.h"
#include "common/base/json.h"
#include "common/crypto/aes_gcm.h"

namespace brivel::tray {

base::Result<std::string> Encode(const model::Five9Data& data, std::string_view key) {
  // The length check comes before any sealing, so an empty key (size zero) fails here with a
  // message instead of reaching the cipher.
  if (key.size() != kChatKeyBytes) return base::Fail("the chat key is not set");
  auto sealed = crypto::SealAesGcm(key, base::json::WriteText(data));
  if (!sealed) return base::Fail("sealing the chat data", sealed.error());
  return base::Base64Encode(*sealed);
}

ChatKey ChatKey::Load(const logger::Log& log) {
  // A lambda, so the text naming the two places to set the key is formatted only on an error path;
  // it names the setting, never its value.
  const auto where = [] {
    return base::Format("environment variable %s, or registry value HKLM\\%s\\%s", kChatKeySetting.envVar,
                        kChatKeySetting.registryKey, kChatKeySetting.registryValue);
  };
  auto key = crypto::ReadSecretSetting(kChatKeySetting);
  if (!key) {
    log.Error(GetTransactionID(), "ChatKeyUnreadable", "reading the chat key setting (%s) failed: %s; "
              "help-desk chat addresses go out without a token", where(), key.error());
    return ChatKey();
  }
  if (key->empty()) {
    log.Error(GetTransactionID(), "ChatKeyMissing",
              "the chat key is not set (%s); help-desk chat addresses go out without a token", where());
    return ChatKey();
  }
  if (key->size() != kChatKeyBytes) {
    log.Error(GetTransactionID(), "ChatKeyInvalid",
              "the chat key setting (%s) must be %d bytes long, not %d; help-desk chat addresses go out "
              "without a token", where(), kChatKeyBytes, key->size());
    return ChatKey();
  }
  return ChatKey(std::move(*key));
}

base::Result<std::string> ChatKey::Encode(const model::Five9Data& data) const {
  // Qualified with tray:: because, inside the member, the plain name Encode would find this member
  // first.
  return tray::Encode(data, key_.View());
}

}  // namespace brivel::tray
