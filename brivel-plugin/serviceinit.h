// The process arguments that the agent core passes, their built-in defaults,
// and the process-wide texts that start-up sets from them and later tasks read.
#pragma once

#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace brivel::plugin {

// Positions on the agent core's command line; argument 0 is the program's path.
inline constexpr std::size_t kConfigPathArg = 1;
inline constexpr std::size_t kLogPathArg = 2;
inline constexpr std::size_t kAgentToPluginPipeArg = 3;
inline constexpr std::size_t kPluginToAgentPipeArg = 4;
inline constexpr std::size_t kLoggerPipeArg = 5;
// The agent core always passes all five. A shorter list comes from a person
// starting the program by hand, who may name the configuration and the log
// file but gets the built-in pipe names.
inline constexpr std::size_t kFullArgCount = 6;

// The five values, once resolved.
struct ProcessArgs {
  std::string configFilePath;
  std::string logFilePath;
  std::string agentToPluginPipe;
  std::string pluginToAgentPipe;
  std::string loggerPipe;

  friend bool operator==(const ProcessArgs&, const ProcessArgs&) = default;
};

// The values from the command line where it gives them, the built-in defaults
// elsewhere. programDir is the absolute directory of the program, which holds
// the default log file. With the full list every value is taken as it stands,
// empty or not; with fewer, an empty configuration path falls back to the
// default while an empty log path is kept (the logger then picks its own name).
[[nodiscard]] ProcessArgs ResolveProcessArgs(std::span<const std::string> args, std::string_view programDir);

// Process-wide copy, set once during start-up. Get returns the built-in
// defaults (without a log file path) before the first Set.
void SetProcessArgs(ProcessArgs values);
[[nodiscard]] ProcessArgs GetProcessArgs();

// The directory part of a path ("." when the path has none), as a text.
[[nodiscard]] std::string DirectoryPart(std::string_view path);

// The directory of argument 0 made absolute. Fails when the current
// directory cannot be read (it has been removed, for one).
[[nodiscard]] base::Result<std::string> ProgramDirectory(std::string_view arg0);

// Joins a directory and a file name with the platform's separator.
[[nodiscard]] std::string JoinPath(std::string_view dir, std::string_view name);

// The paths the service reads its configuration from and logs to, and the
// program's directory, as taken from the command line. Safe to call from any
// thread; one process-wide instance (GetServiceInit).
class ServiceInit {
 public:
  ServiceInit() = default;
  ServiceInit(const ServiceInit&) = delete;
  ServiceInit& operator=(const ServiceInit&) = delete;

  // Stores the defaults and the indexes; an argument at an index replaces
  // its default when it exists and is not empty. The executable path becomes
  // the directory part of argument 0 when that is not empty.
  void SetupOsArgs(std::string_view defaultConfigPath, std::string_view defaultLogPath,
                   std::span<const std::string> args, std::size_t configIndex, std::size_t logIndex);

  [[nodiscard]] std::string GetConfigPath() const;
  [[nodiscard]] std::string GetLogFilePath() const;
  [[nodiscard]] std::string GetExecutablePath() const;

 private:
  mutable std::mutex mu_;  // guards every field below
  std::string configFilePath_;
  std::size_t configIndex_ = 0;
  std::string logFilePath_;
  std::size_t logIndex_ = 0;
  std::string executablePath_;
};

// The process-wide instance, created on first use.
[[nodiscard]] ServiceInit& GetServiceInit();

}  // namespace brivel::plugin
