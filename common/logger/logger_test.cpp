/*
 * Tests the logger against a fixed clock: argument-zero parsing, the exact TEXT and JSON line
 * layouts, the level gate, the name registry behind Create, Get, GetViaName and Update, writer
 * replacement, sampling of JSON sent to standard output, hand-made events, copies made by With,
 * failing files, and concurrent updates. The LoggerTest fixture installs a FixedTimeSource in its
 * constructor and removes it in its destructor, so timestamps equal kNow unless a test advances or
 * clears the clock. Registered loggers outlive each test, so the fixture builds every logger name
 * from the test name and a per-fixture run number. File loggers write into a TempDir owned by the
 * fixture.
 */
#include "common/logger/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "common/base/json.h"
#include "common/logger/test_support.h"

namespace brivel::logger {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Lines;
using testing::MemoryWriter;
using testing::ReadFile;
using testing::TempDir;

// 2024-03-05 06:07:08.009010 UTC
const base::TimePoint kNow = base::TimePoint(std::chrono::duration_cast<base::TimePoint::duration>(
    std::chrono::sys_days(std::chrono::year(2024) / 3 / 5).time_since_epoch() + std::chrono::hours(6) +
    std::chrono::minutes(7) + std::chrono::seconds(8) + std::chrono::microseconds(9010)));
// The TEXT-line form of kNow: slashes in the date, six fractional digits and no zone suffix.
// Prefix starts every expected TEXT line with it.
constexpr std::string_view kStamp = "2024/03/05 06:07:08.009010";

// Counts how often it is formatted, to show what the level gate skips.
struct Counted {
  // Points at a counter owned by the test, so every copy of a Counted made while formatting bumps
  // the same int.
  int* formatted;
};
// Runs only when the logger really formats a %v argument, so after a batch of calls the counter
// equals the number of calls that passed the level gate.
void Describe(base::Describer& d, const Counted& c) {
  ++*c.formatted;
  d.Text("counted");
}

// SetProcessArgs changes process-wide state that Get and default file names read, so the test
// records the current executable path first and restores it at the end.
TEST(ProcessArgs, NameAndFolderComeFromArgumentZero) {
  // Joining the folder and the name rebuilds argument zero in the form SetProcessArgs stored it,
  // so passing it back later restores both values.
  const std::string original = PathToUtf8(ExecutableDir() / PathFromUtf8(ProcessName()));
  const char* narrow[] = {"some/dir/prog.exe", "--flag"};
  SetProcessArgs(2, narrow);
  EXPECT_EQ(ProcessName(), "prog.exe");
  EXPECT_EQ(ExecutableDir(), PathFromUtf8("some/dir"));

  // The wide overload must give back UTF-8, so the non-ASCII name returns unchanged; a name with
  // no folder yields an empty path.
  const wchar_t* wide[] = {L"pr\u00f6g"};
  SetProcessArgs(1, wide);
  EXPECT_EQ(ProcessName(), "pr\u00f6g");
  EXPECT_EQ(ExecutableDir(), std::filesystem::path());  // the current folder
#ifdef _WIN32
  // Only on Windows is the backslash a separator, so only there does this split into folder and
  // file name.
  const char* windows[] = {"C:\\Program Files\\Brivel\\plugin.exe"};
  SetProcessArgs(1, windows);
  EXPECT_EQ(ProcessName(), "plugin.exe");
  EXPECT_EQ(PathToUtf8(ExecutableDir()), "C:\\Program Files\\Brivel");
#endif

  SetProcessArgs(0, narrow);  // nothing to take: no change
  const char* restore[] = {original.c_str()};
  SetProcessArgs(1, restore);
  EXPECT_EQ(PathToUtf8(ExecutableDir() / PathFromUtf8(ProcessName())), original);
}

// Each test gets a fresh fixture, and with it a fresh clock, a fresh temporary folder and a new
// run number.
class LoggerTest : public ::testing::Test {
 protected:
  // clock_ is built before its address is handed over; the destructor clears the source so no
  // logger reads a clock that no longer exists.
  LoggerTest() : clock_(kNow) { SetTimeSource(&clock_); }
  ~LoggerTest() override { SetTimeSource(nullptr); }

