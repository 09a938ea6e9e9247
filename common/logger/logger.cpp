#include "common/logger/logger.h"

#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/logger/rotating_writer.h"
#include "common/logger/structured.h"

namespace brivel::logger {
namespace {

constexpr std::string_view kUnknownCallerFile = "????";
// Per-thread line buffers keep their capacity between calls, but one huge
// line should not pin its memory for the life of the thread.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;
constexpr std::size_t kLineReserveBytes = 256;
// How Update and SetWriter wait for calls still writing with the old writer.
constexpr int kSpinsBeforeSleeping = 1000;
constexpr auto kDrainPoll = std::chrono::milliseconds(1);

std::atomic<const base::TimeSource*> g_timeSource{nullptr};

// Reads the process-wide clock at every call, so that a writer made while a
// test clock was installed never holds on to it.
class ProcessClock final : public base::TimeSource {
 public:
  [[nodiscard]] base::TimePoint Now() const override {
    const base::TimeSource* source = g_timeSource.load(std::memory_order_acquire);
    return source ? source->Now() : std::chrono::system_clock::now();
  }
};

const ProcessClock& Clock() {
  // Never destroyed: writers' workers may still read it while the process
  // exits.
  static const ProcessClock* const clock = new ProcessClock;
  return *clock;
}

// "2024/03/05 06:07:08.009010" in UTC.
void AppendTimestamp(std::string& out, base::TimePoint now) {
  base::AppendStamp(out, base::ToUtc(now), {'/', ' ', ':', 6});
}

// The last two elements of a source path. Compilers for Windows may hand
// us either separator, so both count.
std::string_view ShortFile(std::string_view path) {
  int separators = 0;
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if ((c == '/' || c == '\\') && ++separators == 2) return path.substr(i);
  }
  return path;
}

// "folder/file.cpp:42"; the unknown caller is "????:0".
void AppendCaller(std::string& out, const std::source_location& where) {
  const std::string_view file = where.file_name() ? std::string_view(where.file_name()) : std::string_view();
  if (file.empty()) {
    out += kUnknownCallerFile;
    out += ":0";
    return;
  }
  out += ShortFile(file);
  out += ':';
  base::format_detail::AppendUint(out, where.line());
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A buffer of this thread's, or a fresh one when the thread is already using
// its own (a value's Describe that logs while being formatted).
class ScratchBuffer {
 public:
  explicit ScratchBuffer(int which) : slot_(Slot(which)) {
    if (slot_.busy) {
      own_.reserve(kLineReserveBytes);
      text_ = &own_;
    } else {
      slot_.busy = true;
      text_ = &slot_.text;
      text_->clear();
    }
  }
  ~ScratchBuffer() {
    if (text_ != &slot_.text) return;
    if (text_->capacity() > kKeptBufferBytes) std::string().swap(*text_);
    slot_.busy = false;
  }
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  std::string& operator*() { return *text_; }
  std::string* operator->() { return text_; }

 private:
  struct Buffer {
    std::string text;
    bool busy = false;
  };
  static Buffer& Slot(int which) {
    thread_local Buffer buffers[2];
    return buffers[which];
  }
  Buffer& slot_;
  std::string own_;
  std::string* text_;
};

constexpr int kMessageBuffer = 0;
constexpr int kLineBuffer = 1;

}  // namespace

namespace detail {

// Everything a log call reads besides the level, as one immutable snapshot.
// Update and SetWriter publish a new snapshot instead of changing this one,
// so a call sees either the old settings or the new, never half of each.
struct LoggerState {
  std::shared_ptr<const Config> config;
  std::shared_ptr<WriteCloser> writer;
  std::string hostName;
  logger::Host host;
  logger::Service service;
  std::shared_ptr<StructuredOutput> structured;
  bool json = false;
  std::optional<std::pair<std::string, base::json::Value>> data;
  std::optional<Context> context;
};

class LoggerImpl : public LevelGate {
 public:
  [[nodiscard]] std::shared_ptr<const LoggerState> Load() const { return state_.load(std::memory_order_acquire); }

