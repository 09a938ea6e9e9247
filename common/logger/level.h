// The logger's levels, destinations and line formats.
//
// Levels and destinations are small records rather than enums because both
// programs' configuration files carry them as JSON words, read leniently: a
// word that names nothing we know falls back to INFO or FILE instead of
// failing the whole configuration.
#pragma once

#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/base/json.h"

namespace brivel::logger {

struct LogLevel {
  int order = 0;           // the rank the level gate compares
  std::string_view name;   // six characters, blank-padded: what TEXT lines print
  std::string_view value;  // the level word in double quotes: the JSON form

  static const LogLevel kOff;
  static const LogLevel kFatal;
  static const LogLevel kError;
  static const LogLevel kWarn;
  static const LogLevel kInfo;
  static const LogLevel kDebug;
  static const LogLevel kTrace;

  // A level that was never set counts as INFO.
  [[nodiscard]] constexpr const LogLevel& OrInfo() const;
  // The bare word ("INFO"), as JSON lines and structured events carry it.
  [[nodiscard]] std::string_view Word() const;

  friend constexpr bool operator==(const LogLevel& a, const LogLevel& b) {
    return a.order == b.order && a.name == b.name && a.value == b.value;
  }
};

inline constexpr LogLevel LogLevel::kOff{0, "OFF   ", "\"OFF\""};
inline constexpr LogLevel LogLevel::kFatal{10, "FATAL ", "\"FATAL\""};
inline constexpr LogLevel LogLevel::kError{20, "ERROR ", "\"ERROR\""};
inline constexpr LogLevel LogLevel::kWarn{30, "WARN  ", "\"WARN\""};
inline constexpr LogLevel LogLevel::kInfo{40, "INFO  ", "\"INFO\""};
inline constexpr LogLevel LogLevel::kDebug{50, "DEBUG ", "\"DEBUG\""};
inline constexpr LogLevel LogLevel::kTrace{60, "TRACE ", "\"TRACE\""};

constexpr const LogLevel& LogLevel::OrInfo() const { return name.empty() ? kInfo : *this; }

struct Destination {
  int order = 0;
  std::string_view value;  // the destination word in double quotes

  static const Destination kFile;
  static const Destination kStdout;
  static const Destination kStderr;
  static const Destination kDiscard;
  // Shares its order with STDOUT, so equality compares both fields. Writes no
  // TEXT lines and names a JSON sink we do not provide: a logger pointed here
  // writes nothing. It cannot be chosen from JSON.
  static const Destination kMemory;

  // Orders outside FILE..DISCARD (the unset 0 included) mean FILE.
  [[nodiscard]] Destination Normalized() const;
  [[nodiscard]] std::string_view Word() const;

  friend constexpr bool operator==(const Destination& a, const Destination& b) {
    return a.order == b.order && a.value == b.value;
  }
};

inline constexpr Destination Destination::kFile{1, "\"FILE\""};
inline constexpr Destination Destination::kStdout{2, "\"STDOUT\""};
inline constexpr Destination Destination::kStderr{3, "\"STDERR\""};
inline constexpr Destination Destination::kDiscard{4, "\"DISCARD\""};
inline constexpr Destination Destination::kMemory{2, "\"MEMORY\""};

// "Text" (the default) or "JSON". Only the exact word "JSON" selects JSON
// lines; anything else, the empty text included, gives TEXT lines.
using LogFormat = std::string;
inline constexpr std::string_view kTextFormat = "Text";
inline constexpr std::string_view kJsonFormat = "JSON";

// Lenient readers over the raw JSON text of a value (quotes included):
// surrounding white space is dropped, the rest upper-cased and compared with
// each constant's quoted value. No match gives INFO or FILE; never fails, so
// null, numbers and unknown words all land on the default.
[[nodiscard]] LogLevel LevelFromJson(std::string_view raw);
[[nodiscard]] Destination DestinationFromJson(std::string_view raw);

// JSON forms for the JSON helper: the bare word ("INFO", "FILE"). A level or
// destination never set is written as what it counts as, INFO or FILE.
// Reading never fails.
base::Result<void> ReadJson(const nlohmann::json& value, LogLevel& out);
void WriteJson(base::json::Writer& writer, const LogLevel& level);
base::Result<void> ReadJson(const nlohmann::json& value, Destination& out);
void WriteJson(base::json::Writer& writer, const Destination& destination);

}  // namespace brivel::logger
