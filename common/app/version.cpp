/*
 * Implements the version record: Time's text form and parsers, its JSON hooks, and the
 * process-wide build metadata. GetMetadata builds the record once from the generated build
 * settings, the current clock and standard output for notices. VersionOf picks the fields that the
 * Version command prints, and WriteVersion turns them into one JSON text given to a Writer. The
 * base parsers supply the instant, and the zone offset is read again from the end of the text so
 * that it survives a round trip.
 */
#include "common/app/version.h"

#include <mutex>
#include <utility>

namespace brivel::app {
namespace {

constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The caller must already have checked that both characters are digits; "07" gives 7.
int TwoDigits(std::string_view text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

// The zone offset at the end of a timestamp that has already been parsed:
// "Z", "+hh:mm" (RFC 3339) or "+hhmm" (RFC 1123).
int TrailingOffsetSeconds(std::string_view text, bool withColon) {
  // The width includes the sign: "+hh:mm" has 6 characters, "+hhmm" has 5.
  const std::size_t width = withColon ? 6 : 5;
  if (text.size() < width || text.back() == 'Z') return 0;
  const std::string_view zone = text.substr(text.size() - width);
  if (zone[0] != '+' && zone[0] != '-') return 0;
  const std::string_view hours = zone.substr(1, 2);
  // The minutes follow the colon at index 4, or start at index 3 when there is no colon.
  const std::string_view minutes = zone.substr(withColon ? 4 : 3, 2);
  if (!IsDigit(hours[0]) || !IsDigit(hours[1]) || !IsDigit(minutes[0]) || !IsDigit(minutes[1])) return 0;
  // For "-07:00", 7*3600 + 0*60 = 25200, which is negated to -25200; "+0530" gives 5*3600 + 30*60
  // = 19800.
  const int seconds = TwoDigits(hours) * kSecondsPerHour + TwoDigits(minutes) * kSecondsPerMinute;
  return zone[0] == '-' ? -seconds : seconds;
}

}  // namespace

std::string Time::Rfc3339() const {
  if (!instant_) return std::string(kZeroText);
  return base::FormatRfc3339Nano(*instant_, offsetSeconds_);
}

base::Result<Time> ParseTimeRfc3339(std::string_view text) {
  // The zero time has no TimePoint, so its exact text maps to the default Time before the base
  // parser is tried.
  if (text == Time::kZeroText) return Time();
  auto instant = base::ParseRfc3339(text);
  if (!instant) return base::Fail(std::move(instant.error()));
  return Time::At(*instant, TrailingOffsetSeconds(text, true));
}

base::Result<Time> ParseTimeRfc1123Z(std::string_view text) {
  auto instant = base::ParseRfc1123Z(text);
  if (!instant) return base::Fail(std::move(instant.error()));
  return Time::At(*instant, TrailingOffsetSeconds(text, false));
}

base::Result<void> ReadJson(const nlohmann::json& value, Time& out) {
  // Null returns success without touching `out`, so the value it held before stays.
  if (value.is_null()) return {};
  if (!value.is_string()) return base::Fail("Time.UnmarshalJSON: input is not a JSON string");
  auto parsed = ParseTimeRfc3339(value.get_ref<const std::string&>());
  if (!parsed) return base::Fail(std::move(parsed.error()));
  out = *parsed;
  return {};
}

void WriteJson(base::json::Writer& writer, const Time& value) { writer.String(value.Rfc3339()); }

void Describe(base::Describer& d, const Time& value) { d.Text(value.Rfc3339()); }

std::string Text(const SymanticVersion& version) {
  return base::Format("%v.%v.%v.%v", version.Major, version.Minor, version.Patch, version.Build);
}

void Describe(base::Describer& d, const SymanticVersion& version) { d.Text(Text(version)); }

MetadataResult BuildMetadata(const BuildSettings& settings, base::TimePoint now, const Writer& notice) {
  MetadataResult result;
  Metadata& metadata = result.metadata;
  metadata.RunningSince = Time::At(now);
  // The build values are set before the metadata text is decoded, so members the text gives
  // overwrite them and the others keep them.
  if (auto compiled = ParseTimeRfc1123Z(settings.compileTime)) {
    metadata.CompiledOn = *compiled;
  } else {
    // Only a broken build gets here; the line shows up in front of whatever
    // the program prints next, which is all the notice it needs.
    [[maybe_unused]] const auto written = notice(compiled.error().Text() + "\n");
    metadata.CompiledOn = Time::At(now);
  }
  metadata.BuildSHA = settings.buildRevision;
  if (auto decoded = base::json::ReadInto(settings.metadataJson, metadata); !decoded) {
    result.error = std::move(decoded.error());
  }
  return result;
}

MetadataResult GetMetadata() {
  static std::once_flag once;
  // Never destroyed: other threads may still read it while the process exits.
  static auto* stored = new Metadata;
  std::optional<base::Error> error;
  std::call_once(once, [&] {
    // The notice for an unparsable compile time goes straight to standard output.
    MetadataResult built = BuildMetadata(GetBuildSettings(), std::chrono::system_clock::now(), StandardOutput());
    *stored = std::move(built.metadata);
    // Only the call that runs the builder sets `error`; every later call returns the stored record
    // with no error.
    error = std::move(built.error);
  });
  return {*stored, std::move(error)};
}

Version VersionOf(const Metadata& metadata) {
  return Version{
      .Name = metadata.StringFileInfo.Filename,
      .FileVersion = Text(metadata.FixedFileInfo.FileVersion),
      .ProductVersion = metadata.StringFileInfo.ProductVersion,
      .LastModifiedOn = Time(),
      .BuildSHA = metadata.BuildSHA,
      .CompiledOn = metadata.CompiledOn,
      .RunningSince = metadata.RunningSince,
  };
}

base::Result<Version> CreateVersion() {
  MetadataResult got = GetMetadata();
  if (got.error) return base::Fail(std::move(*got.error));
  return VersionOf(got.metadata);
}

base::Result<void> WriteVersion(const Writer& out) {
  auto version = CreateVersion();
  if (!version) return base::Fail(std::move(version.error()));
  // The whole record is serialized first and handed to `out` in one call, so a writer error comes
  // back unchanged.
  return out(base::json::WriteText(*version));
}

}  // namespace brivel::app
