#include "brivel-plugin/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/base64.h"
#include "common/base/test_support.h"
#include "common/crypto/test_support.h"
#include "common/logger/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace brivel::plugin {
namespace {

namespace fs = std::filesystem;
using base::testing::ScopedEnv;
using base::testing::TempDir;
using base::testing::WriteFile;
using logger::testing::LogCapture;

constexpr std::string_view kPassphrase = "k3y-Phrase/16byt";

// Every test sees the process logger at DEBUG, writing into memory, and an
// empty configuration holder.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_.Started()) << log_.Started().error().Text();
    sConfig().ReplaceConfig(nullptr);
  }

  [[nodiscard]] std::vector<std::string> Lines(const logger::LogLevel& level) const { return log_.At(level); }

  // Returns the file's path.
  std::string Write(const std::string& name, const std::string& text) const {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    WriteFile(path, text);
    return logger::PathToUtf8(path);
  }

  static void SetHelpDeskChat(bool on) {
    auto config = std::make_shared<Config>();
    config->BrivelTray.HelpDeskChat = on;
    sConfig().ReplaceConfig(config);
  }

  LogCapture log_;
  TempDir dir_;
};

constexpr std::string_view kFullConfig = R"({
  "pluginPath": {"shutdown": "/shutdown", "refreshConfig": "/refresh", "sendMessage": "/send",
                 "closeNotification": "/close"},
  "agentPath": {"data": "/data"},
  "brokerPath": {"brokerErrorsPath": "/errors"},
  "logLevel": "DEBUG",
  "maxLogFileSizeInMB": 12,
  "oldLogFileToKeep": 3,
  "EnableSecDescOnNamedPipe": true,
  "scheduler": {"enable": true, "interval": "*/5 * * * *"},
  "brivelTray": {"WindowsDstPath": "tray", "MacOSDstPath": "mac", "LinuxDstPath": "linux",
                 "exeFileName": "platform-brivel-tray", "configFileName": "configuration.json",
                 "zipFileName": "tray.zip", "messageQueueExpirationTime": 8589934592,
                 "messageQueueSize": -1, "addToAutorun": true, "configSource": "H4sI",
                 "helpDeskChat": true, "unknownKey": [1, 2]},
  "allowUnidentifiedTraySenders": true
})";

