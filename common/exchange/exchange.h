// The datagrams between a tray application and the plugin service's tray
// exchange on 127.0.0.1:49151, in both directions.
//
// Request: a request line, one line feed (byte 10), then the body:
//   "/eventList/" + user name   the user's whole current message list
//   "/events/" + user name      only the messages the user has not been served
// The user name is every byte up to the line feed, taken as sent (it may be
// empty). The body is a JSON array of events; "[]" when there is nothing to
// report, and null means the same.
//
// Reply: one datagram holding a gzip stream whose content is the reply
// record as compact JSON: {"Events":[...]|null,"EndpointID":"...",
// "HelpDeskChatAuth":"..."}.
//
// Both the poll tool and the exchange server build on these functions, so
// the two sides cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace brivel::poll {

inline constexpr std::uint16_t kServerPort = 49151;
inline constexpr std::string_view kListPrefix = "/eventList/";
inline constexpr std::string_view kNewOnlyPrefix = "/events/";
inline constexpr std::string_view kNoEvents = "[]";
// The server reads requests into a buffer of this size; a longer request is
// cut, fails to parse and gets no reply.
inline constexpr std::size_t kRequestLimitBytes = 10000;
// The largest UDP payload over IPv4: a reply must fit in one datagram.
inline constexpr std::size_t kReplyLimitBytes = 65507;
inline constexpr int kReplyGzipLevel = 9;
// A reply datagram inflates to at most this (gzip cannot do better than
// about 1000 to 1 on 65507 bytes).
inline constexpr std::size_t kReplyInflatedLimitBytes = std::size_t{96} << 20;
inline constexpr std::string_view kZeroLengthResponse = "zero length response";

enum class Mode {
  kList,     // "/eventList/"
  kNewOnly,  // "/events/"
};

// The request datagram. Refused: a user name with a line feed (the server
// would read the rest as the body) and a datagram longer than the server reads.
[[nodiscard]] base::Result<std::string> EncodeRequest(Mode mode, std::string_view user,
                                                      std::string_view body = kNoEvents);

// A request split the way the server splits it. The views point into the
// datagram. The body is not decoded here.
struct RequestParts {
  Mode mode = Mode::kList;
  std::string_view user;
  std::string_view body;
};

// Errors for a datagram without a line feed and for a request line that
// starts with neither prefix; the server drops both without a reply.
[[nodiscard]] base::Result<RequestParts> ParseRequest(std::string_view datagram);

// The reply datagram for a reply record already written as compact JSON.
// The caller checks the size against kReplyLimitBytes.
[[nodiscard]] base::Result<std::string> EncodeReply(std::string_view json);

// The reply's JSON text. An empty datagram is "zero length response".
[[nodiscard]] base::Result<std::string> DecodeReply(std::string_view datagram);

}  // namespace brivel::poll
