// The tray exchange server: one UDP socket on 127.0.0.1 that answers each
// tray's poll with that user's messages and passes the tray's events on to
// the agent client loop.
//
// The datagrams are the tray exchange's (common/exchange): a request line
// naming the user, a line feed and a JSON array of events; the reply is the
// gzip-compressed compact JSON of a UIMessage, sent back to the request's
// source.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brivel-plugin/config.h"
#include "brivel-plugin/queue/message_queue.h"
#include "brivel-plugin/syncflag.h"
#include "common/base/channel.h"
#include "common/base/error.h"
#include "common/exchange/exchange.h"
#include "common/logger/logger.h"
#include "common/net/udp.h"
#include "model/ui_event.h"

namespace brivel::plugin {

inline constexpr std::chrono::seconds kExchangeReadTimeout{5};
inline constexpr std::chrono::seconds kExchangeRetryWait{5};
// A sender that keeps naming another account is logged once a minute for
// each name it claims; so are the other requests refused below, once a
// minute for each kind and polling user.
inline constexpr std::chrono::seconds kForeignSenderLogInterval{60};
// The (claimed name, sender account) pairs remembered for that.
inline constexpr std::size_t kMaxForeignSenderKeys = 1024;
// Names from a datagram are cut to this in log lines.
inline constexpr std::size_t kMaxLoggedNameBytes = 256;
// Datagrams already waiting are read and checked together, up to this many.
inline constexpr std::size_t kMaxBatchDatagrams = 64;
// Replies kept for users' next polls, one per user and kind of poll. A reply
// takes up to one datagram (64 KiB); one built with the same text as the
// reply before it shares that reply's bytes, as the replies of users who
// have all seen everything mostly do.
inline constexpr std::size_t kMaxKeptReplies = 256;

using EventQueue = std::shared_ptr<base::Channel<std::string>>;

struct PollRequest {
  exchange::Mode mode = exchange::Mode::kList;
  std::string user;
  std::vector<model::UIEvent> events;
  std::string_view body;  // the event array as received, inside the datagram
};

// Splits and decodes a request datagram; empty when it is to be dropped (no
// line feed, another prefix, a body that is not an event array or that has
// more than white space after the array).
[[nodiscard]] std::optional<PollRequest> ParsePollRequest(std::string_view datagram);

struct EncodedReply {
  std::string bytes;        // gzip of the compact JSON
  std::size_t leftOut = 0;  // oldest events dropped so that the reply fits
};

// Encodes and compresses the reply. When it would not fit in one datagram
// the oldest events are left out until it does; a user whose queue grew too
// large then still gets the newest messages instead of nothing at all.
[[nodiscard]] base::Result<EncodedReply> EncodeReply(model::UIMessage message,
                                                     std::size_t limitBytes = exchange::kReplyLimitBytes);

// The reply to each poll, built from the queue. A user whose list has not
// changed since their last poll of the same kind gets that poll's reply
// again, without the list, its JSON or its compression being made again,
// so that an idle poll costs the same however many messages are queued.
// The queue tells whether the list changed (ListStamp); the reply's other
// fields come from the agent core's configuration and are compared as they
// are. Used by the server's thread only.
class PollReplies {
 public:
  struct Reply {
    std::shared_ptr<const EncodedReply> encoded;
    std::size_t events = 0;  // in the user's list, before any were left out
  };

  PollReplies(std::shared_ptr<MessageQueue> queue, const std::optional<AgentCoreConfig>& agentCore);

  [[nodiscard]] base::Result<Reply> For(exchange::Mode mode, const std::string& user);

 private:
  struct Kept {
    ListStamp stamp;
    std::string endpointID;
    std::string chatAuth;
    Reply reply;
    std::uint64_t lastUse = 0;
  };
  using Key = std::pair<exchange::Mode, std::string>;

  [[nodiscard]] base::Result<std::shared_ptr<const EncodedReply>> Encode(model::UIMessage message);
  void MakeRoom();

  std::shared_ptr<MessageQueue> queue_;
  const std::optional<AgentCoreConfig>& agentCore_;
  std::map<Key, Kept> kept_;
  std::uint64_t uses_ = 0;
  // The last reply compressed: after a change every user who has seen
  // everything gets the same text, and compressing it again at level 9
  // would be most of a poll's cost.
  std::string lastJson_;
  std::shared_ptr<const EncodedReply> lastEncoded_;
};

// The accounts ("DOMAIN\user") of the processes that own the local UDP
// ports `ports`, one result per port, in order: an error for a port whose
// owner the system's table does not give (no socket has it any more, it is
// listed without a process, several processes could have sent from it) or
// whose account cannot be read. The whole lookup fails only when the table
// itself cannot be read. One call serves a whole batch of datagrams,
// because reading the table is the expensive part.
using PortAccounts = std::vector<base::Result<std::string>>;
using PortOwnerLookup = std::function<base::Result<PortAccounts>(const std::vector<std::uint16_t>& ports)>;
// The system's lookup: the UDP owner table and the owners' tokens on
// Windows; elsewhere there is no table.
[[nodiscard]] base::Result<PortAccounts> UdpPortOwnerAccounts(const std::vector<std::uint16_t>& ports);
// A batch lookup made of a lookup for one port, for tests.
[[nodiscard]] PortOwnerLookup EachPort(std::function<base::Result<std::string>(std::uint16_t port)> lookup);
// A lookup that never has a table to read, with `why` as the reason.
[[nodiscard]] PortOwnerLookup NoOwnerTable(std::string why);

// Windows account names compare without regard to ASCII case.
[[nodiscard]] bool SameAccount(std::string_view a, std::string_view b);

// The parameters of each "Task" entry of the tray configuration that
// `configSource` holds (Base64 of gzip, as the plugin configuration carries
// it and the service writes it for the trays), submenus included; a "Task"
// event from a tray must carry one of them. Empty for no configuration.
[[nodiscard]] base::Result<std::vector<model::StringMap>> ConfiguredTasks(std::string_view configSource);

struct ExchangeServerOptions {
  std::uint16_t port = exchange::kPort;  // 0: the system picks one (tests)
  std::chrono::milliseconds readTimeout = kExchangeReadTimeout;
  std::chrono::milliseconds retryWait = kExchangeRetryWait;
  PortOwnerLookup portOwners = UdpPortOwnerAccounts;
  // Serve requests whose sender the owner table does not identify, under
  // the name they give: for test set-ups that poll from programs the table
  // lists without a process (those outside Wine). Their "MessageRC" events
  // must name that same user, as every request's must.
  bool allowUnidentifiedSenders = false;
  // The tasks a tray may ask for (see ConfiguredTasks); read only for a
  // request that holds a "Task" event. Empty: none.
  std::function<base::Result<std::vector<model::StringMap>>()> configuredTasks;
  // Called on the server's thread each time its socket is bound, before it
  // serves, with the address it got: how a caller that asked for port 0
  // learns the port, and knows polls will now be read.
  std::function<void(const net::Endpoint& bound)> listening;
  // The clock that paces the warnings about senders naming another account.
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

// Serves until the stop flag is set; returns within one read time-out of it.
void ServerStart(std::shared_ptr<MessageQueue> queue, EventQueue events, int port, Flag& flag,
                 const logger::Log& log, const std::optional<AgentCoreConfig>& agentCore);
void ServerStart(std::shared_ptr<MessageQueue> queue, EventQueue events, Flag& flag, const logger::Log& log,
                 const std::optional<AgentCoreConfig>& agentCore, const ExchangeServerOptions& options);

}  // namespace brivel::plugin