// Every JSON text in capitals; true, false and null stay as they are.
std::string UpperStrings(std::string_view json) {
  std::string out(json);
  bool inString = false;
  for (char& c : out) {
    if (c == '"') inString = !inString;
    if (inString && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Written all in capitals (values too), the file reads as if its keys matched.
TEST_F(ConfigTest, KeysMatchInAnyLetterCase) {
  for (const std::string& text : {std::string(kFullConfig), UpperStrings(kFullConfig)}) {
    auto loaded = LoadConfig(Write("plugin.json", text));
    ASSERT_TRUE(loaded) << loaded.error().Text();
    const Config& c = **loaded;
    const bool upper = text != kFullConfig;
    EXPECT_EQ(c.PluginPath.Shutdown, upper ? "/SHUTDOWN" : "/shutdown");
    EXPECT_EQ(c.PluginPath.CloseNotification, upper ? "/CLOSE" : "/close");
    EXPECT_EQ(c.AgentPath.Data, upper ? "/DATA" : "/data");
    EXPECT_EQ(c.BrokerPath.BrokerErrorsPath, upper ? "/ERRORS" : "/errors");
    EXPECT_EQ(c.LogLevel, logger::LogLevel::kDebug);
    EXPECT_EQ(c.MaxLogFileSizeInMB, 12);
    EXPECT_EQ(c.OldLogFileToKeep, 3);
    EXPECT_TRUE(c.EnableSecDescOnNamedPipe);
    EXPECT_TRUE(c.Scheduler.Enable);
    EXPECT_EQ(c.BrivelTray.ExeFileName, upper ? "PLATFORM-BRIVEL-TRAY" : "platform-brivel-tray");
    EXPECT_EQ(c.BrivelTray.MessageQueueExpirationTime, 8589934592);
    EXPECT_EQ(c.BrivelTray.MessageQueueSize, -1);
    EXPECT_TRUE(c.BrivelTray.AddToAutorun);
    EXPECT_TRUE(c.BrivelTray.HelpDeskChat);
    EXPECT_TRUE(c.AllowUnidentifiedTraySenders);
    EXPECT_EQ(sConfig().Get(), *loaded);
  }
}

TEST_F(ConfigTest, OnlyTheFirstObjectCountsAndMissingKeysStayEmpty) {
  const std::string path =
      Write("plugin.json", R"({"agentPath": {"data": "/first"}, "logLevel": "chatty"})"
                           "\n"
                           R"({"agentPath": {"data": "/second"}, "maxLogFileSizeInMB": "not a number"})");
  auto loaded = LoadConfig(path);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ((*loaded)->AgentPath.Data, "/first");
  EXPECT_EQ((*loaded)->LogLevel, logger::LogLevel::kInfo);  // an unknown level is not an error
  EXPECT_EQ((*loaded)->PluginPath.Shutdown, "");
  EXPECT_EQ((*loaded)->MaxLogFileSizeInMB, 0);
  EXPECT_FALSE((*loaded)->BrivelTray.HelpDeskChat);
  EXPECT_FALSE((*loaded)->AllowUnidentifiedTraySenders) << "closed unless set";
  const auto debug = Lines(logger::LogLevel::kDebug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_NE(debug[0].find("configuration has been read from JSON (" + path + ") successfully"), std::string::npos)
      << debug[0];
}

TEST_F(ConfigTest, FilesThatCannotBeReadInstallNothing) {
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, "open "},
      {"empty", "", "json: unexpected end of input"},
      {"not JSON", "{\"agentPath\": ", "json: "},
      {"wrong type", R"({"brivelTray": {"helpDeskChat": "yes"}})", "Config.brivelTray.helpDeskChat of type bool"},
      {"out of range", R"({"brivelTray": {"messageQueueSize": 2147483648}})", "of type int32"},
      {"too large", std::string(kConfigFileLimitBytes + 1, ' '), "larger than"},
  };
  for (const Case& c : cases) {
    log_.Clear();
    const std::string path = c.text ? Write(c.name + ".json", *c.text) : logger::PathToUtf8(dir_ / "absent.json");
    auto loaded = LoadConfig(path);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_NE(loaded.error().Text().find(c.error), std::string::npos) << c.name << ": " << loaded.error().Text();
    EXPECT_EQ(sConfig().Get(), nullptr) << c.name;
    const auto errors = Lines(logger::LogLevel::kError);
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_NE(errors[0].find("ReadingConfigFailed reading configuration from JSON (" + path +
                             ") failed: " + loaded.error().Text()),
              std::string::npos)
        << errors[0];
  }
}

TEST_F(ConfigTest, ReloadKeepsTheOldConfigurationWhenTheFileBreaks) {
  const std::string path = Write("plugin.json", R"({"agentPath": {"data": "/one"}})");
  auto first = LoadConfig(path);
  ASSERT_TRUE(first);

  Write("plugin.json", R"({"agentPath": {"data": "/tw)");
  EXPECT_FALSE(ReloadConfig());
  EXPECT_EQ(sConfig().Get(), *first);

  Write("plugin.json", R"({"agentPath": {"data": "/two"}})");
  auto second = ReloadConfig();
  ASSERT_TRUE(second);
  EXPECT_EQ(sConfig().Get()->AgentPath.Data, "/two");
  EXPECT_EQ((*first)->AgentPath.Data, "/one");  // holders of the old reference keep their view
}

// The agent core's file lies in "config" two folders above the program's.
TEST_F(ConfigTest, AgentCoreConfigIsReadFromBesideTheAgentCore) {
  const fs::path agentCore = fs::path("config") / "platform_agent_core_cfg.json";
  EXPECT_EQ(AgentCoreConfigPath(fs::path("agent") / "plugins" / "brivel"), fs::path("agent") / agentCore);
  EXPECT_EQ(AgentCoreConfigPath(fs::path("plugins") / ".." / "x" / "y"), agentCore);
  EXPECT_EQ(AgentCoreConfigPath(""), fs::path("..") / ".." / agentCore);  // argument 0 without a folder

  const fs::path programDir = dir_.Path() / "agent" / "plugins" / "brivel";
  auto none = ReadAgentCoreConfig(programDir);
  EXPECT_FALSE(none);
  auto errors = Lines(logger::LogLevel::kError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("ReadAgentCoreConfig file open (" + logger::PathToUtf8(dir_.Path() / "agent" / agentCore) +
                           ") failed: open "),
            std::string::npos)
      << errors[0];

  Write("agent/config/platform_agent_core_cfg.json", R"({"EndpointID": 7})");
  EXPECT_FALSE(ReadAgentCoreConfig(programDir));
  errors = Lines(logger::LogLevel::kError);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[1].find("ReadAgentCoreConfig reading configuration from JSON ("), std::string::npos) << errors[1];
  EXPECT_NE(errors[1].find("AgentCoreConfig.EndpointID of type string"), std::string::npos) << errors[1];

  Write("agent/config/platform_agent_core_cfg.json", R"({"endpointid": "ep-1", "PrivateKey": "", "Other": 1})");
  auto read = ReadAgentCoreConfig(programDir);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->EndpointID, "ep-1");
  EXPECT_EQ(read->GetHelpDeskChatAuth(), "");  // no plugin configuration: not built
  const auto debug = Lines(logger::LogLevel::kDebug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_NE(debug[0].find("AgentCore configuration has been read from JSON ("), std::string::npos) << debug[0];
}

std::string KeyPem(std::string_view passphrase = kPassphrase) {
  return crypto::testing::LegacyPem(
      kPrivateKeyPemType, crypto::testing::Pkcs8Der(crypto::testing::Pkcs1Der(crypto::testing::SharedRsaKey())),
      passphrase);
}

TEST_F(ConfigTest, HelpDeskChatAuthIsBuiltOnlyWhenTheConfigurationAsksForIt) {
  ScopedEnv env(std::string(kPemPassphraseEnvVar), std::string(kPassphrase).c_str());
  const std::string agentCore = R"({"EndpointID": "0b7c9a52-2d4f-4b7e-9a51-3f0e8d6c1a77", "PrivateKey": )" +
                                base::json::WriteText(KeyPem()) + "}";
  Write("config/platform_agent_core_cfg.json", agentCore);
  const fs::path programDir = dir_.Path() / "a" / "b";

  SetHelpDeskChat(false);
  auto off = ReadAgentCoreConfig(programDir);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->GetHelpDeskChatAuth(), "");

  SetHelpDeskChat(true);
  auto on = ReadAgentCoreConfig(programDir);
  ASSERT_TRUE(on);
  auto ciphertext = base::Base64Decode(on->GetHelpDeskChatAuth());
  ASSERT_TRUE(ciphertext);
  EXPECT_EQ(crypto::testing::DecryptOaepSha512(crypto::testing::SharedRsaKey(), *ciphertext),
            "0b7c9a52-2d4f-4b7e-9a51-3f0e8d6c1a77");
  EXPECT_TRUE(Lines(logger::LogLevel::kError).empty());

  // Printing the record shows neither the key nor the value.
  const std::string printed = base::Format("%+v", *on);
  EXPECT_EQ(printed.find("PRIVATE KEY"), std::string::npos) << printed;
  EXPECT_EQ(printed.find(on->GetHelpDeskChatAuth()), std::string::npos) << printed;
}

