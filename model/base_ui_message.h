// The body of a message request from the agent core.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base/error.h"
#include "common/base/fields.h"
#include "common/base/format.h"
#include "common/base/json.h"
#include "common/base/time.h"

namespace brivel::model {

// A date and time exactly as the sender wrote it: calendar fields, fraction
// and zone offset. The fields are kept rather than an instant because the
// queue reads them as local wall-clock time whatever the offset says, and
// year 0 means an offset from now rather than a date; neither survives a
// conversion to an instant. The default value is the zero time,
// 0001-01-01T00:00:00Z.
class DateTime {
 public:
  DateTime() : fields_{.year = 1} {}
  explicit DateTime(const base::CivilTime& fields) : fields_(fields) {}

  // RFC 3339 with a four-digit year (0000 to 9999).
  [[nodiscard]] static base::Result<DateTime> Parse(std::string_view text);
  // The instant as seen at the given offset.
  [[nodiscard]] static DateTime At(base::TimePoint instant, int offsetSeconds = 0);

  [[nodiscard]] const base::CivilTime& Fields() const { return fields_; }
  [[nodiscard]] bool IsZero() const { return fields_ == DateTime().fields_; }
  // RFC 3339 with as many fraction digits as needed, "Z" for offset 0.
  [[nodiscard]] std::string Text() const;

  friend bool operator==(const DateTime&, const DateTime&) = default;

 private:
  base::CivilTime fields_;
};

// JSON form: the RFC 3339 text; null leaves the value as it was.
[[nodiscard]] base::Result<void> ReadJson(const nlohmann::json& value, DateTime& out);
void WriteJson(base::json::Writer& writer, const DateTime& value);
void Describe(base::Describer& d, const DateTime& value);

// The icon text that turns a message request into a withdrawal.
inline constexpr std::string_view kDeleteIcon = "_DELETE_";

struct BaseUIMessage {
  std::string Title{};
  std::string Icon{};
  std::string Message{};
  // Empty for messages that need no reply bookkeeping.
  std::string MessageID{};
  // First moment the message may be shown; absent: at once.
  std::optional<DateTime> StartDate{};
  // The zero time when the request gives none.
  DateTime ExpirationDate{};
  bool RequiresReply = false;
  std::vector<std::string> ReplyOptions{};

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("Title", "title", &BaseUIMessage::Title),
                      Field("Icon", "icon", &BaseUIMessage::Icon),
                      Field("Message", "message", &BaseUIMessage::Message),
                      Field("MessageID", "messageID", &BaseUIMessage::MessageID),
                      Field("StartDate", "startDate", &BaseUIMessage::StartDate),
                      Field("ExpirationDate", "expirationDate", &BaseUIMessage::ExpirationDate),
                      Field("RequiresReply", "requiresReply", &BaseUIMessage::RequiresReply),
                      Field("ReplyOptions", "replyOptions", &BaseUIMessage::ReplyOptions)};
  }
  friend bool operator==(const BaseUIMessage&, const BaseUIMessage&) = default;
};

}  // namespace brivel::model
