// The logging library of both programs.
//
// A program creates its logger once at start-up and fetches it anywhere:
//
//   logger::SetProcessArgs(argc, argv);
//   logger::Config config;
//   config.ServiceName = "BRIVEL-PLUGIN";
//   if (auto created = logger::Create(config); !created) { ... }
//   logger::Log log = logger::Get();
//   log.Info(transactionID, "listening on %v", pipeName);
//   log.Error(transactionID, "ConfigLoadFailed", "reading %s: %v", path, err);
//
// A Log is a cheap handle; copies share the logger, and Update changes it in
// place for every holder. A call below the configured level costs one
// integer comparison and formats nothing.
//
// Each call is rendered as a TEXT line
//   2024/03/05 06:07:08.009010 host SERVICE txid folder/file.cpp:42: INFO  message
// or, with LogFormat "JSON", as one JSON object per line (event.h).
//
// The caller location is the call site of the logging operation, captured
// at compile time. A wrapper that logs on behalf of its own caller takes a
// std::source_location parameter defaulted to current() and passes it on
// with Fmt(format, where); the depth arguments (RelativeCallDepth,
// extraDepth) are accepted for compatibility and move nothing.
#pragma once

#include <atomic>
#include <concepts>
#include <functional>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "common/base/error.h"
#include "common/base/fields.h"
#include "common/base/format.h"
#include "common/base/json.h"
#include "common/base/time.h"
#include "common/logger/context.h"
#include "common/logger/event.h"
#include "common/logger/level.h"
#include "common/logger/process.h"
#include "common/logger/writer.h"

namespace brivel::logger {

// One logger's configuration. Zero and empty values stand for the defaults,
// which the library fills into its own copy.
struct Config {
  std::string Name;            // registry key; default: the process name
  std::string FileName;        // FILE only; default: <process>[-<Name>].log beside the program
  int MaxSize = 0;             // megabytes before rotation; default 20
  int MaxAge = 0;              // days a backup is kept; default 30
  int MaxBackups = 0;          // backups kept; default 5
  std::string ServiceName;     // default: the process name
  std::string ServiceVersion;
  std::string ServiceOwner;
  std::string CommitSHA;
  std::string BuildNumber;
  std::string BuildVersion;
  std::string CurrentEnvironment;
  std::string Filler;          // stands in for the host name when there is none; default "-"
  logger::LogLevel LogLevel;   // default INFO
  logger::Destination Destination;  // default FILE
  logger::LogFormat LogFormat;      // default "Text"
  int RelativeCallDepth = 0;
  // The log file and its backups readable by LocalSystem and the
  // administrators only (not set through JSON): for a service, whose log
  // holds what every user did. A user's own program leaves it off.
  bool RestrictedFiles = false;

  [[nodiscard]] Config Clone() const { return *this; }

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("Name", "name", &Config::Name),
                      Field("FileName", "filename", &Config::FileName),
                      Field("MaxSize", "maxsize", &Config::MaxSize),
                      Field("MaxAge", "maxage", &Config::MaxAge),
                      Field("MaxBackups", "maxbackups", &Config::MaxBackups),
                      Field("ServiceName", "servicename", &Config::ServiceName),
                      Field("ServiceVersion", "serviceversion", &Config::ServiceVersion),
                      Field("ServiceOwner", "serviceowner", &Config::ServiceOwner),
                      Field("CommitSHA", "commitid", &Config::CommitSHA),
                      Field("BuildNumber", "buildnumber", &Config::BuildNumber),
                      Field("BuildVersion", "buildversion", &Config::BuildVersion),
                      Field("CurrentEnvironment", "environment", &Config::CurrentEnvironment),
                      Field("Filler", "filler", &Config::Filler),
                      Field("LogLevel", "logLevel", &Config::LogLevel),
                      Field("Destination", "destination", &Config::Destination),
                      Field("LogFormat", "format", &Config::LogFormat),
                      Field("RelativeCallDepth", "RelativeCallDepth", &Config::RelativeCallDepth)};
  }
};

// Defaults filled in for sizes that are not positive.
inline constexpr int kDefaultMaxSizeMb = 20;
inline constexpr int kDefaultMaxAgeDays = 30;
inline constexpr int kDefaultMaxBackups = 5;
inline constexpr std::string_view kDefaultFiller = "-";
// A logger by this name always exists and writes nothing.
inline constexpr std::string_view kDiscardLoggerName = "Discard-Logger";

// A log format with the place it was written, captured where a log call
// converts its format argument. Pass one explicitly to log on behalf of
// someone else's call site.
struct Fmt {
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  Fmt(const S& format,  // NOLINT(google-explicit-constructor): every log call converts its format
      std::source_location where = std::source_location::current())
      : where(where) {
    // A null format pointer logs an empty message rather than crashing.
    if constexpr (std::is_pointer_v<S>) {
      if (format != nullptr) text = format;
    } else {
      text = format;
    }
  }