  // The registry lives as long as the process, so every logger gets a name
  // of its own test (and of its own run, when tests are repeated).
  std::string UniqueName(std::string_view suffix = "") const {
    // For example, fixture number 3 in the test WritesTextLinesByteForByte with suffix "-text"
    // yields "WritesTextLinesByteForByte3-text".
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + std::to_string(run_) +
           std::string(suffix);
  }

  // Name and file share the suffix, so each logger writes its own file inside dir_, which the
  // fixture removes.
  Config FileConfig(std::string_view suffix = "") {
    Config config;
    config.Name = UniqueName(suffix);
    config.ServiceName = "SVC";
    config.FileName = PathToUtf8(dir_ / (config.Name + ".log"));
    return config;
  }

  // A failed Create marks the test as failed but returns a default Log, so the test goes on
  // instead of dereferencing an error.
  static Log Make(const Config& config) {
    auto created = Create(config);
    EXPECT_TRUE(created) << created.error().Text();
    return created ? *created : Log();
  }

  // A logger whose TEXT lines land in `memory`.
  Log MakeInMemory(std::shared_ptr<MemoryWriter> memory, LogLevel level, std::string_view suffix = "") {
    // kDiscard keeps the logger from opening a file; the SetWriter call below then sends its TEXT
    // lines to `memory`.
    Config config;
    config.Name = UniqueName(suffix);
    config.ServiceName = "SVC";
    config.Destination = Destination::kDiscard;
    config.LogLevel = level;
    Log log = Make(config);
    log.SetWriter(std::move(memory));
    return log;
  }

  // Expected TEXT prefix: stamp, host name with "-" as filler, service, transaction id, then the
  // caller as path and line. An empty transaction id leaves two spaces after SVC.
  static std::string Prefix(std::string_view transactionID, int line) {
    return std::string(kStamp) + " " + Hostname("-") + " SVC " + std::string(transactionID) +
           " logger/logger_test.cpp:" + std::to_string(line) + ": ";
  }

  // A line that fails to parse fails the test and yields a default Value, so the lookups that
  // follow still run.
  static base::json::Value ParseLine(const std::string& line) {
    auto value = base::json::Parse(line);
    EXPECT_TRUE(value) << line;
    return value ? *value : base::json::Value();
  }

  // Keys come back in the order items() yields them, so a test can check the order of fields on a
  // line.
  static std::vector<std::string> Keys(const base::json::Value& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
  }

  base::FixedTimeSource clock_;
  TempDir dir_;