  // Runs `change` on a copy of the current snapshot, publishes the copy, and
  // closes the writer it replaced once no call still uses the old snapshot:
  // a call in flight finishes its line on the old writer, and nothing
  // reaches that writer after it is closed.
  template <class Change>
  void Replace(Change&& change) {
    std::shared_ptr<const LoggerState> previous;
    {
      std::lock_guard lock(changeMu_);
      auto next = std::make_shared<LoggerState>(*Load());
      change(*next);
      previous = state_.exchange(std::move(next), std::memory_order_acq_rel);
    }
    // Only calls that loaded the old snapshot before the exchange still
    // hold it; their number can only fall. Their lines are short, so the
    // wait is too, unless a writer blocks (a console nobody reads): then
    // stop spinning and poll.
    for (int spins = 0; previous.use_count() > 1; ++spins) {
      if (spins < kSpinsBeforeSleeping) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(kDrainPoll);
      }
    }
    if (previous->writer && previous->writer != Load()->writer) (void)previous->writer->Close();
  }

  void Publish(std::shared_ptr<const LoggerState> state) { state_.store(std::move(state), std::memory_order_release); }

 private:
  std::mutex changeMu_;  // serialises Replace: one change at a time
  std::atomic<std::shared_ptr<const LoggerState>> state_;
};

}  // namespace detail

namespace {

using detail::LoggerImpl;

std::string DefaultFileName(Config& config) {
  const std::string process = ProcessName();
  if (config.Name.empty()) config.Name = process;
  std::string stem = process;
  if (config.Name != process) {
    stem += '-';
    for (char c : config.Name) {
      if (c != ' ') stem += c;
    }
  }
  return PathToUtf8(ExecutableDir() / PathFromUtf8(stem + ".log"));
}

Service ServiceFrom(Config& config) {
  if (config.ServiceName.empty()) config.ServiceName = ProcessName();
  return Service{config.ServiceName,  config.ServiceVersion, config.ServiceOwner,      config.BuildNumber,
                 config.CommitSHA,    config.BuildVersion,   config.CurrentEnvironment};
}

// Chooses the writer and the JSON output for `config`, filling its
// defaults in, and sets the level gate.
void SelectOutput(LoggerImpl& impl, detail::LoggerState& state, Config& config) {
  config.Destination = config.Destination.Normalized();
  std::shared_ptr<Writer> sink;
  bool sampled = false;
  if (config.Destination == Destination::kStdout) {
    state.writer = StdoutWriter();
    sink = state.writer;
    sampled = true;
  } else if (config.Destination == Destination::kStderr) {
    state.writer = StderrWriter();
    sink = state.writer;
    sampled = true;
  } else if (config.Destination == Destination::kFile) {
    if (config.MaxSize <= 0) config.MaxSize = kDefaultMaxSizeMb;
    if (config.MaxBackups <= 0) config.MaxBackups = kDefaultMaxBackups;
    if (config.MaxAge <= 0) config.MaxAge = kDefaultMaxAgeDays;
    if (config.FileName.empty()) config.FileName = DefaultFileName(config);
    RotationSettings settings;
    settings.file = PathFromUtf8(config.FileName);
    settings.maxSizeBytes = static_cast<std::int64_t>(config.MaxSize) * kBytesPerMegabyte;
    settings.maxBackups = config.MaxBackups;
    settings.maxAgeDays = config.MaxAge;
    settings.protection = config.RestrictedFiles ? sys::FileProtection::kServiceOnly : sys::FileProtection::kInherited;
    state.writer = std::make_shared<RotatingFileWriter>(std::move(settings), &Clock());
    sink = state.writer;
  } else {
    // DISCARD, and MEMORY, whose JSON sink this system does not provide.
    state.writer = DiscardWriter();
  }
  const logger::LogLevel level = config.LogLevel.OrInfo();
  state.structured = std::make_shared<StructuredOutput>(std::move(sink), StructuredLevelFor(level), sampled);
  state.json = config.LogFormat == kJsonFormat;
  impl.order.store(level.order, std::memory_order_relaxed);
}

struct Registry {
  std::mutex mu;  // guards loggers
  std::map<std::string, std::shared_ptr<LoggerImpl>, std::less<>> loggers;
};

std::shared_ptr<LoggerImpl> CreateLocked(Registry& registry, Config config) {
  auto impl = std::make_shared<LoggerImpl>();
  auto state = std::make_shared<detail::LoggerState>();
  if (config.Filler.empty()) config.Filler = kDefaultFiller;
  state->hostName = Hostname(config.Filler);
  state->host.Name = state->hostName;
  state->service = ServiceFrom(config);
  SelectOutput(*impl, *state, config);
  state->config = std::make_shared<const Config>(std::move(config));
  registry.loggers.emplace(state->config->Name, impl);
  impl->Publish(std::move(state));
  return impl;
}

Registry& TheRegistry() {
  // Never destroyed: loggers must keep working for objects torn down at exit.
  static Registry* registry = [] {
    auto* created = new Registry;
    Config discard;
    discard.Name = std::string(kDiscardLoggerName);
    discard.Destination = Destination::kDiscard;
    discard.LogFormat = kTextFormat;
    std::lock_guard lock(created->mu);
    CreateLocked(*created, std::move(discard));
    return created;
  }();
  return *registry;
}

base::Result<Log> CreateIn(Registry& registry, std::unique_lock<std::mutex>& lock, Config config) {
  (void)lock;
  if (config.LogFormat.empty()) config.LogFormat = kTextFormat;
  if (config.Name.empty()) config.Name = ProcessName();
  if (registry.loggers.contains(config.Name)) {
    Config named = config;
    const std::string file = named.FileName.empty() ? DefaultFileName(named) : named.FileName;
    return base::Fail(base::Format("LoggerAlreadyInitialized for name :: %s and File :: %s", config.Name, file));
  }
  return Log(CreateLocked(registry, std::move(config)));
}

// Everything of a TEXT line before the level: time, host, service,
// transaction and caller, each followed by one blank.
void AppendLinePrefix(std::string& line, base::TimePoint now, const detail::LoggerState& state,
                      std::string_view transactionID, const std::source_location& where) {
  AppendTimestamp(line, now);
  line += ' ';
  line += state.hostName;
  line += ' ';
  line += state.config->ServiceName;
  line += ' ';
  line += transactionID;
  line += ' ';
  AppendCaller(line, where);
  line += ": ";
}

}  // namespace

