/*
 * Turns the command line into UTF-8 strings, resolves the program directory and process arguments,
 * creates the file logger, and then runs the application layer with the service body. Both Main
 * overloads convert their arguments and funnel into RunEntry.
 */
#include "brivel-plugin/entry.h"

#include <vector>

#include "brivel-plugin/serviceinit.h"
#include "brivel-plugin/transaction.h"
#include "common/base/utf.h"

namespace brivel::plugin {
namespace {

int RunEntry(std::vector<std::string> args, const app::Execute& serviceBody) {
  // With no arguments, arg0 is empty and ProgramDirectory decides what that means.
  const std::string arg0 = args.empty() ? std::string() : args[0];
  auto dir = ProgramDirectory(arg0);
  if (!dir) {
    logger::Get().Fatal(kDefaultTransactionID, "",
                        "BrivelFilePathError: Retrieval of absolute file path failed for %s; Error: %v", arg0,
                        dir.error());
    return kExitNoProgramDirectory;
  }
  // The process arguments must be set before the logger is created, since the log file path comes
  // from them.
  SetProcessArgs(ResolveProcessArgs(args, *dir));
  app::SetArguments(std::move(args));

  auto log = logger::Create(LoggerStartConfig(GetProcessArgs().logFilePath));
  if (!log) {
    logger::Get().Error(PluginTransactionID(), "logcreation", "error %v", log.error());
    // The new logger failed, so the error goes to whatever logger::Get() holds. The exit status is
    // still 0.
    return kExitDone;
  }
  // An error from the application layer is only logged; it does not change the exit status.
  if (auto ran = app::Create(serviceBody); !ran) {
    log->Error(PluginTransactionID(), "AppInitFailed", "error in initializing app with error %v", ran.error());
  }
  return kExitDone;
}

}  // namespace

logger::Config LoggerStartConfig(const std::string& logFilePath) {
  logger::Config config;
  config.FileName = logFilePath;
  config.MaxSize = kLogMaxSizeMb;
  config.MaxAge = 0;  // the library's default
  config.MaxBackups = kLogMaxBackups;
  config.ServiceName = kLogServiceName;
  config.LogLevel = logger::LogLevel::kInfo;
  config.Destination = logger::Destination::kFile;
  // The log holds every tray's events, tickets with contact details among
  // them, and lies in the agent core's folders, which users may read.
  config.RestrictedFiles = true;
  return config;
}

int Main(int argc, const char* const argv[], const app::Execute& serviceBody) {
  logger::SetProcessArgs(argc, argv);
  std::vector<std::string> args;
  // Null entries become empty strings, so indices stay aligned with argv.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return RunEntry(std::move(args), serviceBody);
}

#ifdef _WIN32
int Main(int argc, const wchar_t* const argv[], const app::Execute& serviceBody) {
  logger::SetProcessArgs(argc, argv);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(argv[i] != nullptr ? base::WideToUtf8Lossy(argv[i]) : "");
  return RunEntry(std::move(args), serviceBody);
}
#endif

}  // namespace brivel::plugin