 private:
  // Shared by all fixtures; each new fixture takes the next number, so repeated runs of a test
  // register new names.
  static inline std::atomic<int> runs_{0};
  const int run_ = runs_++;
};

TEST_F(LoggerTest, WritesTextLinesByteForByte) {
  const Config config = FileConfig();
  Log log = Make(config);
  // The line number is taken on the same line as the call, because the caller field records the
  // line of the log call.
  log.Info("tx-1", "hello %v and %s", 42, "you"); const int infoLine = __LINE__;
  log.Error("tx-2", "logcreation", "error %v", base::Error("boom")); const int errorLine = __LINE__;
  // The trailing line feed is dropped, so the written line ends with a single line feed.
  log.Warn("", "ends with a line feed\n"); const int warnLine = __LINE__;
  // Fatal only writes a FATAL line; the process keeps running and the next calls are still
  // written.
  log.Fatal("tx-3", "Stop", "still running afterwards"); const int fatalLine = __LINE__;
  log.Info("tx-4", ""); const int emptyLine = __LINE__;
  // A null format is written like an empty message.
  const char* noFormat = nullptr;
  log.Info("tx-5", noFormat); const int nullLine = __LINE__;

  // Level names are padded to a fixed column: "INFO" takes three spaces and "ERROR" two. The error
  // id comes before the formatted message.
  EXPECT_EQ(ReadFile(config.FileName),
            Prefix("tx-1", infoLine) + "INFO   hello 42 and you\n" +
            Prefix("tx-2", errorLine) + "ERROR  logcreation error boom\n" +
            Prefix("", warnLine) + "WARN   ends with a line feed\n" +
            Prefix("tx-3", fatalLine) + "FATAL  Stop still running afterwards\n" +
            Prefix("tx-4", emptyLine) + "INFO   \n" +
            Prefix("tx-5", nullLine) + "INFO   \n");
}

// The *C calls take correlation data from the context, but TEXT lines leave the transaction field
// empty even when TransactionID is set.
TEST_F(LoggerTest, ContextOperationsLeaveTheTransactionFieldEmpty) {
  auto memory = std::make_shared<MemoryWriter>();
  Log log = MakeInMemory(memory, LogLevel::kTrace);
  ContextData data;
  data.TransactionID = "not printed in TEXT lines";
  const Context context = WithCorrelation(Context{}, data);

  log.InfoC(context, "c %d", 1); const int infoLine = __LINE__;
  log.ErrorC(context, "Id", "e"); const int errorLine = __LINE__;
  log.TraceC(context, "t"); const int traceLine = __LINE__;
  EXPECT_THAT(memory->Writes(), ElementsAre(Prefix("", infoLine) + "INFO   c 1\n",
                                            Prefix("", errorLine) + "ERROR  Id e\n",
                                            Prefix("", traceLine) + "TRACE  t\n"));
  EXPECT_THAT(memory->Last(), HasSubstr(" SVC  logger/"));
}

// LogLevel{} is the unset level, which behaves as INFO. `written` lists the levels that should
// appear, in the order of the calls below.
TEST_F(LoggerTest, TheLevelGateStopsCallsBeforeAnythingIsFormatted) {
  const struct {
    LogLevel configured;
    std::vector<std::string> written;
  } cases[] = {
      {LogLevel{}, {"WARN", "ERROR", "FATAL", "INFO"}},
      {LogLevel::kInfo, {"WARN", "ERROR", "FATAL", "INFO"}},
      {LogLevel::kOff, {}},
      {LogLevel::kFatal, {"FATAL"}},
      {LogLevel::kError, {"ERROR", "FATAL"}},
      {LogLevel::kTrace, {"TRACE", "DEBUG", "WARN", "ERROR", "FATAL", "INFO"}},
  };
  // Each case gets its own suffix, because names stay registered for the whole process.
  int index = 0;
  for (const auto& c : cases) {
    auto memory = std::make_shared<MemoryWriter>();
    Log log = MakeInMemory(memory, c.configured, std::to_string(index++));
    int formatted = 0;
    const Counted arg{&formatted};
    log.Trace("t", "%v", arg);
    log.TraceWithLevel("t", 1, "%v", arg);
    log.Debug("t", "%v", arg);
    log.Warn("t", "%v", arg);
    log.Error("t", "E", "%v", arg);
    log.Fatal("t", "F", "%v", arg);
    log.Info("t", "%v", arg);

    std::vector<std::string> levels;
    for (const std::string& line : memory->Writes()) {
      // The level word starts after the first ": ", which ends the caller, and runs to the next
      // space. For "...logger_test.cpp:281: INFO   counted" this gives "INFO".
      const std::size_t at = line.find(": ") + 2;
      levels.push_back(line.substr(at, line.find(' ', at) - at));
    }
    // TraceWithLevel is the second trace call.
    std::vector<std::string> want = c.written;
    // For kTrace this turns six expected entries into seven, one for each trace call.
    if (!want.empty() && want.front() == "TRACE") want.insert(want.begin(), "TRACE");
    EXPECT_EQ(levels, want) << c.configured.value;
    // Equal counts show that Describe never ran for a call that the level blocked.
    EXPECT_EQ(formatted, static_cast<int>(want.size())) << "values formatted below the level";
    // LogLevel() reports an unset level as INFO, the same as OrInfo.
    EXPECT_EQ(log.LogLevel(), c.configured.OrInfo());
  }
}

// A second Create with a taken name fails and changes nothing: the first logger keeps its level
// and its file.
TEST_F(LoggerTest, CreateTwiceKeepsTheFirstLoggerAndSaysSo) {
  Config first = FileConfig();
  first.LogLevel = LogLevel::kWarn;
  Log log = Make(first);

  Config second = first;
  second.FileName = "elsewhere.log";
  second.LogLevel = LogLevel::kTrace;
  auto again = Create(second);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(),
            "LoggerAlreadyInitialized for name :: " + first.Name + " and File :: elsewhere.log");
  EXPECT_EQ(log.LogLevel(), LogLevel::kWarn);
  EXPECT_EQ(GetViaName(first.Name)->CurrentConfig().FileName, first.FileName);
}

