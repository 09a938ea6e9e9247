/*
 * Resolves the process arguments over built-in defaults and keeps them, and the service's paths,
 * in process-wide objects. ResolveProcessArgs builds a ProcessArgs. SetProcessArgs stores it and
 * GetProcessArgs returns copies, both under the store's mutex. ServiceInit keeps the configuration
 * path, log path and program directory under its own mutex. The path helpers pass UTF-8 text
 * through std::filesystem as char8_t.
 */
#include "brivel-plugin/serviceinit.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "brivel-plugin/agentcore.h"

namespace brivel::plugin {
namespace fs = std::filesystem;

namespace {

// Paths are UTF-8 inside; char8_t tells std::filesystem so on every platform
// (a plain char text would be read in the Windows code page).
fs::path PathFromUtf8(std::string_view text) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The inverse of PathFromUtf8: the path's UTF-8 bytes are copied back into a plain string
// unchanged.
std::string Utf8FromPath(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

struct ProcessArgsStore {
  std::mutex mu;  // guards values
  // These are the values until the first SetProcessArgs. The log path is empty here, unlike in
  // ResolveProcessArgs, which puts it in the program directory.
  ProcessArgs values{std::string(kDefaultConfigPath), "", std::string(kAgentToPluginPipe),
                     std::string(kPluginToAgentPipe), std::string(kLoggerPipe)};
};

// Never destroyed: workers may still read it while the process exits.
ProcessArgsStore& Store() {
  static auto* store = new ProcessArgsStore;
  return *store;
}

}  // namespace

std::string DirectoryPart(std::string_view path) {
  const fs::path dir = PathFromUtf8(path).parent_path();
  // Example: "/opt/brivel/prog" gives "/opt/brivel", while a bare "prog" has an empty parent and
  // gives ".".
  return dir.empty() ? std::string(".") : Utf8FromPath(dir);
}

base::Result<std::string> ProgramDirectory(std::string_view arg0) {
  std::error_code ec;
  fs::path dir = fs::absolute(PathFromUtf8(DirectoryPart(arg0)), ec);
  if (ec) return base::Fail(ec.message());
  dir = dir.lexically_normal();
  // "/x/y/" and "/x/y" name the same folder; keep the form without the separator.
  if (!dir.has_filename() && dir != dir.root_path()) dir = dir.parent_path();
  return Utf8FromPath(dir);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  return Utf8FromPath(PathFromUtf8(dir) / PathFromUtf8(name));
}

ProcessArgs ResolveProcessArgs(std::span<const std::string> args, std::string_view programDir) {
  ProcessArgs values{std::string(kDefaultConfigPath), JoinPath(programDir, kLogFileName),
                     std::string(kAgentToPluginPipe), std::string(kPluginToAgentPipe), std::string(kLoggerPipe)};
  // With six or more arguments, each position is copied as it stands, empties included, and
  // anything past index 5 is ignored.
  if (args.size() >= kFullArgCount) {
    return ProcessArgs{args[kConfigPathArg], args[kLogPathArg], args[kAgentToPluginPipeArg],
                       args[kPluginToAgentPipeArg], args[kLoggerPipeArg]};
  }
  // With shorter lists, "prog" "" keeps the default configuration path, while "prog" "c.json" ""
  // clears the default log path.
  if (args.size() > kConfigPathArg && !args[kConfigPathArg].empty()) values.configFilePath = args[kConfigPathArg];
  if (args.size() > kLogPathArg) values.logFilePath = args[kLogPathArg];
  return values;
}

void SetProcessArgs(ProcessArgs values) {
  ProcessArgsStore& store = Store();
  std::lock_guard lock(store.mu);
  store.values = std::move(values);
}

ProcessArgs GetProcessArgs() {
  ProcessArgsStore& store = Store();
  std::lock_guard lock(store.mu);
  // Returned by value, so callers hold no reference into the locked store.
  return store.values;
}

void ServiceInit::SetupOsArgs(std::string_view defaultConfigPath, std::string_view defaultLogPath,
                              std::span<const std::string> args, std::size_t configIndex, std::size_t logIndex) {
  // One lock covers all the assignments, so a reader on another thread never sees new defaults
  // mixed with old argument values.
  std::lock_guard lock(mu_);
  configFilePath_ = defaultConfigPath;
  logFilePath_ = defaultLogPath;
  configIndex_ = configIndex;
  logIndex_ = logIndex;
  if (configIndex < args.size() && !args[configIndex].empty()) configFilePath_ = args[configIndex];
  if (logIndex < args.size() && !args[logIndex].empty()) logFilePath_ = args[logIndex];
  // When argument 0 is missing or empty, the executable path keeps whatever it held before.
  if (!args.empty() && !args[0].empty()) executablePath_ = DirectoryPart(args[0]);
}

std::string ServiceInit::GetConfigPath() const {
  std::lock_guard lock(mu_);
  return configFilePath_;
}

std::string ServiceInit::GetLogFilePath() const {
  std::lock_guard lock(mu_);
  return logFilePath_;
}

std::string ServiceInit::GetExecutablePath() const {
  std::lock_guard lock(mu_);
  return executablePath_;
}

ServiceInit& GetServiceInit() {
  static auto* instance = new ServiceInit;  // never destroyed, as Store()
  return *instance;
}

}  // namespace brivel::plugin