// Each way the key or the setting can be wrong leaves the value empty and
// says why in one ERROR line that never shows the pass phrase.
TEST_F(ConfigTest, HelpDeskChatAuthFailures) {
  const std::string pem = KeyPem();
  const std::string ecKey =
      crypto::testing::Pkcs8Der(crypto::testing::Pkcs1Der(crypto::testing::SharedRsaKey()),
                                crypto::testing::Tlv(0x06, "\x2a\x86\x48\xce\x3d\x02\x01") +
                                    crypto::testing::Tlv(0x06, "\x2a\x86\x48\xce\x3d\x03\x01\x07"));
  const std::string rsaLimit(256 - crypto::kOaepSha512OverheadBytes, 'e');
  struct Case {
    std::string name;
    std::optional<std::string> passphrase;
    std::string endpoint;
    std::string key;
    std::string error;  // empty: the value is built
  };
  const std::vector<Case> cases = {
      {"one line end after the block", std::string(kPassphrase), "ep", pem, ""},
      {"no line end after the block", std::string(kPassphrase), "ep", pem.substr(0, pem.size() - 1), ""},
      {"longest endpoint the key takes", std::string(kPassphrase), rsaLimit, pem, ""},
      {"empty line after the block", std::string(kPassphrase), "ep", pem + "\n",
       "getPublicKey failed to decode PEM block containing private key"},
      {"no block", std::string(kPassphrase), "ep", "MIIE...", "getPublicKey failed to decode PEM block"},
      {"other label", std::string(kPassphrase), "ep",
       crypto::testing::LegacyPem("PRIVATE KEY",
                                  crypto::testing::Pkcs8Der(crypto::testing::Pkcs1Der(crypto::testing::SharedRsaKey())),
                                  kPassphrase),
       "getPublicKey failed to decode PEM block containing private key: the block is labelled PRIVATE KEY"},
      {"not encrypted", std::string(kPassphrase), "ep",
       "-----BEGIN RSA PRIVATE KEY-----\n" +
           base::Base64Encode(crypto::testing::Pkcs1Der(crypto::testing::SharedRsaKey())) +
           "\n-----END RSA PRIVATE KEY-----\n",
       "getPublicKey failed to decrypt PEM block containing private key"},
      {"wrong pass phrase", "k3y-Phrase/16bYt", "ep", pem, "getPublicKey "},
      {"PKCS #1 inside", std::string(kPassphrase), "ep",
       crypto::testing::LegacyPem(kPrivateKeyPemType, crypto::testing::Pkcs1Der(crypto::testing::SharedRsaKey()),
                                  kPassphrase),
       "getPublicKey DER: PKCS #8 algorithm at offset"},
      {"not an RSA key", std::string(kPassphrase), "ep",
       crypto::testing::LegacyPem(kPrivateKeyPemType, ecKey, kPassphrase),
       "getPublicKey PKCS #8: key algorithm 1.2.840.10045.2.1 is not RSA"},
      {"endpoint too long for the key", std::string(kPassphrase), rsaLimit + "e", pem,
       "encodeWithPublicKey RSA-OAEP: message of 127 bytes too long for a 2048-bit key"},
      {"no pass phrase", std::nullopt, "ep", pem,
       "getPublicKey the PEM pass phrase is not set (environment variable BRIVEL_PEM_PASSPHRASE"},
      {"pass phrase of 17 bytes", std::string(kPassphrase) + "\n", "ep", pem, "must be 16 bytes long, not 17"},
  };
  for (const Case& c : cases) {
    log_.Clear();
    ScopedEnv env(std::string(kPemPassphraseEnvVar), c.passphrase ? c.passphrase->c_str() : nullptr);
    AgentCoreConfig config;
    config.EndpointID = c.endpoint;
    config.PrivateKey = c.key;
    config.BuildHelpDeskChatAuth(logger::Get());
    const auto errors = Lines(logger::LogLevel::kError);
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty()) << c.name << ": " << (errors.empty() ? "" : errors[0]);
      auto ciphertext = base::Base64Decode(config.GetHelpDeskChatAuth());
      ASSERT_TRUE(ciphertext) << c.name;
      EXPECT_EQ(crypto::testing::DecryptOaepSha512(crypto::testing::SharedRsaKey(), *ciphertext), c.endpoint) << c.name;
      continue;
    }
    EXPECT_EQ(config.GetHelpDeskChatAuth(), "") << c.name;
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << c.name << ": " << errors[0];
    if (c.passphrase) {
      EXPECT_EQ(errors[0].find(*c.passphrase), std::string::npos) << c.name << ": " << errors[0];
    }
  }
}