// The logger made this way uses the process name for its name, service and file name, and places
// the file in the executable's folder.
TEST_F(LoggerTest, GetMakesTheProcessLoggerWithEveryDefault) {
  // Nothing in this test program creates the process-name logger but this
  // test, so Get finds none and makes the default one.
  const Config config = Get().CurrentConfig();
  const std::string process = ProcessName();
  EXPECT_EQ(config.Name, process);
  EXPECT_EQ(config.FileName, PathToUtf8(ExecutableDir() / PathFromUtf8(process + ".log")));
  EXPECT_EQ(config.ServiceName, process);
  EXPECT_EQ(config.Destination, Destination::kFile);
  EXPECT_EQ(config.LogFormat, "Text");
  EXPECT_EQ(config.Filler, "-");
  EXPECT_EQ(Get().LogLevel(), LogLevel::kInfo);

  // An empty name means the process name, which is now taken.
  auto created = Create(Config{});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Text(),
            "LoggerAlreadyInitialized for name :: " + process + " and File :: " + config.FileName);
  EXPECT_EQ(GetViaName("")->CurrentConfig().Name, process);
}

// Zero or negative limits become 20, 30 and 5. With no FileName, the file is the process name,
// "-", and the logger name with its spaces removed, so " two words" becomes "twowords".
TEST_F(LoggerTest, FillsInDefaultsAndTheFileNameFromTheLoggerName) {
  Config config;
  config.Name = UniqueName(" two words");
  config.MaxSize = 0;
  config.MaxAge = -1;
  config.MaxBackups = 0;
  const Config filled = Make(config).CurrentConfig();
  EXPECT_EQ(filled.MaxSize, 20);
  EXPECT_EQ(filled.MaxAge, 30);
  EXPECT_EQ(filled.MaxBackups, 5);
  EXPECT_EQ(filled.FileName,
            PathToUtf8(ExecutableDir() / PathFromUtf8(ProcessName() + "-" + UniqueName("twowords") + ".log")));
  EXPECT_EQ(filled.ServiceName, ProcessName());
  EXPECT_EQ(filled.LogFormat, "Text");
}

// The discard logger is registered without any test creating it; lines logged through it go
// nowhere.
TEST_F(LoggerTest, GetViaNameFindsRegisteredLoggersOnly) {
  auto discard = GetViaName(kDiscardLoggerName);
  ASSERT_TRUE(discard);
  EXPECT_EQ(discard->CurrentConfig().Destination, Destination::kDiscard);
  discard->Info("tx", "goes nowhere");

  auto missing = GetViaName("nobody by this name");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "logger with Name: nobody by this name does not exist");
}