Option WithData(std::string key, base::json::Value value) {
  return [key = std::move(key), value = std::move(value)](detail::LoggerState& state) {
    state.data.emplace(key, value);
  };
}

Option WithContext(Context context) {
  return [context = std::move(context)](detail::LoggerState& state) { state.context = context; };
}

Log::Log() : Log(*GetViaName(kDiscardLoggerName)) {}

Log::Log(std::shared_ptr<detail::LoggerImpl> impl) : impl_(std::move(impl)), gate_(impl_.get()) {}

void Log::Write(const Call& call, std::span<const base::FormatArg> args) const {
  ScratchBuffer message(kMessageBuffer);
  if (call.hasErrorID) {
    *message += call.errorID;
    *message += ' ';
  }
  base::FormatInto(*message, call.format.text, args);
  const base::TimePoint now = Clock().Now();
  const std::shared_ptr<const detail::LoggerState> state = impl_->Load();

  if (state->json) {
    const StructuredLevel level = StructuredLevelFor(*call.level);
    if (!state->structured->Enabled(level)) return;
    std::map<std::string, base::json::Value> data;
    if (state->data) data.emplace(state->data->first, state->data->second);
    const Context* context = call.context ? call.context : (state->context ? &*state->context : nullptr);
    LogContent content = StructureLogData(*message, std::move(data), context, call.transactionID);
    content.Event.Date = now;
    content.Event.LogLevel = std::string(call.level->Word());
    std::string caller;
    AppendCaller(caller, call.format.where);
    state->structured->Write(level, now, caller, content.Event, state->host, state->service, content.Resource);
    return;
  }

  ScratchBuffer line(kLineBuffer);
  line->reserve(kLineReserveBytes + message->size());
  AppendLinePrefix(*line, now, *state, call.transactionID, call.format.where);
  *line += call.level->name;
  *line += ' ';
  *line += *message;
  if (message->empty() || message->back() != '\n') *line += '\n';
  (void)state->writer->Write(*line);
}