  std::string_view text;
  std::source_location where;
};

namespace detail {
// The one value a call below the level reads: the configured level's order.
struct LevelGate {
  std::atomic<int> order{LogLevel::kInfo.order};
};
class LoggerImpl;
struct LoggerState;
}  // namespace detail

// Sets fields of a logger made by With before anyone else can see it.
using Option = std::function<void(detail::LoggerState&)>;
// Adds one data entry to every JSON event of the new logger.
[[nodiscard]] Option WithData(std::string key, base::json::Value value);
// Takes the resource of the new logger's plain calls from `context`.
[[nodiscard]] Option WithContext(Context context);

class Log {
 public:
  // The Discard-Logger.
  Log();
  // For the registry; loggers are made by Create, Update, Get and With.
  explicit Log(std::shared_ptr<detail::LoggerImpl> impl);

  template <class... Args>
  void Debug(std::string_view transactionID, Fmt format, const Args&... args) const {
    if (Enabled(logger::LogLevel::kDebug)) {
      Emit({&logger::LogLevel::kDebug, transactionID, nullptr, {}, false, format}, args...);
    }
  }
  template <class... Args>
  void DebugC(const Context& context, Fmt format, const Args&... args) const {
    if (Enabled(logger::LogLevel::kDebug)) {
      Emit({&logger::LogLevel::kDebug, {}, &context, {}, false, format}, args...);
    }
  }
  template <class... Args>
  void DebugWithLevel(std::string_view transactionID, int /*extraDepth*/, Fmt format, const Args&... args) const {
    if (Enabled(logger::LogLevel::kDebug)) {
      Emit({&logger::LogLevel::kDebug, transactionID, nullptr, {}, false, format}, args...);
    }
  }

  // The message is the errorID, a blank, then the rendered format.
  template <class... Args>
  void Error(std::string_view transactionID, std::string_view errorID, Fmt format, const Args&... args) const {
    if (Enabled(logger::LogLevel::kError)) {
      Emit({&logger::LogLevel::kError, transactionID, nullptr, errorID, true, format}, args...);
    }
  }
  template <class... Args>
  void ErrorC(const Context& context, std::string_view errorID, Fmt format, const Args&... args) const {
    if (Enabled(logger::LogLevel::kError)) {
      Emit({&logger::LogLevel::kError, {}, &context, errorID, true, format}, args...);
    }
  }
  template <class... Args>
  void ErrorWithLevel(std::string_view transactionID, int /*extraDepth*/, std::string_view errorID, Fmt format,
                      const Args&... args) const {
    if (Enabled(logger::LogLevel::kError)) {
      Emit({&logger::LogLevel::kError, transactionID, nullptr, errorID, true, format}, args...);
    }
  }

  // Writes a FATAL line and returns: a caller that must stop exits itself.
  template <class... Args>
  void Fatal(std::string_view transactionID, std::string_view errorID, Fmt format, const Args&... args) const {
    if (Enabled(logger::LogLevel::kFatal)) {
      Emit({&logger::LogLevel::kFatal, transactionID, nullptr, errorID, true, format}, args...);
    }
  }
  template <class... Args>
  void FatalC(const Context& context, std::string_view errorID, Fmt format, const Args&... args) const {
    if (Enabled(logger::LogLevel::kFatal)) {
      Emit({&logger::LogLevel::kFatal, {}, &context, errorID, true, format}, args...);
    }
  }
  template <class... Args>
  void FatalWithLevel(std::string_view transactionID, int /*extraDepth*/, std::string_view errorID, Fmt format,
                      const Args&... args) const {
    if (Enabled(logger::LogLevel::kFatal)) {
      Emit({&logger::LogLevel::kFatal, transactionID, nullptr, errorID, true, format}, args...);
    }
  }

  // The writer TEXT lines go to now.
  [[nodiscard]] std::shared_ptr<WriteCloser> GetWriter() const;

  template <class... Args>
  void Info(std::string_view transactionID, Fmt format, const Args&... args) const {
    if (Enabled(logger::LogLevel::kInfo)) {
      Emit({&logger::LogLevel::kInfo, transactionID, nullptr, {}, false, format}, args...);
    }
  }
  template <class... Args>
  void InfoC(const Context& context, Fmt format, const Args&... args) const {
    if (Enabled(logger::LogLevel::kInfo)) {
      Emit({&logger::LogLevel::kInfo, {}, &context, {}, false, format}, args...);
    }
  }
  template <class... Args>
  void InfoWithLevel(std::string_view transactionID, int /*extraDepth*/, Fmt format, const Args&... args) const {
    if (Enabled(logger::LogLevel::kInfo)) {
      Emit({&logger::LogLevel::kInfo, transactionID, nullptr, {}, false, format}, args...);
    }
  }

