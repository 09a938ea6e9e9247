/*
 * Tests the chat token both ways. Tokens made with a 32-character key open back to the record's
 * exact JSON under the same key. ChatKey::Load, driven through the environment variable, either
 * gives a usable key or logs exactly one error line and then refuses to encode.
 */
#include "brivel-tray/config/chat_token.h"

#include <gtest/gtest.h>

#include "common/base/base64.h"
#include "common/base/test_support.h"
#include "common/crypto/aes_gcm.h"
#include "common/logger/test_support.h"

namespace brivel::tray {
namespace {

// Exactly 32 characters, matching kChatKeyBytes, so kKey.substr(1) below gives a 31-byte key that
// Encode must refuse.
constexpr std::string_view kKey = "0123456789abcdef0123456789ABCDEF";

TEST(ChatToken, DecryptsWithTheKeyToTheChatDataAndDiffersEveryTime) {
  const model::Five9Data data{.Timestamp = 1765700000, .EndpointID = "ep-7", .OsUserName = "ACME\\John Smith"};
  auto first = Encode(data, kKey);
  auto second = Encode(data, kKey);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second) << "a fresh nonce for every token";
  for (const std::string& token : {*first, *second}) {
    auto sealed = base::Base64Decode(token);
    ASSERT_TRUE(sealed.has_value());
    auto json = crypto::OpenAesGcm(kKey, *sealed);
    ASSERT_TRUE(json.has_value()) << json.error().Text();
    // A decoded token is the nonce, then ciphertext as long as the plaintext, then the tag, so its
    // size is kAesGcmNonceBytes plus the JSON's length plus kAesGcmTagBytes.
    EXPECT_EQ(sealed->size(), crypto::kAesGcmNonceBytes + json->size() + crypto::kAesGcmTagBytes);
    EXPECT_EQ(*json, R"({"Timestamp":1765700000,"EndpointID":"ep-7","OsUserName":"ACME\\John Smith"})");
  }
  EXPECT_FALSE(Encode(data, kKey.substr(1)).has_value());
}

TEST(ChatToken, KeySettingMissingOrWrongGivesOneErrorLineAndNoTokens) {
  logger::testing::LogCapture capture;
  struct Case {
    const char* value;
    bool usable;
    std::string line;
  };
  const Case cases[] = {
      {nullptr, false, "ChatKeyMissing the chat key is not set"},
      {"short", false, "ChatKeyInvalid the chat key setting"},
      {"0123456789abcdef0123456789ABCDEF", true, ""},
  };
  for (const Case& c : cases) {
    capture.Clear();
    base::testing::ScopedEnv env(std::string(kChatKeySetting.envVar), c.value);
    const ChatKey key = ChatKey::Load(capture.Logger());
    EXPECT_EQ(key.Usable(), c.usable);
    // Encoding even an empty record succeeds only with a usable key, so an unusable key blocks
    // every token.
    EXPECT_EQ(key.Encode({}).has_value(), c.usable);
    EXPECT_EQ(capture.At(logger::LogLevel::kError).size(), c.usable ? 0u : 1u);
    if (!c.usable) {
      EXPECT_TRUE(capture.Has(c.line)) << c.line;
    }
    // The key itself never reaches the log.
    EXPECT_FALSE(capture.Has("0123456789abcdef"));
  }
}

}  // namespace
}  // namespace brivel::tray
