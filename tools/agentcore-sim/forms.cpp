#include "tools/agentcore-sim/forms.h"

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "common/base/format.h"
#include "common/base/json.h"

namespace brivel::agentcoresim {
namespace {

// The part of the plugin configuration we look at.
struct PluginConfigPaths {
  RoutePaths PluginPath;

  static constexpr auto Fields() {
    return std::tuple{base::Field("PluginPath", "pluginPath", &PluginConfigPaths::PluginPath)};
  }
};

protocol::Request BaseRequest(std::string_view path, std::string_view requestID) {
  protocol::Request request;
  request.Path = std::string(path);
  request.Headers.SetKeyValue(std::string(kUserAgentHeader), std::string(kUserAgent));
  request.Headers.SetKeyValue(std::string(kRequestIdHeader),
                              requestID.empty() ? protocol::GetTransactionID() : std::string(requestID));
  return request;
}

protocol::Request WithMessage(std::string_view path, const BaseUIMessage& message, std::string_view requestID) {
  protocol::Request request = BaseRequest(path, requestID);
  request.Body = protocol::BytesBody(base::json::WriteText(message));
  return request;
}

}  // namespace

Result<RoutePaths> ReadRoutePaths(const std::string& configPath) {
  std::ifstream in(std::filesystem::path(std::u8string(configPath.begin(), configPath.end())), std::ios::binary);
  if (!in) return base::Fail(base::Format("cannot open the plugin configuration %s", configPath));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Fail(base::Format("cannot read the plugin configuration %s", configPath));
  PluginConfigPaths config;
  if (auto read = base::json::ReadInto(text, config); !read) {
    return base::Fail(base::Format("plugin configuration %s", configPath), read.error());
  }
  return config.PluginPath;
}

Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  const std::string original(text);
  if (text.empty()) return base::Fail("empty duration");
  std::int64_t totalMs = 0;
  constexpr std::int64_t kLimitMs = std::numeric_limits<std::int64_t>::max() / 4;
  while (!text.empty()) {
    std::int64_t number = 0;
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
      number = number * 10 + (text[digits] - '0');
      if (number > kLimitMs) return base::Fail(base::Format("duration %s is too long", original));
      ++digits;
    }
    if (digits == 0) {
      return base::Fail(base::Format("invalid duration %s: expected a number such as 90s, 10m or 1h30m", original));
    }
    text.remove_prefix(digits);
    std::int64_t unitMs = 0;
    if (text.starts_with("ms")) {
      unitMs = 1;
      text.remove_prefix(2);
    } else if (text.starts_with("h")) {
      unitMs = 3600 * 1000;
      text.remove_prefix(1);
    } else if (text.starts_with("m")) {
      unitMs = 60 * 1000;
      text.remove_prefix(1);
    } else if (text.starts_with("s")) {
      unitMs = 1000;
      text.remove_prefix(1);
    } else {
      return base::Fail(base::Format("invalid duration %s: each number needs a unit (h, m, s or ms)", original));
    }
    if (number > (kLimitMs - totalMs) / unitMs) return base::Fail(base::Format("duration %s is too long", original));
    totalMs += number * unitMs;
  }
  return std::chrono::milliseconds(totalMs);
}

Result<std::string> ParseWhen(std::string_view text, base::TimePoint now) {
  std::optional<base::TimePoint> at;
  if (text == "now") {
    at = now;
  } else if (text.starts_with("+")) {
    auto after = ParseDuration(text.substr(1));
    if (!after) return base::Fail(base::Format("invalid time %s", text), after.error());
    at = now + *after;
  }
  if (at) {
    // Whole seconds read better and lose nothing a person would ask for.
    return base::FormatRfc3339Nano(std::chrono::floor<std::chrono::seconds>(*at));
  }
  if (auto parsed = base::ParseRfc3339(text); !parsed) {
    return base::Fail(
        base::Format("invalid time %s: give an RFC 3339 time (2030-01-02T15:04:05Z), now, or +duration (+10m)", text));
  }
  // As given, so that the zone the user chose reaches the plugin service.
  return std::string(text);
}

protocol::Request MessageRequest(std::string_view path, const MessageOptions& options, std::string_view requestID) {
  BaseUIMessage message;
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

protocol::Request DeleteRequest(std::string_view path, std::string_view messageID, std::string_view requestID) {
  BaseUIMessage message;
  message.Icon = std::string(kDeleteIcon);
  message.MessageID = std::string(messageID);
  message.ExpirationDate = std::string(kZeroTime);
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
