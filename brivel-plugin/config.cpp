#include "brivel-plugin/config.h"

#include <utility>

#include "brivel-plugin/agentcore.h"
#include "brivel-plugin/transaction.h"
#include "common/base/base64.h"
#include "common/base/file.h"
#include "common/base/json.h"
#include "common/crypto/pem.h"
#include "common/crypto/rsa.h"
#include "common/crypto/setting.h"

namespace brivel::plugin {
namespace {

constexpr std::string_view kReadingConfigFailed = "ReadingConfigFailed";
constexpr std::string_view kReadAgentCoreConfig = "ReadAgentCoreConfig";
constexpr std::string_view kGetPublicKey = "getPublicKey";
constexpr std::string_view kEncodeWithPublicKey = "encodeWithPublicKey";
constexpr std::string_view kDecodePemFailed = "failed to decode PEM block containing private key";
constexpr std::string_view kDecryptPemFailed = "failed to decrypt PEM block containing private key";

struct LoadedPath {
  std::mutex mu;  // guards path
  std::string path;
};

LoadedPath& StoredPath() {
  static auto* stored = new LoadedPath;  // never destroyed: a reload may run while the process exits
  return *stored;
}

base::Result<std::shared_ptr<const Config>> ReadAndInstall(const std::string& path) {
  const logger::Log log = logger::Get();
  auto fail = [&](base::Error error) -> base::Result<std::shared_ptr<const Config>> {
    log.Error(PluginTransactionID(), kReadingConfigFailed, "reading configuration from JSON (%s) failed: %s", path,
              error);
    return base::Fail(std::move(error));
  };
  auto text = base::ReadWholeFile(logger::PathFromUtf8(path), kConfigFileLimitBytes);
  if (!text) return fail(std::move(text.error()));
  auto config = base::json::Read<Config>(*text);
  if (!config) return fail(std::move(config.error()));
  log.Debug(PluginTransactionID(), "configuration has been read from JSON (%s) successfully", path);
  auto current = std::make_shared<const Config>(std::move(*config));
  sConfig().ReplaceConfig(current);
  return current;
}

// Steps from the key text to its public half; each error is the text to log.
base::Result<crypto::RsaPublicKey> PublicKeyFromPem(std::string_view pemText, std::string_view passphrase) {
  auto decoded = crypto::DecodePem(pemText);
  if (!decoded) return base::Fail(std::string(kDecodePemFailed), std::move(decoded.error()));
  if (decoded->block.type != kPrivateKeyPemType) {
    return base::Fail(base::Format("%s: the block is labelled %s, not %s", kDecodePemFailed, decoded->block.type,
                                   kPrivateKeyPemType));
  }
  if (!decoded->rest.empty()) {
    return base::Fail(base::Format("%s: %d bytes follow the block's end line", kDecodePemFailed, decoded->rest.size()));
  }
  auto der = crypto::DecryptPemBlock(decoded->block, passphrase);
  if (!der) return base::Fail(std::string(kDecryptPemFailed), std::move(der.error()));
  auto key = crypto::ParsePkcs8RsaPrivateKey(der->View());
  if (!key) return base::Fail(std::move(key.error()));
  return std::move(key->publicKey);
}

}  // namespace

std::shared_ptr<const Config> ConfigHolder::Get() const {
  std::lock_guard lock(mu_);
  return config_;
}

void ConfigHolder::ReplaceConfig(std::shared_ptr<const Config> config) {
  std::lock_guard lock(mu_);
  config_.swap(config);
  // The old record (now in `config`) is released after the lock, when it may
  // be the last reference.
}

ConfigHolder& sConfig() {
  static auto* holder = new ConfigHolder;  // never destroyed: tasks may read it while the process exits
  return *holder;
}

base::Result<std::shared_ptr<const Config>> LoadConfig(std::string_view path) {
  LoadedPath& stored = StoredPath();
  {
    std::lock_guard lock(stored.mu);
    stored.path = std::string(path);
  }
  return ReadAndInstall(std::string(path));
}

base::Result<std::shared_ptr<const Config>> ReloadConfig() {
  LoadedPath& stored = StoredPath();
  std::string path;
  {
    std::lock_guard lock(stored.mu);
    path = stored.path;
  }
  return ReadAndInstall(path);
}

std::filesystem::path AgentCoreConfigPath(const std::filesystem::path& programDir) {
  return (programDir / logger::PathFromUtf8(kAgentCoreConfigPath)).lexically_normal();
}

void Describe(base::Describer& d, const AgentCoreConfig& config) {
  d.Field("EndpointID", config.EndpointID);
  d.Field("PrivateKey", config.PrivateKey.empty() ? "" : "[not shown]");
  d.Field("helpDeskChatAuth", config.GetHelpDeskChatAuth().empty() ? "" : "[not shown]");
}

void AgentCoreConfig::BuildHelpDeskChatAuth(const logger::Log& log) {
  helpDeskChatAuth_.clear();
  const std::string txid = PluginTransactionID();

  auto passphrase = crypto::ReadSecretSetting(
      {kPemPassphraseEnvVar, kPemPassphraseRegistryKey, kPemPassphraseRegistryValue});
  if (!passphrase) {
    log.Error(txid, kGetPublicKey,
              "reading the PEM pass phrase setting failed: %s; the help-desk chat authorisation stays empty",
              passphrase.error());
    return;
  }
  if (passphrase->empty()) {
    log.Error(txid, kGetPublicKey,
              "the PEM pass phrase is not set (environment variable %s, or registry value HKLM\\%s\\%s); "
              "the help-desk chat authorisation stays empty",
              kPemPassphraseEnvVar, kPemPassphraseRegistryKey, kPemPassphraseRegistryValue);
    return;
  }
  if (passphrase->size() != kPemPassphraseBytes) {
    log.Error(txid, kGetPublicKey,
              "the PEM pass phrase setting must be %d bytes long, not %d; the help-desk chat authorisation stays empty",
              kPemPassphraseBytes, passphrase->size());
    return;
  }

  auto key = PublicKeyFromPem(PrivateKey, passphrase->View());
  if (!key) {
    // Passed as an argument, never as the format: the text may hold a '%'.
    log.Error(txid, kGetPublicKey, "%s", key.error());
    return;
  }
  auto sealed = crypto::EncryptOaepSha512(*key, EndpointID, crypto::OaepSeed::kZero);
  if (!sealed) {
    log.Error(txid, kEncodeWithPublicKey, "%s", sealed.error());
    return;
  }
  helpDeskChatAuth_ = base::Base64Encode(*sealed);
}

std::optional<AgentCoreConfig> ReadAgentCoreConfig(const std::filesystem::path& programDir) {
  const logger::Log log = logger::Get();
  const std::string path = logger::PathToUtf8(AgentCoreConfigPath(programDir));
  auto text = base::ReadWholeFile(logger::PathFromUtf8(path), kConfigFileLimitBytes);
  if (!text) {
    log.Error(PluginTransactionID(), kReadAgentCoreConfig, "file open (%s) failed: %s", path, text.error());
    return std::nullopt;
  }
  auto config = base::json::Read<AgentCoreConfig>(*text);
  if (!config) {
    log.Error(PluginTransactionID(), kReadAgentCoreConfig, "reading configuration from JSON (%s) failed: %s", path,
              config.error());
    return std::nullopt;
  }
  log.Debug(PluginTransactionID(), "AgentCore configuration has been read from JSON (%s) successfully", path);
  if (const auto current = sConfig().Get(); current && current->BrivelTray.HelpDeskChat) {
    config->BuildHelpDeskChatAuth(log);
  }
  return std::move(*config);
}

}  // namespace brivel::plugin
