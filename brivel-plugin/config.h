// The plugin configuration (the file named on the command line) and the part
// of the agent core's configuration that the service reads, with the
// help-desk chat authorisation value derived from it.
//
// Reading follows the platform's JSON rules (common/base/json.h): keys match
// without regard to letter case, unknown keys are ignored, missing ones
// leave empty values, only the first JSON value in a file counts, and a value
// of the wrong type fails the whole read. Nothing else is validated: an empty
// route path is used as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/base/error.h"
#include "common/base/fields.h"
#include "common/base/format.h"
#include "common/logger/logger.h"

namespace brivel::plugin {

// The routes the agent core calls us on.
struct PluginPath {
  std::string Shutdown;
  std::string RefreshConfig;
  std::string SendMessage;
  std::string CloseNotification;

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("Shutdown", "shutdown", &PluginPath::Shutdown),
                      Field("RefreshConfig", "refreshConfig", &PluginPath::RefreshConfig),
                      Field("SendMessage", "sendMessage", &PluginPath::SendMessage),
                      Field("CloseNotification", "closeNotification", &PluginPath::CloseNotification)};
  }
};

// The request path of everything we send to the agent core.
struct AgentPath {
  std::string Data;

  static constexpr auto Fields() { return std::tuple{base::Field("Data", "data", &AgentPath::Data)}; }
};

struct BrokerPath {
  std::string BrokerErrorsPath;

  static constexpr auto Fields() {
    return std::tuple{base::Field("BrokerErrorsPath", "brokerErrorsPath", &BrokerPath::BrokerErrorsPath)};
  }
};

struct SchedulerSettings {
  bool Enable = false;
  std::string Interval;  // cron syntax

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("Enable", "enable", &SchedulerSettings::Enable),
                      Field("Interval", "interval", &SchedulerSettings::Interval)};
  }
};

// Deployment of the tray application and the message queue's limits.
struct BrivelTray {
  std::string WindowsDstPath;  // relative to the agent core's folder
  std::string MacOSDstPath;    // read, not used
  std::string LinuxDstPath;    // read, not used
  std::string ExeFileName;     // without ".exe"
  std::string ConfigFileName;
  std::string ZipFileName;
  std::int64_t MessageQueueExpirationTime = 0;  // seconds
  std::int32_t MessageQueueSize = 0;            // 0 or less: the queue's default
  bool AddToAutorun = false;
  std::string ConfigSource;  // gzip, then Base64; empty: no tray configuration
  bool HelpDeskChat = false;

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{
        Field("WindowsDstPath", "WindowsDstPath", &BrivelTray::WindowsDstPath),
        Field("MacOSDstPath", "MacOSDstPath", &BrivelTray::MacOSDstPath),
        Field("LinuxDstPath", "LinuxDstPath", &BrivelTray::LinuxDstPath),
        Field("ExeFileName", "exeFileName", &BrivelTray::ExeFileName),
        Field("ConfigFileName", "configFileName", &BrivelTray::ConfigFileName),
        Field("ZipFileName", "zipFileName", &BrivelTray::ZipFileName),
        Field("MessageQueueExpirationTime", "messageQueueExpirationTime", &BrivelTray::MessageQueueExpirationTime),
        Field("MessageQueueSize", "messageQueueSize", &BrivelTray::MessageQueueSize),
        Field("AddToAutorun", "addToAutorun", &BrivelTray::AddToAutorun),
        Field("ConfigSource", "configSource", &BrivelTray::ConfigSource),
        Field("HelpDeskChat", "helpDeskChat", &BrivelTray::HelpDeskChat)};
  }
};

// The plugin configuration. Never changed once read: a reload reads a new
// record and replaces the holder's reference, so that whoever holds the old
// one keeps a consistent view.
struct Config {
  plugin::PluginPath PluginPath;
  plugin::AgentPath AgentPath;
  plugin::BrokerPath BrokerPath;
  logger::LogLevel LogLevel;  // an unknown word reads as INFO, never as an error
  std::int32_t MaxLogFileSizeInMB = 0;
  std::int32_t OldLogFileToKeep = 0;
  bool EnableSecDescOnNamedPipe = false;
  plugin::SchedulerSettings Scheduler;
  plugin::BrivelTray BrivelTray;
  // For test set-ups only: the tray exchange also serves senders that the
  // system's UDP owner table does not identify (programs outside Wine),
  // under the user name they give. Off in every deployment.
  bool AllowUnidentifiedTraySenders = false;

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("PluginPath", "pluginPath", &Config::PluginPath),
                      Field("AgentPath", "agentPath", &Config::AgentPath),
                      Field("BrokerPath", "brokerPath", &Config::BrokerPath),
                      Field("LogLevel", "logLevel", &Config::LogLevel),
                      Field("MaxLogFileSizeInMB", "maxLogFileSizeInMB", &Config::MaxLogFileSizeInMB),
                      Field("OldLogFileToKeep", "oldLogFileToKeep", &Config::OldLogFileToKeep),
                      Field("EnableSecDescOnNamedPipe", "EnableSecDescOnNamedPipe", &Config::EnableSecDescOnNamedPipe),
                      Field("Scheduler", "scheduler", &Config::Scheduler),
                      Field("BrivelTray", "brivelTray", &Config::BrivelTray),
                      Field("AllowUnidentifiedTraySenders", "allowUnidentifiedTraySenders",
                            &Config::AllowUnidentifiedTraySenders)};
  }
};

