/*
 * Reads log level and destination words from JSON configuration and writes them back as bare
 * words. Reading dumps the JSON value to text, trims JSON whitespace and upper-cases ASCII
 * letters, then compares the result with each constant's value; a JSON string dumps with its
 * quotes, so "info" becomes "\"INFO\"" before the comparison. Input that matches nothing never
 * fails: it becomes INFO or FILE.
 */
#include "common/logger/level.h"

#include <array>

namespace brivel::logger {
namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string NormalizeRaw(std::string_view raw) {
  while (!raw.empty() && IsJsonSpace(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && IsJsonSpace(raw.back())) raw.remove_suffix(1);
  std::string out(raw);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view Unquote(std::string_view quoted) {
  if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"') {
    return quoted.substr(1, quoted.size() - 2);
  }
  return quoted;
}

}  // namespace

std::string_view LogLevel::Word() const { return Unquote(OrInfo().value); }

Destination Destination::Normalized() const {
  // A destination whose order lies outside kFile through kDiscard is treated as kFile.
  if (order < kFile.order || order > kDiscard.order) return kFile;
  return *this;
}

std::string_view Destination::Word() const { return Unquote(value); }

LogLevel LevelFromJson(std::string_view raw) {
  static constexpr std::array kLevels{LogLevel::kOff,  LogLevel::kFatal, LogLevel::kError, LogLevel::kWarn,
                                      LogLevel::kInfo, LogLevel::kDebug, LogLevel::kTrace};
  const std::string word = NormalizeRaw(raw);
  for (const LogLevel& level : kLevels) {
    // The raw text keeps its quotes, so a bare word such as INFO without quotes matches only if
    // the constant's value has none.
    if (word == level.value) return level;
  }
  return LogLevel::kInfo;
}

Destination DestinationFromJson(std::string_view raw) {
  // MEMORY is deliberately absent: configuration files cannot choose it.
  static constexpr std::array kDestinations{Destination::kFile, Destination::kStdout, Destination::kStderr,
                                            Destination::kDiscard};
  const std::string word = NormalizeRaw(raw);
  for (const Destination& destination : kDestinations) {
    if (word == destination.value) return destination;
  }
  return Destination::kFile;
}

base::Result<void> ReadJson(const nlohmann::json& value, LogLevel& out) {
  // The replace handler swaps invalid UTF-8 for a substitute instead of throwing; a number or
  // object dumps to text that matches no level, so it falls back to INFO, and reading never
  // returns an error.
  out = LevelFromJson(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return {};
}

void WriteJson(base::json::Writer& writer, const LogLevel& level) { writer.String(level.Word()); }

base::Result<void> ReadJson(const nlohmann::json& value, Destination& out) {
  out = DestinationFromJson(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return {};
}

void WriteJson(base::json::Writer& writer, const Destination& destination) {
  // Normalized is applied first, so an out-of-range destination is written as FILE's word.
  writer.String(destination.Normalized().Word());
}

}  // namespace brivel::logger