// Every Log for a name shares one logger, so Update is seen through `held` and `made` alike,
// including its new level and file.
TEST_F(LoggerTest, UpdateChangesTheLoggerForEveryHolder) {
  // Not registered yet: the same as Create.
  Config config = FileConfig();
  auto made = Update(config);
  ASSERT_TRUE(made);
  Log held = *GetViaName(config.Name);
  held.Info("tx", "to the first file");

  Config changed = FileConfig("-second");
  changed.Name = config.Name;
  changed.LogLevel = LogLevel::kError;
  changed.ServiceName = "";
  ASSERT_TRUE(Update(changed));
  held.Info("tx", "filtered now");
  held.Error("tx", "E", "to the second file");

  // The old file keeps only the line written before the update; "filtered now" was dropped at
  // level ERROR.
  EXPECT_EQ(Lines(ReadFile(config.FileName)).size(), 1u);
  const auto second = Lines(ReadFile(changed.FileName));
  ASSERT_EQ(second.size(), 1u);
  // An empty ServiceName falls back to the process name, just as for a new logger.
  EXPECT_THAT(second[0], HasSubstr(" " + ProcessName() + " tx "));  // empty service name: the process name
  EXPECT_THAT(second[0], HasSubstr("ERROR  E to the second file"));
  EXPECT_EQ(made->LogLevel(), LogLevel::kError);
}

// Closable counts Close calls, to show that the logger's wrapping never passes a close through to
// the writer it was given.
TEST_F(LoggerTest, SetWriterRedirectsTextLinesAndNeverClosesTheGivenWriter) {
  class Closable final : public WriteCloser {
   public:
    base::Result<std::size_t> Write(std::string_view bytes) override {
      text += bytes;
      return bytes.size();
    }
    base::Result<void> Close() override {
      ++closed;
      return {};
    }
    std::string text;
    int closed = 0;
  };
  Config config = FileConfig();
  config.LogFormat = "JSON";
  Log json = Make(config);
  auto mine = std::make_shared<Closable>();
  json.SetWriter(mine);
  json.Info("tx", "JSON lines keep their file");
  // For a JSON logger SetWriter has no effect on where lines go: they still reach the file.
  EXPECT_EQ(mine->text, "");
  EXPECT_EQ(Lines(ReadFile(config.FileName)).size(), 1u);

  auto memory = std::make_shared<MemoryWriter>();
  Log text = MakeInMemory(memory, LogLevel::kInfo, "-text");
  text.Info("tx", "one");
  // GetWriter returns the writer in use; a write through it goes to `memory` as-is, without a
  // prefix.
  ASSERT_TRUE(text.GetWriter()->Write("raw\n"));
  EXPECT_EQ(memory->Writes().size(), 2u);
  EXPECT_EQ(memory->Last(), "raw\n");

  text.SetWriter(mine);
  text.Info("tx", "two");
  text.SetWriter(memory);  // replaces (and would close) the wrapper around `mine`
  // The explicit Close and the replacement above both act on wrappers; neither reaches mine.Close,
  // so `closed` stays zero.
  ASSERT_TRUE(text.GetWriter()->Close());
  EXPECT_EQ(mine->closed, 0);
  EXPECT_THAT(mine->text, HasSubstr("INFO   two\n"));

  // Handing back what GetWriter gave, as a configuration reload does, keeps
  // one layer of wrapping however often it happens.
  for (int i = 0; i < 3; ++i) text.SetWriter(text.GetWriter());
  text.Info("tx", "three");
  // After three rounds of re-wrapping, lines still reach `memory`.
  EXPECT_THAT(memory->Last(), HasSubstr("INFO   three\n"));
}

