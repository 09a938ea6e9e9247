// The tray exchange between a tray application and the plugin service on
// 127.0.0.1:49151: its datagrams in both directions, and one exchange the way
// a tray makes it.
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
// The exchange server, the tray application and the poll tool all build on
// this module, so the sides cannot drift apart.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/base/format.h"
#include "common/net/udp.h"

namespace brivel::exchange {

inline constexpr std::uint16_t kPort = 49151;
inline constexpr std::string_view kListPrefix = "/eventList/";
inline constexpr std::string_view kNewOnlyPrefix = "/events/";
inline constexpr std::string_view kNoEvents = "[]";
// The server reads requests into a buffer of this size; a longer request is
// cut, fails to parse and gets no reply.
inline constexpr std::size_t kRequestLimitBytes = 10000;
// The largest UDP payload over IPv4: a reply must fit in one datagram.
inline constexpr std::size_t kReplyLimitBytes = 65507;
inline constexpr int kReplyGzipLevel = 9;
// A real reply inflates to well under a megabyte, but gzip reaches about
// 1000 to 1, so one datagram could claim some 64 MiB: a reply larger than
// this is refused instead of allocated.
inline constexpr std::size_t kReplyInflatedLimitBytes = std::size_t{16} << 20;
inline constexpr std::string_view kZeroLengthResponse = "zero length response";
// How long a tray waits for a reply.
inline constexpr std::chrono::milliseconds kReplyTimeout{5000};

enum class Mode {
  kList,     // "/eventList/"
  kNewOnly,  // "/events/"
};

// The request line without its line feed. A request with a body of B bytes
// takes RequestLine(mode, user).size() + 1 + B bytes, which is how a tray
// works out how many events fit under kRequestLimitBytes.
[[nodiscard]] std::string RequestLine(Mode mode, std::string_view user);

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

// Why an exchange gave no reply, and whether the server may have acted on
// the request all the same.
struct ExchangeFailure {
  net::NetError error;
  // The request datagram left the socket. The server may have taken its
  // events even though no reply came, so the caller must not send them
  // again: an event handed on twice can, for one, create a ticket twice.
  // False for failures before the send (bind, buffer, deadline, the send
  // itself): the caller keeps the events for the next exchange.
  bool requestSent = false;

  [[nodiscard]] bool IsTimeout() const { return error.IsTimeout(); }
  // "no reply: <error>" once the request was sent, "request not sent:
  // <error>" before; the detailed text carries the system's code.
  [[nodiscard]] base::Error ToError() const;
};

void Describe(base::Describer& d, const ExchangeFailure& failure);

// Sends one request datagram from a fresh socket (a new port each time, as a
// tray does) and returns the reply datagram, still compressed: DecodeReply
// reads it. Datagrams from anyone but the server are ignored. No reply
// within `timeout` is a failure for which IsTimeout() holds.
[[nodiscard]] std::expected<std::string, ExchangeFailure> Exchange(const net::Endpoint& server,
                                                                   std::string_view request,
                                                                   std::chrono::milliseconds timeout = kReplyTimeout);

}  // namespace brivel::exchange
