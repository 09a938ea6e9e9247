// The plugin service's entry: works out where the program lives and where
// it logs, creates the logger, and hands the command line to the application
// layer, whose default action is the service body.
#pragma once

#include <string>
#include <string_view>

#include "common/app/app.h"
#include "common/logger/logger.h"

namespace brivel::plugin {

// Exit statuses of the entry itself; the service body has its own.
inline constexpr int kExitDone = 0;
inline constexpr int kExitNoProgramDirectory = 1;

// How the logger starts: the log file from the command line, rotated at
// 10 MB with 5 backups, at INFO. The plugin configuration's log settings
// only apply when the configuration is reloaded.
inline constexpr int kLogMaxSizeMb = 10;
inline constexpr int kLogMaxBackups = 5;
inline constexpr std::string_view kLogServiceName = "BRIVEL-PLUGIN";
[[nodiscard]] logger::Config LoggerStartConfig(const std::string& logFilePath);

// Runs the entry and returns the process's exit status: 1 when the program's
// directory cannot be made absolute, otherwise 0, after logging whatever
// went wrong (the logger could not be created, a usage error, an error from
// `serviceBody`). Call once per process: the logger it creates is registered
// process-wide.
[[nodiscard]] int Main(int argc, const char* const argv[], const app::Execute& serviceBody);
#ifdef _WIN32
[[nodiscard]] int Main(int argc, const wchar_t* const argv[], const app::Execute& serviceBody);
#endif

}  // namespace brivel::plugin