// JSON lines put their fields in a fixed order. The date is ISO 8601 UTC with trailing zeros cut,
// so .009010 becomes .00901. The transaction id is written as CorrelationId.
TEST_F(LoggerTest, WritesJsonLinesWithCallerEventHostServiceAndResource) {
  Config config = FileConfig();
  config.LogFormat = "JSON";
  config.ServiceVersion = "1.2";
  Log log = Make(config);
  log.Info("tx-9", "x"); const int infoLine = __LINE__;
  log.Error("tx-9", "StepFailed", "because %v", 7);
  log.Debug("tx-9", "below the level");

  const auto lines = Lines(ReadFile(config.FileName));
  ASSERT_EQ(lines.size(), 2u);
  auto info = ParseLine(lines[0]);
  EXPECT_THAT(Keys(info), ElementsAre("Caller", "Event", "Host", "Service", "Resource"));
  EXPECT_EQ(info["Caller"], "logger/logger_test.cpp:" + std::to_string(infoLine));
  EXPECT_EQ(info["Event"], ParseLine(R"({"Date":"2024-03-05T06:07:08.00901Z","Type":"INFO","Message":"x"})"));
  EXPECT_EQ(info["Host"]["HostName"], Hostname("-"));
  EXPECT_EQ(info["Service"], ParseLine(R"({"Name":"SVC","Version":"1.2"})"));
  EXPECT_EQ(info["Resource"], ParseLine(R"({"CorrelationId":"tx-9"})"));

  auto error = ParseLine(lines[1]);
  EXPECT_EQ(error["Event"]["Type"], "ERROR");
  // As in TEXT, the error id comes before the formatted message, separated by one space.
  EXPECT_EQ(error["Event"]["Message"], "StepFailed because 7");
}

// Both loggers have the same configuration except where their output goes, so any difference in
// line counts comes from the destination.
TEST_F(LoggerTest, JsonToStandardOutputIsSampledAndToAFileIsNot) {
  Config config = FileConfig();
  config.LogFormat = "JSON";
  Log file = Make(config);
  config.Name = UniqueName("-stdout");
  config.Destination = Destination::kStdout;
  Log out = Make(config);

  ::testing::internal::CaptureStdout();
  // Of 250 INFO lines in one second, standard output keeps the first 100 and then only the 200th,
  // 101 lines in all, while the file receives all 250.
  for (int i = 1; i <= 250; ++i) {
    out.Info("tx", "%d", i);
    file.Info("tx", "%d", i);
  }
  // Counts are kept per level, so the first WARN line is printed even after INFO lines were
  // dropped.
  out.Warn("tx", "another level counts apart");
  // Moving the clock into the next second resets the count, so this INFO line is printed again,
  // bringing the total to 103.
  clock_.Advance(std::chrono::seconds(1));
  out.Info("tx", "a new second starts a new count");
  const auto printed = Lines(::testing::internal::GetCapturedStdout());

  std::vector<std::string> messages;
  for (const auto& line : printed) messages.push_back(ParseLine(line)["Event"]["Message"].get<std::string>());
  ASSERT_EQ(messages.size(), 103u);
  EXPECT_EQ(messages[99], "100");
  EXPECT_EQ(messages[100], "200");
  EXPECT_EQ(messages[101], "another level counts apart");
  EXPECT_EQ(messages[102], "a new second starts a new count");
  EXPECT_EQ(Lines(ReadFile(config.FileName)).size(), 250u);
}

TEST_F(LoggerTest, LogEventWritesCallerMadeEventsWithoutALevelGate) {
  Event event;
  // The event's date is an hour before the clock, so the output shows the event's own date and not
  // the clock's.
  event.Date = kNow - std::chrono::hours(1);
  event.LogLevel = " WARN";
  event.Message = "made by hand";
  ContextData data;
  data.ClientID = "client";
  const Context context = WithCorrelation(Context{}, data);

  auto memory = std::make_shared<MemoryWriter>();
  Log off = MakeInMemory(memory, LogLevel::kOff, "-text");
  // Even at level kOff the TEXT logger writes the event: the line prefix uses the clock, the level
  // text " WARN" appears exactly as given, and the body is the event as JSON, with the client id
  // under ClientID.
  off.LogEvent(context, event); const int line = __LINE__;
  EXPECT_EQ(memory->Last(),
            std::string(kStamp) + " " + Hostname("-") + " SVC  logger/logger_test.cpp:" + std::to_string(line) +
                ":  WARN " +
                R"({"Event":{"Date":"2024-03-05T05:07:08.00901Z","Type":" WARN","Message":"made by hand"},)"
                R"("Resource":{"ClientID":"client"}})" + "\n");

  // What JSON cannot hold is printed plainly instead.
  Event odd = event;
  // NaN has no JSON form, so the event is written as a plain dump of its fields instead.
  odd.Data["ratio"] = std::numeric_limits<double>::quiet_NaN();
  off.LogEvent(context, odd);
  EXPECT_THAT(memory->Last(),
              HasSubstr(":  WARN {Event:{Date:2024-03-05T05:07:08.00901Z Source: LogLevel: WARN Message:made by hand"));

  Config config = FileConfig();
  config.LogFormat = "JSON";
  config.LogLevel = LogLevel::kError;
  // Both loggers share one file. The JSON logger at ERROR drops the WARN event; the one at INFO
  // writes it with the level trimmed to "WARN" and the client id under ClientId.
  Make(config).LogEvent(context, event);
  config.Name = UniqueName("-info");
  config.LogLevel = LogLevel::kInfo;
  Make(config).LogEvent(context, event);
  const auto lines = Lines(ReadFile(config.FileName));
  ASSERT_EQ(lines.size(), 1u) << "at level ERROR the JSON output drops the event";
  auto written = ParseLine(lines[0]);
  EXPECT_EQ(written["Event"],
            ParseLine(R"({"Date":"2024-03-05T06:07:08.00901Z","Type":"WARN","Message":"made by hand"})"));
  EXPECT_EQ(written["Resource"], ParseLine(R"({"ClientId":"client"})"));
}