void Log::LogEvent(const Context& context, const Event& event, std::source_location where) const {
  const base::TimePoint now = Clock().Now();
  const std::shared_ptr<const detail::LoggerState> state = impl_->Load();
  LogContent content{event, GetResourceFromContext(&context, {})};
  if (state->json) {
    if (!state->structured->Enabled(StructuredLevel::kInfo)) return;
    content.Event.Date = now;
    content.Event.LogLevel = std::string(TrimBlanks(event.LogLevel));
    std::string caller;
    AppendCaller(caller, where);
    state->structured->Write(StructuredLevel::kInfo, now, caller, content.Event, state->host, state->service,
                             content.Resource);
    return;
  }
  auto serialised = base::json::Write(content);
  const std::string message = serialised ? std::move(*serialised) : base::Format("%+v", content);

  ScratchBuffer line(kLineBuffer);
  AppendLinePrefix(*line, now, *state, {}, where);
  *line += event.LogLevel;
  *line += ' ';
  *line += message;
  if (message.empty() || message.back() != '\n') *line += '\n';
  (void)state->writer->Write(*line);
}

std::shared_ptr<WriteCloser> Log::GetWriter() const { return impl_->Load()->writer; }

void Log::SetWriter(std::shared_ptr<Writer> writer) const {
  impl_->Replace([&](detail::LoggerState& state) { state.writer = NopCloser(std::move(writer)); });
}

base::Result<void> Log::Sync() const { return impl_->Load()->structured->Sync(); }

Log Log::With(std::initializer_list<Option> options) const {
  auto copy = std::make_shared<LoggerImpl>();
  auto state = std::make_shared<detail::LoggerState>(*impl_->Load());
  state->config = std::make_shared<const Config>(state->config->Clone());
  copy->order.store(impl_->order.load(std::memory_order_relaxed), std::memory_order_relaxed);
  for (const Option& option : options) {
    if (option) option(*state);
  }
  copy->Publish(std::move(state));
  return Log(std::move(copy));
}

Config Log::CurrentConfig() const { return impl_->Load()->config->Clone(); }

LogLevel Log::LogLevel() const { return impl_->Load()->config->LogLevel.OrInfo(); }

base::Result<Log> Create(const Config& config) {
  Registry& registry = TheRegistry();
  std::unique_lock lock(registry.mu);
  return CreateIn(registry, lock, config.Clone());
}

base::Result<Log> Update(const Config& input) {
  Config config = input.Clone();
  if (config.Name.empty()) config.Name = ProcessName();
  Registry& registry = TheRegistry();
  std::shared_ptr<LoggerImpl> impl;
  {
    std::unique_lock lock(registry.mu);
    auto found = registry.loggers.find(config.Name);
    if (found == registry.loggers.end()) return CreateIn(registry, lock, std::move(config));
    impl = found->second;
  }
  impl->Replace([&](detail::LoggerState& state) {
    SelectOutput(*impl, state, config);
    state.service = ServiceFrom(config);
    state.config = std::make_shared<const Config>(std::move(config));
  });
  return Log(std::move(impl));
}

Log Get() {
  // An empty name is the process name as GetViaName sees it, which it can
  // always create.
  auto found = GetViaName({});
  return found ? *found : Log();
}

base::Result<Log> GetViaName(std::string_view name) {
  const std::string process = ProcessName();
  if (name.empty()) name = process;
  Registry& registry = TheRegistry();
  std::unique_lock lock(registry.mu);
  if (auto found = registry.loggers.find(name); found != registry.loggers.end()) return Log(found->second);
  if (name != process) return base::Fail(base::Format("logger with Name: %s does not exist", name));
  Config defaults;
  defaults.Name = process;
  return CreateIn(registry, lock, std::move(defaults));
}

void SetTimeSource(const base::TimeSource* source) { g_timeSource.store(source, std::memory_order_release); }

}  // namespace brivel::logger