  // Writes a caller-made event whatever the configured level (in JSON,
  // the structured output's own level still applies, at info).
  void LogEvent(const Context& context, const Event& event,
                std::source_location where = std::source_location::current()) const;

  // Makes TEXT lines go to `writer`, closing the writer they went to. The
  // library never closes `writer`. JSON lines keep the sink of the last
  // Create or Update.
  void SetWriter(std::shared_ptr<Writer> writer) const;

  // Flushes the JSON output's sink.
  [[nodiscard]] base::Result<void> Sync() const;

  template <class... Args>
  void Trace(std::string_view transactionID, Fmt format, const Args&... args) const {
    if (Enabled(logger::LogLevel::kTrace)) {
      Emit({&logger::LogLevel::kTrace, transactionID, nullptr, {}, false, format}, args...);
    }
  }
  template <class... Args>
  void TraceC(const Context& context, Fmt format, const Args&... args) const {
    if (Enabled(logger::LogLevel::kTrace)) {
      Emit({&logger::LogLevel::kTrace, {}, &context, {}, false, format}, args...);
    }
  }
  template <class... Args>
  void TraceWithLevel(std::string_view transactionID, int /*extraDepth*/, Fmt format, const Args&... args) const {
    if (Enabled(logger::LogLevel::kTrace)) {
      Emit({&logger::LogLevel::kTrace, transactionID, nullptr, {}, false, format}, args...);
    }
  }

  template <class... Args>
  void Warn(std::string_view transactionID, Fmt format, const Args&... args) const {
    if (Enabled(logger::LogLevel::kWarn)) {
      Emit({&logger::LogLevel::kWarn, transactionID, nullptr, {}, false, format}, args...);
    }
  }
  template <class... Args>
  void WarnC(const Context& context, Fmt format, const Args&... args) const {
    if (Enabled(logger::LogLevel::kWarn)) {
      Emit({&logger::LogLevel::kWarn, {}, &context, {}, false, format}, args...);
    }
  }
  template <class... Args>
  void WarnWithLevel(std::string_view transactionID, int /*extraDepth*/, Fmt format, const Args&... args) const {
    if (Enabled(logger::LogLevel::kWarn)) {
      Emit({&logger::LogLevel::kWarn, transactionID, nullptr, {}, false, format}, args...);
    }
  }

  // A new, unregistered logger writing like this one, changed by `options`
  // in order. Later updates of this logger do not reach it.
  [[nodiscard]] Log With(std::initializer_list<Option> options = {}) const;

  // A copy of the configuration in force, defaults filled in.
  [[nodiscard]] Config CurrentConfig() const;

  // The configured level; INFO when it was never set.
  [[nodiscard]] logger::LogLevel LogLevel() const;

 private:
  // What one level operation was called with.
  struct Call {
    const logger::LogLevel* level;
    std::string_view transactionID;
    const Context* context;  // the "C" operations
    std::string_view errorID;
    bool hasErrorID;
    const Fmt& format;
  };

  [[nodiscard]] bool Enabled(const logger::LogLevel& level) const noexcept {
    return gate_->order.load(std::memory_order_relaxed) >= level.order;
  }

  template <class... Args>
  void Emit(const Call& call, const Args&... args) const {
    if constexpr (sizeof...(Args) == 0) {
      Write(call, {});
    } else {
      const base::FormatArg list[] = {base::FormatArg(args)...};
      Write(call, list);
    }
  }
  void Write(const Call& call, std::span<const base::FormatArg> args) const;

  std::shared_ptr<detail::LoggerImpl> impl_;
  detail::LevelGate* gate_;
};

// Creates and registers a logger. A name already registered is an error
// ("LoggerAlreadyInitialized ..."); that logger is left as it was and stays
// available through GetViaName.
[[nodiscard]] base::Result<Log> Create(const Config& config);
// Applies `config` in place to the registered logger of the same name (every
// holder sees the change), or creates it.
[[nodiscard]] base::Result<Log> Update(const Config& config);
// The logger registered under the process name, created with every default
// when there is none yet.
[[nodiscard]] Log Get();
// The logger registered under `name` (empty: the process name). An unknown
// name other than the process name is an error.
[[nodiscard]] base::Result<Log> GetViaName(std::string_view name);

// The clock of log lines, event dates, sampling and backup names; null puts
// back the system clock. For tests; the source must outlive its use.
void SetTimeSource(const base::TimeSource* source);

}  // namespace brivel::logger