TEST_F(LoggerTest, WithMakesAnIndependentCopyThatOptionsChange) {
  Config config = FileConfig();
  config.LogFormat = "JSON";
  Log original = Make(config);
  ContextData data;
  data.PartnerID = "partner";
  // The copy adds "job" to each Event and takes PartnerId from its context; `plain` is a copy with
  // no options.
  Log copy = original.With({WithData("job", 17), WithContext(WithCorrelation(Context{}, data))});
  Log plain = original.With();

  copy.Info("tx", "from the copy");
  plain.Info("tx", "from the plain copy");
  ContextData own;
  own.TransactionID = "own-tx";
  // A call's own context takes the place of the copy's context, so this line has only
  // CorrelationId own-tx and no PartnerId.
  copy.InfoC(WithCorrelation(Context{}, own), "call context");

  Config raised = config;
  raised.LogLevel = LogLevel::kError;
  // Update raises only the registered logger to ERROR. Copies made by With keep their own level,
  // so `plain` still writes at INFO.
  ASSERT_TRUE(Update(raised));
  original.Info("tx", "filtered");
  plain.Info("tx", "the copy keeps its level");
  EXPECT_EQ(plain.LogLevel(), LogLevel::kInfo);

  const auto lines = Lines(ReadFile(config.FileName));
  // Four lines: three from before the update, then the one from `plain`; the line from `original`
  // is filtered.
  ASSERT_EQ(lines.size(), 4u);
  auto fromCopy = ParseLine(lines[0]);
  EXPECT_EQ(fromCopy["Event"]["job"], 17);
  EXPECT_EQ(fromCopy["Resource"], ParseLine(R"({"PartnerId":"partner","CorrelationId":"tx"})"));
  EXPECT_EQ(ParseLine(lines[1])["Resource"], ParseLine(R"({"CorrelationId":"tx"})"));
  EXPECT_EQ(ParseLine(lines[2])["Resource"], ParseLine(R"({"CorrelationId":"own-tx"})"));
  EXPECT_EQ(ParseLine(lines[3])["Event"]["Message"], "the copy keeps its level");
}