#ifdef _WIN32
// Deployments set the pass phrase in the registry; the environment, when
// set, takes precedence over it.
TEST_F(ConfigTest, PassPhraseFromTheRegistryUnlessTheEnvironmentHasOne) {
  const std::wstring subkey = L"SOFTWARE\\Brivel\\Plugin";
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    GTEST_SKIP() << "cannot write HKLM here";
  }
  const std::wstring value(kPassphrase.begin(), kPassphrase.end());
  ASSERT_EQ(RegSetValueExW(key, L"PemPassphrase", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  AgentCoreConfig config;
  config.EndpointID = "ep";
  config.PrivateKey = KeyPem();
  {
    ScopedEnv unset(std::string(kPemPassphraseEnvVar), nullptr);
    config.BuildHelpDeskChatAuth(logger::Get());
    EXPECT_NE(config.GetHelpDeskChatAuth(), "");
  }
  {
    ScopedEnv wrong(std::string(kPemPassphraseEnvVar), "k3y-Phrase/16bYt");
    config.BuildHelpDeskChatAuth(logger::Get());
    EXPECT_EQ(config.GetHelpDeskChatAuth(), "");
  }
  RegDeleteValueW(key, L"PemPassphrase");
  RegCloseKey(key);
}
#else
// The credential as an outside implementation sees it: openssl makes the key
// and its legacy encryption, and decrypts the value we build from it.
TEST_F(ConfigTest, OpensslDecryptsTheHelpDeskChatAuth) {
  using crypto::testing::Run;
  if (!crypto::testing::HaveOpenssl()) GTEST_SKIP() << "no openssl command";
  const std::string d = logger::PathToUtf8(dir_.Path());
  ASSERT_TRUE(Run("openssl genrsa -out " + d + "/key.pem 2048").ok);
  ASSERT_TRUE(Run("openssl pkcs8 -topk8 -nocrypt -in " + d + "/key.pem -outform DER -out " + d + "/key.der").ok);
  const auto iv = Run("openssl rand -hex 16");
  ASSERT_TRUE(iv.ok);
  const std::string ivHex = iv.output.substr(0, 32);
  // The legacy key derivation, as openssl's enc command does it: MD5, one
  // round, the first 8 bytes of the IV as salt.
  const auto derived =
      Run("openssl enc -aes-256-cbc -md md5 -P -S " + ivHex.substr(0, 16) + " -pass pass:" + std::string(kPassphrase));
  ASSERT_TRUE(derived.ok);
  const std::size_t at = derived.output.find("key=");
  ASSERT_NE(at, std::string::npos) << derived.output;
  const std::string keyHex = derived.output.substr(at + 4, 64);
  ASSERT_TRUE(
      Run("openssl enc -aes-256-cbc -K " + keyHex + " -iv " + ivHex + " -in " + d + "/key.der -out " + d + "/key.enc")
          .ok);
  const auto body = Run("openssl base64 -in " + d + "/key.enc");
  ASSERT_TRUE(body.ok);
  const std::string pem = "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CBC," + ivHex +
                          "\n\n" + body.output + "-----END RSA PRIVATE KEY-----\n";
  const std::string endpoint = "5d1c7e0a-8f43-4c2b-b6e9-0a7d2f9c3e18";
  Write("config/platform_agent_core_cfg.json",
        R"({"EndpointID": ")" + endpoint + R"(", "PrivateKey": )" + base::json::WriteText(pem) + "}");

  ScopedEnv env(std::string(kPemPassphraseEnvVar), std::string(kPassphrase).c_str());
  SetHelpDeskChat(true);
  const fs::path programDir = dir_.Path() / "a" / "b";
  auto first = ReadAgentCoreConfig(programDir);
  auto second = ReadAgentCoreConfig(programDir);
  ASSERT_TRUE(first && second);
  ASSERT_NE(first->GetHelpDeskChatAuth(), "") << log_.Last();
  EXPECT_EQ(first->GetHelpDeskChatAuth(), second->GetHelpDeskChatAuth());

  auto ciphertext = base::Base64Decode(first->GetHelpDeskChatAuth());
  ASSERT_TRUE(ciphertext);
  crypto::testing::WriteFile(d + "/auth.bin", *ciphertext);
  const auto plain = Run("openssl pkeyutl -decrypt -inkey " + d + "/key.pem -in " + d +
                         "/auth.bin -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha512"
                         " -pkeyopt rsa_mgf1_md:sha512");
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.output, endpoint);
}
#endif

}  // namespace
}  // namespace brivel::plugin
