/*
 * Parses and prints DateTime values and connects them to the JSON reader, writer and Describer.
 * Parse and At only produce calendar fields. Text rebuilds RFC 3339 from those fields, so an
 * offset is printed as it was given and never converted.
 */
#include "model/base_ui_message.h"

#include <cstdlib>

namespace brivel::model {
namespace {

// Expects 0 to 99. It writes the hours and minutes of the zone offset.
void AppendTwoDigits(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

base::Result<DateTime> DateTime::Parse(std::string_view text) {
  auto fields = base::ParseRfc3339Fields(text);
  if (!fields) return base::Fail(std::move(fields.error()));
  return DateTime(*fields);
}

DateTime DateTime::At(base::TimePoint instant, int offsetSeconds) {
  return DateTime(base::ToCivil(instant, offsetSeconds));
}

std::string DateTime::Text() const {
  std::string out;
  // 35 characters hold the longest form, for example 2024-05-01T10:00:00.123456789+05:30.
  out.reserve(35);
  base::AppendStamp(out, fields_, {'-', 'T', ':', fields_.nanos == 0 ? 0 : 9});
  // Nine digits written, trailing zeros dropped: the shortest exact fraction.
  if (fields_.nanos != 0) {
    while (out.back() == '0') out.pop_back();
  }
  if (fields_.offsetSeconds == 0) {
    out.push_back('Z');
  } else {
    // An offset of -19800 gives 330 minutes, which is written as -05:30. Seconds below a whole
    // minute are dropped by the division.
    const int minutes = std::abs(fields_.offsetSeconds) / 60;
    out.push_back(fields_.offsetSeconds < 0 ? '-' : '+');
    AppendTwoDigits(out, minutes / 60);
    out.push_back(':');
    AppendTwoDigits(out, minutes % 60);
  }
  return out;
}

base::Result<void> ReadJson(const nlohmann::json& value, DateTime& out) {
  // Null is not an error; it returns at once and leaves out as it was.
  if (value.is_null()) return {};
  if (!value.is_string()) return base::Fail("Time.UnmarshalJSON: input is not a JSON string");
  auto parsed = DateTime::Parse(value.get_ref<const std::string&>());
  if (!parsed) return base::Fail(std::move(parsed.error()));
  out = *parsed;
  return {};
}

void WriteJson(base::json::Writer& writer, const DateTime& value) { writer.String(value.Text()); }

void Describe(base::Describer& d, const DateTime& value) { d.Text(value.Text()); }

}  // namespace brivel::model