// Configuration files larger than this are refused rather than read into
// memory; real ones are a few kilobytes.
inline constexpr std::size_t kConfigFileLimitBytes = 16u << 20;

// The process-wide current configuration. Get and ReplaceConfig may be called
// from any task; the records they hand over are read-only and shared.
class ConfigHolder {
 public:
  // Null until LoadConfig has succeeded (start-up ends when it fails).
  [[nodiscard]] std::shared_ptr<const Config> Get() const;
  void ReplaceConfig(std::shared_ptr<const Config> config);

 private:
  mutable std::mutex mu_;  // guards config_
  std::shared_ptr<const Config> config_;
};

[[nodiscard]] ConfigHolder& sConfig();

// Stores `path` for ReloadConfig, reads the file (a relative path from the
// current directory), makes the result current and returns it. On an error
// nothing is installed; the error is logged with the ID "ReadingConfigFailed".
[[nodiscard]] base::Result<std::shared_ptr<const Config>> LoadConfig(std::string_view path);
// The same with the stored path. On an error the previous configuration stays.
[[nodiscard]] base::Result<std::shared_ptr<const Config>> ReloadConfig();

// Where the agent core's configuration lies relative to our program's folder.
[[nodiscard]] std::filesystem::path AgentCoreConfigPath(const std::filesystem::path& programDir);

// The help-desk chat authorisation value is made with a pass phrase that is
// a deployment setting, never part of the program or its files: the
// environment variable below when it is set and not empty, otherwise (on
// Windows) the local-machine registry value below, in the 64-bit view.
inline constexpr std::string_view kPemPassphraseEnvVar = "BRIVEL_PEM_PASSPHRASE";
inline constexpr std::string_view kPemPassphraseRegistryKey = R"(SOFTWARE\Brivel\Plugin)";
inline constexpr std::string_view kPemPassphraseRegistryValue = "PemPassphrase";
inline constexpr std::size_t kPemPassphraseBytes = 16;
// The label of the key block: the agent core writes a PKCS #8 key under the
// traditional RSA label, and nothing else is accepted.
inline constexpr std::string_view kPrivateKeyPemType = "RSA PRIVATE KEY";

// What the service reads from the agent core's configuration file; other keys
// in the file are ignored. Filled in once at start-up, before the tasks that
// read it start, and not changed afterwards.
class AgentCoreConfig {
 public:
  std::string EndpointID;
  std::string PrivateKey;  // one PEM block, legacy-encrypted

  // Builds and stores the authorisation value: the endpoint identifier
  // encrypted with RSA-OAEP (SHA-512, zero seed, so the value is the same
  // each time) under the public half of PrivateKey, in Base64. Any failure is
  // logged, with the ID "getPublicKey" up to the key and "encodeWithPublicKey"
  // for the encryption, and leaves the value empty.
  void BuildHelpDeskChatAuth(const logger::Log& log);
  // Empty when it was not built.
  [[nodiscard]] const std::string& GetHelpDeskChatAuth() const { return helpDeskChatAuth_; }

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("EndpointID", "EndpointID", &AgentCoreConfig::EndpointID),
                      Field("PrivateKey", "PrivateKey", &AgentCoreConfig::PrivateKey)};
  }

 private:
  std::string helpDeskChatAuth_;
};

// Printed without the key block and the authorisation value, so that putting
// the record in a log line cannot leak either.
void Describe(base::Describer& d, const AgentCoreConfig& config);

// Reads AgentCoreConfigPath(programDir) and, when the current plugin
// configuration asks for the help-desk chat, builds the authorisation value.
// A file that cannot be opened or decoded is logged ("ReadAgentCoreConfig")
// and gives none.
[[nodiscard]] std::optional<AgentCoreConfig> ReadAgentCoreConfig(
    const std::filesystem::path& programDir = logger::ExecutableDir());

}  // namespace brivel::plugin
