// What the agent core sends the plugin service on the agent-to-plugin pipe:
// the four requests (message, close notification, configuration reload,
// shutdown), plus a free-form request for trying out anything else. A
// message body is the plugin service's own record, model::BaseUIMessage, so
// its wire form is the one the service reads.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "common/base/fields.h"
#include "common/base/time.h"
#include "common/protocol/protocol.h"
#include "model/base_ui_message.h"

namespace brivel::agentcoresim {

using base::Error;
using base::Result;

// The pipes the agent core and the plugin service share.
inline constexpr std::string_view kAgentToPluginPipe = R"(\\.\pipe\CoreToBrivel)";
inline constexpr std::string_view kPluginToAgentPipe = R"(\\.\pipe\BrivelToCore)";
inline constexpr std::string_view kLoggerPipe = R"(\\.\pipe\logger)";

// Headers of the requests we send.
inline constexpr std::string_view kRequestIdHeader = "X-Request-Id";
inline constexpr std::string_view kShutdownReasonHeader = "Agent-Shutdown-Reason";
inline constexpr std::string_view kUserAgentHeader = "User-Agent";
inline constexpr std::string_view kUserAgent = "agentcore-sim";

// The paths the plugin service serves its four routes on. They come from the
// "pluginPath" object of its configuration file; these are what we use when
// no file is named.
struct RoutePaths {
  std::string Shutdown = "/shutdown";
  std::string RefreshConfig = "/refreshConfig";
  std::string SendMessage = "/sendMessage";
  std::string CloseNotification = "/closeNotification";

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("Shutdown", "shutdown", &RoutePaths::Shutdown),
                      Field("RefreshConfig", "refreshConfig", &RoutePaths::RefreshConfig),
                      Field("SendMessage", "sendMessage", &RoutePaths::SendMessage),
                      Field("CloseNotification", "closeNotification", &RoutePaths::CloseNotification)};
  }
};

// The route paths of a plugin configuration file; a path the file leaves
// out keeps its default. The file is read with the plugin service's own
// JSON rules, so key case does not matter.
[[nodiscard]] Result<RoutePaths> ReadRoutePaths(const std::string& configPath);

// A duration given on the command line, in the syntax of base::ParseDuration
// ("90s", "1h30m", "500ms"), in whole milliseconds. A sign is refused:
// every use is a wait or a time ahead.
[[nodiscard]] Result<std::chrono::milliseconds> ParseCommandDuration(std::string_view text);

// A moment given on the command line: an RFC 3339 time (kept with the zone
// it was written in), "now", or "+" and a duration from `now` ("+10m"), the
// last two in UTC and whole seconds.
[[nodiscard]] Result<model::DateTime> ParseWhen(std::string_view text, base::TimePoint now);

// What the message command puts into the body.
struct MessageOptions {
  std::string Title;
  std::string Text;
  std::string Icon;
  std::string ID;
  std::vector<std::string> ReplyOptions;
  bool RequiresReply = false;
  std::optional<model::DateTime> Start;  // none: shown at once
  model::DateTime Expire;
};

// Every request carries an "X-Request-Id" (the caller's, or a new one when
// `requestID` is empty) and our "User-Agent". The plugin service accepts any
// method; the protocol's client always sends "POST".
[[nodiscard]] protocol::Request MessageRequest(std::string_view path, const MessageOptions& options,
                                               std::string_view requestID);
[[nodiscard]] protocol::Request DeleteRequest(std::string_view path, std::string_view messageID,
                                              std::string_view requestID);
// Close notification and configuration reload carry no body.
[[nodiscard]] protocol::Request EmptyRequest(std::string_view path, std::string_view requestID);
// An empty reason sends no "Agent-Shutdown-Reason" header at all.
[[nodiscard]] protocol::Request ShutdownRequest(std::string_view path, std::string_view reason,
                                                std::string_view requestID);
// A header given as "Name: value"; the name must be an HTTP token.
[[nodiscard]] Result<std::pair<std::string, std::string>> ParseHeader(std::string_view text);

}  // namespace brivel::agentcoresim
