// The event record that the plugin service queues and that both programs
// exchange in their datagrams, and the reply to a tray's poll.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/fields.h"

namespace brivel::model {

// Text keys to text values; absent and empty are told apart because the
// written form differs (null against {}) and a stored file must read back
// exactly as it was.
using StringMap = std::map<std::string, std::string>;

// The value under `key`, or null when the map or the key is absent.
[[nodiscard]] const std::string* FindValue(const std::optional<StringMap>& map, std::string_view key);

// Event names the plugin service produces and the one it consumes.
inline constexpr std::string_view kEventMessage = "message";
inline constexpr std::string_view kEventClose = "close";
inline constexpr std::string_view kEventRefreshConfig = "refreshConfig";
inline constexpr std::string_view kEventMessageRC = "MessageRC";

struct UIEvent {
  std::string Name{};
  // Milliseconds since 1970-01-01 UTC; for a queued message, its queue key.
  std::int64_t Date = 0;
  // The polling user has not been served this event before.
  bool IsNew = false;
  // User name to the reply that user chose.
  std::optional<StringMap> Replies{};
  std::optional<StringMap> Parameters{};

  // The parameter's value, or null when there is none.
  [[nodiscard]] const std::string* FindParameter(std::string_view key) const { return FindValue(Parameters, key); }

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("Name", "Name", &UIEvent::Name), Field("Date", "Date", &UIEvent::Date),
                      Field("IsNew", "IsNew", &UIEvent::IsNew), Field("Replies", "Replies", &UIEvent::Replies),
                      Field("Parameters", "Parameters", &UIEvent::Parameters)};
  }
  friend bool operator==(const UIEvent&, const UIEvent&) = default;
};

// The plugin service's answer to one poll. An empty Events list is written
// as null.
struct UIMessage {
  std::vector<UIEvent> Events{};
  std::string EndpointID{};
  std::string HelpDeskChatAuth{};

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("Events", "Events", &UIMessage::Events),
                      Field("EndpointID", "EndpointID", &UIMessage::EndpointID),
                      Field("HelpDeskChatAuth", "HelpDeskChatAuth", &UIMessage::HelpDeskChatAuth)};
  }
  friend bool operator==(const UIMessage&, const UIMessage&) = default;
};

}  // namespace brivel::model
