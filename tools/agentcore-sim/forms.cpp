/*
 * Builds the requests the simulator sends on the agent-to-plugin pipe, and parses the command-line
 * values that feed them. Every request starts from BaseRequest, which sets the path and the
 * User-Agent and X-Request-Id headers. Message and delete requests then add a JSON body through
 * WithMessage. Each parser returns a Result, so a bad file, duration, time or header becomes an
 * error text instead of a request.
 */
#include "tools/agentcore-sim/forms.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "common/base/format.h"
#include "common/base/json.h"

namespace brivel::agentcoresim {
namespace {

// The part of the plugin configuration we look at.
struct PluginConfigPaths {
  RoutePaths PluginPath;

  // The one member base::json::ReadInto fills, under the JSON key "pluginPath"; its nested object
  // is read through RoutePaths::Fields.
  static constexpr auto Fields() {
    return std::tuple{base::Field("PluginPath", "pluginPath", &PluginConfigPaths::PluginPath)};
  }
};

// An empty requestID asks protocol::GetTransactionID for one, so every request carries an
// X-Request-Id.
protocol::Request BaseRequest(std::string_view path, std::string_view requestID) {
  protocol::Request request;
  request.Path = std::string(path);
  request.Headers.SetKeyValue(std::string(kUserAgentHeader), std::string(kUserAgent));
  request.Headers.SetKeyValue(std::string(kRequestIdHeader),
                              requestID.empty() ? protocol::GetTransactionID() : std::string(requestID));
  return request;
}

protocol::Request WithMessage(std::string_view path, const model::BaseUIMessage& message, std::string_view requestID) {
  protocol::Request request = BaseRequest(path, requestID);
  request.Body = protocol::BytesBody(base::json::WriteText(message));
  return request;
}

}  // namespace

Result<RoutePaths> ReadRoutePaths(const std::string& configPath) {
  // Going through std::u8string makes std::filesystem read the bytes as UTF-8 rather than in the
  // system's narrow code page.
  std::ifstream in(std::filesystem::path(std::u8string(configPath.begin(), configPath.end())), std::ios::binary);
  if (!in) return base::Fail(base::Format("cannot open the plugin configuration %s", configPath));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file is expected; only badbit marks a read that failed.
  if (in.bad()) return base::Fail(base::Format("cannot read the plugin configuration %s", configPath));
  PluginConfigPaths config;
  if (auto read = base::json::ReadInto(text, config); !read) {
    return base::Fail(base::Format("plugin configuration %s", configPath), read.error());
  }
  return config.PluginPath;
}

Result<std::chrono::milliseconds> ParseCommandDuration(std::string_view text) {
  if (text.starts_with('-') || text.starts_with('+')) {
    return base::Fail(base::Format("invalid duration %s: give it without a sign, such as 90s, 10m or 1h30m", text));
  }
  auto parsed = base::ParseDuration(text);
  if (!parsed) return base::Fail(std::move(parsed.error()));
  // duration_cast truncates, so any sub-millisecond rest from the parser is dropped: a parsed 1.5
  // ms becomes 1 ms.
  return std::chrono::duration_cast<std::chrono::milliseconds>(*parsed);
}

Result<model::DateTime> ParseWhen(std::string_view text, base::TimePoint now) {
  std::optional<base::TimePoint> at;
  if (text == "now") {
    at = now;
  } else if (text.starts_with("+")) {
    // ParseCommandDuration refuses a sign of its own, so "++10m" and "+-10m" fail here.
    auto after = ParseCommandDuration(text.substr(1));
    if (!after) return base::Fail(base::Format("invalid time %s", text), after.error());
    // A duration that fits still may not fit once added to now.
    if (*after > base::TimePoint::max() - now) return base::Fail(base::Format("invalid time %s: too far ahead", text));
    // With now at 12:00:00.750, "+10m" gives 12:10:00.750, which is floored below to 12:10:00.
    at = now + *after;
  }
  if (at) {
    // Whole seconds read better and lose nothing a person would ask for.
    return model::DateTime::At(std::chrono::floor<std::chrono::seconds>(*at));
  }
  // The record takes any year from 0000 on, and year 0 means a time relative
  // to now to the plugin service; a person on the command line means a date.
  auto fields = model::DateTime::Parse(text);
  // Both parsers must accept the text. The first gives the fields that are kept, zone included,
  // and the second only vets it, so text such as "10m" without its plus fails here.
  if (!fields || !base::ParseRfc3339(text)) {
    return base::Fail(
        base::Format("invalid time %s: give an RFC 3339 time (2030-01-02T15:04:05Z), now, or +duration (+10m)", text));
  }
  // The zone the user chose reaches the plugin service.
  return *fields;
}

protocol::Request MessageRequest(std::string_view path, const MessageOptions& options, std::string_view requestID) {
  model::BaseUIMessage message;
  message.Title = options.Title;
  message.Icon = options.Icon;
  message.Message = options.Text;
  message.MessageID = options.ID;
  message.StartDate = options.Start;
  message.ExpirationDate = options.Expire;
  message.RequiresReply = options.RequiresReply;
  message.ReplyOptions = options.ReplyOptions;
  return WithMessage(path, message, requestID);
}

// A withdrawal is a message with only the delete icon and the ID of the message to withdraw; every
// other field keeps its BaseUIMessage default.
protocol::Request DeleteRequest(std::string_view path, std::string_view messageID, std::string_view requestID) {
  model::BaseUIMessage message;
  message.Icon = std::string(model::kDeleteIcon);
  message.MessageID = std::string(messageID);
  // Left at the zero time, which a sender with no expiration date writes;
  // the plugin service drops the withdrawal on its next poll.
  return WithMessage(path, message, requestID);
}

protocol::Request EmptyRequest(std::string_view path, std::string_view requestID) {
  return BaseRequest(path, requestID);
}

protocol::Request ShutdownRequest(std::string_view path, std::string_view reason, std::string_view requestID) {
  protocol::Request request = BaseRequest(path, requestID);
  if (!reason.empty()) request.Headers.SetKeyValue(std::string(kShutdownReasonHeader), std::string(reason));
  return request;
}

// Splits at the first colon, so the value may hold colons: "Host: a:b" gives ("Host", "a:b"). Only
// leading spaces and tabs of the value are dropped, and "X:" gives an empty value.
Result<std::pair<std::string, std::string>> ParseHeader(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return base::Fail(base::Format("invalid header %s: write it as \"Name: value\"", text));
  }
  const std::string name(text.substr(0, colon));
  if (!protocol::IsToken(name)) return base::Fail(base::Format("invalid header name %s", name));
  std::string_view value = text.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return std::pair{name, std::string(value)};
}

}  // namespace brivel::agentcoresim
