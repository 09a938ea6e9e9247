/*
 * Tests the lenient level and destination readers and Config's JSON round trip. The reader tests
 * pass raw JSON text, quotes and white space included, and expect a case-insensitive match or the
 * INFO or FILE default. The Config test reads a full object, checks that odd level and destination
 * values never fail the read, then writes an unset Config and reads it back.
 */
#include "common/logger/level.h"

#include <gtest/gtest.h>

#include "common/base/json.h"
#include "common/logger/logger.h"

namespace brivel::logger {
namespace {

TEST(LevelFromJson, MatchesWordsInAnyCaseAndFallsBackToInfo) {
  const struct {
    std::string_view raw;
    LogLevel want;
  } cases[] = {
      {R"("INFO")", LogLevel::kInfo},       {R"("debug")", LogLevel::kDebug},
      {" \t\"Trace\"\n", LogLevel::kTrace}, {R"("off")", LogLevel::kOff},
      {R"("fatal")", LogLevel::kFatal},     {R"("warn")", LogLevel::kWarn},
      {R"("error")", LogLevel::kError},     {R"("verbose")", LogLevel::kInfo},
      {R"("")", LogLevel::kInfo},           {"null", LogLevel::kInfo},
      {"40", LogLevel::kInfo},              {"", LogLevel::kInfo},
      // The quotes are part of the comparison: the bare word is not a JSON string.
      {"DEBUG", LogLevel::kInfo},
  };
  // Streaming `c.raw` names the failing input, since several cases expect the same INFO fallback.
  for (const auto& c : cases) EXPECT_EQ(LevelFromJson(c.raw), c.want) << c.raw;
}

TEST(DestinationFromJson, MatchesWordsAndNeverChoosesMemory) {
  const struct {
    std::string_view raw;
    Destination want;
  } cases[] = {
      {R"("stdout")", Destination::kStdout}, {R"("STDERR")", Destination::kStderr},
      {R"("Discard")", Destination::kDiscard}, {R"("file")", Destination::kFile},
      {R"("memory")", Destination::kFile},   {"null", Destination::kFile},
      {"2", Destination::kFile},
  };
  // "2" is a JSON number, not a quoted word, so it lands on FILE even though STDOUT's order is 2;
  // "memory" lands on FILE because MEMORY cannot be chosen from JSON.
  for (const auto& c : cases) EXPECT_EQ(DestinationFromJson(c.raw), c.want) << c.raw;
}

TEST(Destination, OrdersOutsideTheTableMeanFileAndMemoryIsNotStdout) {
  EXPECT_EQ(Destination{}.Normalized(), Destination::kFile);
  EXPECT_EQ((Destination{7, "\"ELSEWHERE\""}.Normalized()), Destination::kFile);
  // MEMORY's order 2 lies inside FILE..DISCARD (1..4), so Normalized keeps it.
  EXPECT_EQ(Destination::kMemory.Normalized(), Destination::kMemory);
  // MEMORY and STDOUT share order 2 and differ only in value, which equality also compares.
  EXPECT_NE(Destination::kMemory, Destination::kStdout);
}

TEST(LogLevel, UnsetCountsAsInfo) {
  // An unset level has an empty name, which OrInfo turns into INFO.
  EXPECT_EQ(LogLevel{}.OrInfo(), LogLevel::kInfo);
  EXPECT_EQ(LogLevel{}.Word(), "INFO");
  EXPECT_EQ(LogLevel::kWarn.Word(), "WARN");
}

TEST(ConfigJson, ReadsLenientlyAndWritesWords) {
  auto config = base::json::Read<Config>(R"({
    "name": "svc", "filename": "x.log", "maxsize": 7, "maxage": 3, "maxbackups": 2,
    "servicename": "S", "commitid": "abc", "environment": "prod", "filler": "?",
    "logLevel": "debug", "destination": "memory", "format": "JSON", "RelativeCallDepth": 1,
    "unknown": true})");
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ(config->Name, "svc");
  EXPECT_EQ(config->MaxSize, 7);
  EXPECT_EQ(config->CommitSHA, "abc");
  EXPECT_EQ(config->CurrentEnvironment, "prod");
  EXPECT_EQ(config->LogLevel, LogLevel::kDebug);
  // "memory" in the configuration reads as FILE.
  EXPECT_EQ(config->Destination, Destination::kFile);
  EXPECT_EQ(config->LogFormat, "JSON");
  EXPECT_EQ(config->RelativeCallDepth, 1);

  // Levels and destinations never make reading fail.
  auto odd = base::json::Read<Config>(R"({"logLevel": 12, "destination": {"a": 1}})");
  ASSERT_TRUE(odd) << odd.error().Text();
  EXPECT_EQ(odd->LogLevel, LogLevel::kInfo);
  EXPECT_EQ(odd->Destination, Destination::kFile);

  // The level is left unset, so the written text must show it as INFO, what it counts as.
  Config unset;
  unset.Destination = Destination::kStderr;
  const std::string text = base::json::WriteText(unset);
  EXPECT_NE(text.find(R"("logLevel":"INFO")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("destination":"STDERR")"), std::string::npos) << text;
  auto back = base::json::Read<Config>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Destination, Destination::kStderr);
}

}  // namespace
}  // namespace brivel::logger