TEST_F(LoggerTest, UnwritableFilesNeverStopTheCaller) {
  // A file where the folder should be makes the log file impossible to open.
  testing::WriteFile(dir_ / "blocked", "a file where a folder should be\n");
  Config config = FileConfig();
  config.FileName = PathToUtf8(dir_ / "blocked" / "app.log");
  Log blocked = Make(config);
  blocked.Info("tx", "lost");
  blocked.Error("tx", "E", "lost too");
  config.LogFormat = "JSON";
  config.Name = UniqueName("-json");
  ::testing::internal::CaptureStderr();
  Make(config).Info("tx", "lost as JSON");
  const std::string reported = ::testing::internal::GetCapturedStderr();
  // A failed JSON write is reported on standard error, and the call still returns normally.
  EXPECT_NE(reported.find(" write error: "), std::string::npos) << "the failure goes to standard error: " << reported;
#ifdef __linux__
  // On Linux, writes to /dev/full always fail for lack of space, giving a case where the file
  // opens but writing fails.
  config.FileName = "/dev/full";
  config.LogFormat = "Text";
  config.Name = UniqueName("-full");
  Make(config).Info("tx", "no room");
#endif
}

// Loggers are updated and their writers swapped while other threads log:
// lines stay whole and nothing reaches a writer after its replacement
// closed it (run under the sanitizers natively).
TEST_F(LoggerTest, UpdatesAndWriterSwapsRaceSafelyWithLogging) {
  // With no time source set, lines in this test carry the real time.
  SetTimeSource(nullptr);
  constexpr int kLoggingThreads = 4;
  constexpr int kUpdates = 20;
  Config config = FileConfig("-0");
  // The file carries the "-0" suffix, but the name has none, so every later Update targets the
  // same registered logger.
  config.Name = UniqueName();
  Log log = Make(config);

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kLoggingThreads; ++t) {
    // Each thread uses the shared `log`, so every Update and SetWriter below happens while lines
    // are being written.
    threads.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        log.Info("tx", "thread %d line %d with some text to make it longer", t, i);
        if (i % 7 == 0) log.Error("tx", "E", "thread %d error %d", t, i);
      }
    });
  }

  std::vector<std::string> files{config.FileName};
  std::vector<std::uintmax_t> sizesWhenReplaced;
  std::vector<std::shared_ptr<MemoryWriter>> memories;
  for (int u = 1; u <= kUpdates; ++u) {
    const std::string previous = files.back();
    Config next = FileConfig("-" + std::to_string(u));
    next.Name = config.Name;
    // Every third update raises the level to ERROR, every fourth switches to JSON, and every fifth
    // then also swaps in a memory writer.
    next.LogLevel = u % 3 == 0 ? LogLevel::kError : LogLevel::kInfo;
    next.LogFormat = u % 4 == 0 ? "JSON" : "Text";
    ASSERT_TRUE(Update(next));
    std::error_code ec;
    // The old file's size is read as soon as Update returns. If nothing writes to that file
    // afterwards, the size is the same at the end; a missing file gives the same error value both
    // times.
    sizesWhenReplaced.push_back(std::filesystem::file_size(previous, ec));
    files.push_back(next.FileName);
    if (u % 5 == 0) {
      memories.push_back(std::make_shared<MemoryWriter>());
      log.SetWriter(memories.back());
    }
    std::this_thread::yield();
  }
  stop = true;
  for (auto& thread : threads) thread.join();

  for (int u = 0; u < kUpdates; ++u) {
    std::error_code ec;
    // Every file but the last was replaced, so any growth after its replacement fails here.
    EXPECT_EQ(std::filesystem::file_size(files[u], ec), sizesWhenReplaced[u]) << "written after close: " << files[u];
  }
  // A JSON line must end by closing both objects; a TEXT line must contain the whole text of one
  // of the two messages.
  auto whole = [](const std::string& line) {
    if (line.starts_with("{\"Caller\":")) return line.ends_with("}}");
    return line.find(" with some text") != std::string::npos || line.find(" error ") != std::string::npos;
  };
  for (const auto& file : files) {
    for (const auto& line : Lines(ReadFile(file))) EXPECT_TRUE(whole(line)) << line;
  }
  for (const auto& memory : memories) {
    // Each write to a memory writer must be exactly one whole line ending in a line feed.
    for (const auto& write : memory->Writes()) {
      EXPECT_TRUE(write.ends_with("\n") && whole(write.substr(0, write.size() - 1))) << write;
    }
  }
}

}  // namespace
}  // namespace brivel::logger
