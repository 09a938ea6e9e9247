// The tray's side of the exchange with the plugin service: once a second it
// sends the events the user produced and receives the user's whole current
// message list.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brivel-tray/network/poll_values.h"
#include "brivel-tray/network/service_trust.h"
#include "common/base/channel.h"
#include "common/base/error.h"
#include "common/exchange/exchange.h"
#include "common/logger/logger.h"
#include "common/net/udp.h"
#include "model/ui_event.h"

namespace brivel::tray {

// Events the popover and menu tasks produce, on their way to the next poll.
using OutgoingQueue = std::shared_ptr<base::Channel<model::UIEvent>>;
inline constexpr std::size_t kOutgoingQueueCapacity = 10000;
// A value here ends the polling loop at its next cycle.
using QuitQueue = std::shared_ptr<base::Channel<bool>>;
inline constexpr std::size_t kQuitQueueCapacity = 2;

inline constexpr std::chrono::milliseconds kPollPause{1000};
// The longest text of a reply that cannot be read that goes into the log.
inline constexpr std::size_t kLoggedReplyBytes = 2048;

// How one exchange failed. After a time-out the loop polls again at once
// (the time-out has already waited); other failures pause first.
struct UdpSendFailure {
  base::Error error;
  bool timeout = false;
  // The request left the socket: its events must not be sent again, since
  // the server may have acted on them (a ticket must never be made twice).
  bool requestSent = false;
};
using UdpSendResult = std::expected<model::UIMessage, UdpSendFailure>;

// One exchange: the request for `user` with the body (a JSON array of
// events), then the reply decompressed and decoded. A reply that does not
// decode is logged ("UnmarshalFailed") with its text cut and the chat
// authorisation masked.
[[nodiscard]] UdpSendResult udpSend(const net::Endpoint& server, std::string_view user, std::string_view body,
                                    std::chrono::milliseconds timeout, const logger::Log& log);

// The gzip content of a reply datagram, bounded in size.
[[nodiscard]] base::Result<std::string> unzipData(std::string_view bytes);

// A reply's text fit for the log: the chat authorisation masked, then cut
// to kLoggedReplyBytes.
[[nodiscard]] std::string LoggableReply(std::string_view text);

// An event as the tray's request carries it: compact JSON with < > & as
// they are. The plugin service reads either form; the raw one keeps a
// text full of ampersands (an HTML-escaped ticket) from costing six bytes
// for each.
[[nodiscard]] std::string RequestEventJson(const model::UIEvent& event);
// Whether `event` alone fits in one request of `account` (kRequestLimitBytes
// with the request line); one that does not can never be sent.
[[nodiscard]] bool FitsInOneRequest(const model::UIEvent& event, std::string_view account);

// Receives a successful poll's events in reply order, and the extra
// "refreshConfig" event made when the chat's availability changed.
using EventHandler = std::function<void(std::vector<model::UIEvent> events, std::optional<model::UIEvent> extra)>;

struct ClientOptions {
  net::Endpoint server = net::Endpoint::Loopback(exchange::kPort);
  std::chrono::milliseconds pause = kPollPause;
  std::chrono::milliseconds readTimeout = exchange::kReplyTimeout;
};

class ExchangeClient {
 public:
  // `account` is "DOMAIN\user" as the process's own token names it: the
  // exchange server serves a poll only for the account that sends it.
  // `trust` tells whether the plugin service is the one at the server's
  // port; it must outlive the client.
  ExchangeClient(std::string account, OutgoingQueue outgoing, QuitQueue quit, PollValues& values,
                 ServiceTrust& trust, const logger::Log& log, ClientOptions options = {});

  // kNotSent: nobody, or not the plugin service, holds the server's port;
  // the events wait for the next exchange. kNotTrusted: the reply came but
  // the port changed hands meanwhile, and the reply was not acted on.
  enum class Outcome { kReplied, kTimedOut, kFailed, kNotSent, kNotTrusted };

  // The polling loop: cycles until a value arrives on the quit queue (or it
  // is closed). The handler runs on this task and the loop waits for it.
  void clientLoop(const EventHandler& handler);
  // One cycle without its pause: take the queued events, exchange, hand the
  // reply to the handler.
  Outcome Cycle(const EventHandler& handler);

  // Events taken from the queue that have not left yet, oldest first.
  [[nodiscard]] std::size_t Pending() const { return pending_.size(); }

  // The next request's body: what the queue holds goes behind the events
  // still waiting, and the oldest that fit in one request are taken (the
  // rest wait for the next exchange, in order). They stay pending until
  // the request has left.
  struct Request {
    std::string body;
    std::vector<model::UIEvent> events;
  };
  [[nodiscard]] Request PrepareRequest();

 private:
  struct PendingEvent {
    model::UIEvent event;
    std::string json;
  };

  std::string account_;
  OutgoingQueue outgoing_;
  QuitQueue quit_;
  PollValues& values_;
  ServiceTrust& trust_;
  const logger::Log log_;
  ClientOptions options_;
  std::size_t bodyLimit_;
  std::deque<PendingEvent> pending_;
};

}  // namespace brivel::tray
