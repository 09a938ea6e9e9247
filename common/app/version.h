// The version record that "Version" prints, and the build metadata it is
// made from. The metadata text, the compile time and the build revision are
// fixed when the program is built (CMake writes them into a generated
// source); the record adds when the process started.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/app/output.h"
#include "common/base/error.h"
#include "common/base/fields.h"
#include "common/base/format.h"
#include "common/base/json.h"
#include "common/base/time.h"

namespace brivel::app {

// A moment as the version record keeps it: an instant and the zone offset it
// was given in, or the zero time (0001-01-01T00:00:00Z), which stands for "not
// known" and lies far outside what a base::TimePoint can hold.
class Time {
 public:
  static constexpr std::string_view kZeroText = "0001-01-01T00:00:00Z";

  Time() = default;  // the zero time
  static Time At(base::TimePoint instant, int offsetSeconds = 0) { return Time(instant, offsetSeconds); }

  [[nodiscard]] bool IsZero() const { return !instant_.has_value(); }
  [[nodiscard]] const std::optional<base::TimePoint>& Instant() const { return instant_; }
  [[nodiscard]] int OffsetSeconds() const { return offsetSeconds_; }

  // RFC 3339 with at most nine fraction digits (trailing zeros dropped), "Z"
  // at offset 0, otherwise "+hh:mm" or "-hh:mm".
  [[nodiscard]] std::string Rfc3339() const;

  friend bool operator==(const Time&, const Time&) = default;

 private:
  Time(base::TimePoint instant, int offsetSeconds) : instant_(instant), offsetSeconds_(offsetSeconds) {}
  std::optional<base::TimePoint> instant_;
  int offsetSeconds_ = 0;
};

// Both keep the zone offset the text gives. The zero time's own text is
// accepted by ParseTimeRfc3339, so that what we write reads back.
[[nodiscard]] base::Result<Time> ParseTimeRfc3339(std::string_view text);
[[nodiscard]] base::Result<Time> ParseTimeRfc1123Z(std::string_view text);

// JSON form: the RFC 3339 text; null leaves the value as it was.
[[nodiscard]] base::Result<void> ReadJson(const nlohmann::json& value, Time& out);
void WriteJson(base::json::Writer& writer, const Time& value);
void Describe(base::Describer& d, const Time& value);

struct SymanticVersion {
  int Major = 0;
  int Minor = 0;
  int Patch = 0;
  int Build = 0;

  static constexpr auto Fields() {
    return std::tuple{base::Field("Major", "major", &SymanticVersion::Major),
                      base::Field("Minor", "minor", &SymanticVersion::Minor),
                      base::Field("Patch", "patch", &SymanticVersion::Patch),
                      base::Field("Build", "build", &SymanticVersion::Build)};
  }
  friend bool operator==(const SymanticVersion&, const SymanticVersion&) = default;
};

// "1.2.3.4": Major, Minor, Patch and Build in that order, as %v prints it.
[[nodiscard]] std::string Text(const SymanticVersion& version);
void Describe(base::Describer& d, const SymanticVersion& version);

struct FixedFileInfo {
  SymanticVersion FileVersion;
  SymanticVersion ProductVersion;
  std::string FileType;

  static constexpr auto Fields() {
    return std::tuple{base::Field("FileVersion", "FileVersion", &FixedFileInfo::FileVersion),
                      base::Field("ProductVersion", "ProductVersion", &FixedFileInfo::ProductVersion),
                      base::Field("FileType", "FileType", &FixedFileInfo::FileType)};
  }
  friend bool operator==(const FixedFileInfo&, const FixedFileInfo&) = default;
};

struct StringFileInfo {
  std::string Description;
  std::string Copyright;
  std::string Filename;
  std::string ProductVersion;
  std::string ProductName;

  static constexpr auto Fields() {
    return std::tuple{base::Field("Description", "FileDescription", &StringFileInfo::Description),
                      base::Field("Copyright", "LegalCopyright", &StringFileInfo::Copyright),
                      base::Field("Filename", "OriginalFilename", &StringFileInfo::Filename),
                      base::Field("ProductVersion", "ProductVersion", &StringFileInfo::ProductVersion),
                      base::Field("ProductName", "ProductName", &StringFileInfo::ProductName)};
  }
  friend bool operator==(const StringFileInfo&, const StringFileInfo&) = default;
};

struct Metadata {
  app::FixedFileInfo FixedFileInfo;
  app::StringFileInfo StringFileInfo;
  Time RunningSince;
  Time CompiledOn;
  std::string BuildSHA;

  static constexpr auto Fields() {
    return std::tuple{base::Field("FixedFileInfo", "FixedFileInfo", &Metadata::FixedFileInfo),
                      base::Field("StringFileInfo", "StringFileInfo", &Metadata::StringFileInfo),
                      base::Field("RunningSince", "RunningSince", &Metadata::RunningSince),
                      base::Field("CompiledOn", "CompiledOn", &Metadata::CompiledOn),
                      base::Field("BuildSHA", "BuildSHA", &Metadata::BuildSHA)};
  }
  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// The record "Version" prints, members in this order.
struct Version {
  std::string Name;
  std::string FileVersion;
  std::string ProductVersion;
  Time LastModifiedOn;
  std::string BuildSHA;
  Time CompiledOn;
  Time RunningSince;

  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", "name", &Version::Name),
                      base::Field("FileVersion", "file_version", &Version::FileVersion),
                      base::Field("ProductVersion", "product_version", &Version::ProductVersion),
                      base::Field("LastModifiedOn", "lastModifiedOn", &Version::LastModifiedOn),
                      base::Field("BuildSHA", "build_sha", &Version::BuildSHA),
                      base::Field("CompiledOn", "compiled_on", &Version::CompiledOn),
                      base::Field("RunningSince", "running_since", &Version::RunningSince)};
  }
  friend bool operator==(const Version&, const Version&) = default;
};

// The three texts fixed when the program is built.
struct BuildSettings {
  std::string_view metadataJson;   // a JSON object in the form of Metadata; may be empty
  std::string_view compileTime;    // RFC 1123 with a numeric zone; may be empty
  std::string_view buildRevision;  // 40 hexadecimal digits
};

// This build's settings (generated by CMake).
[[nodiscard]] BuildSettings GetBuildSettings();

// A metadata record and the error from decoding the metadata text, if any.
// The record is usable either way: values the text does not give keep the
// build's compile time, revision and start time.
struct MetadataResult {
  Metadata metadata;
  std::optional<base::Error> error;
};

// Builds the record from the given settings. A compile time that does not
// parse is told to `notice` as one line and `now` stands in for it.
[[nodiscard]] MetadataResult BuildMetadata(const BuildSettings& settings, base::TimePoint now,
                                           const Writer& notice);

// The process-wide record, built from this build's settings on the first
// call (which alone reports a decoding error); later calls return the same
// record and no error.
[[nodiscard]] MetadataResult GetMetadata();

// The version record of the given metadata: the name, file version and
// product version of the program, its revision and times. LastModifiedOn is
// always the zero time.
[[nodiscard]] Version VersionOf(const Metadata& metadata);

// VersionOf(GetMetadata()), or GetMetadata's error.
[[nodiscard]] base::Result<Version> CreateVersion();

// The record as one compact JSON object (members in field order, no line
// end), written with a single call to `out`.
[[nodiscard]] base::Result<void> WriteVersion(const Writer& out);

}  // namespace brivel::app
