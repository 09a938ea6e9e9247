// The help-desk chat token: the chat data sealed with AES-256-GCM under a
// key that the chat service shares, then base64 (nonce, ciphertext, tag).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/crypto/secret.h"
#include "common/crypto/setting.h"
#include "common/logger/logger.h"
#include "model/tray_config.h"

namespace brivel::tray {

// The key is a deployment setting, never part of the build or the logs.
inline constexpr crypto::SecretSetting kChatKeySetting{"BRIVEL_CHAT_KEY", R"(SOFTWARE\Brivel\Tray)", "ChatKey"};
inline constexpr std::size_t kChatKeyBytes = 32;

// The token for `data`: a fresh nonce every call, so two tokens for the same
// data differ. Fails when the key is not kChatKeyBytes long.
[[nodiscard]] base::Result<std::string> Encode(const model::Five9Data& data, std::string_view key);

// The key, read once at start and held for the life of the tray.
class ChatKey {
 public:
  ChatKey() = default;
  explicit ChatKey(crypto::SecretBytes key) : key_(std::move(key)) {}

  // Reads the setting. When it is missing, unreadable or not 32 bytes, one
  // ERROR line says why and every token then fails: chat addresses go out
  // without the token rather than not at all.
  [[nodiscard]] static ChatKey Load(const logger::Log& log);

  [[nodiscard]] bool Usable() const { return key_.size() == kChatKeyBytes; }
  [[nodiscard]] base::Result<std::string> Encode(const model::Five9Data& data) const;

 private:
  crypto::SecretBytes key_;
};

}  // namespace brivel::tray
