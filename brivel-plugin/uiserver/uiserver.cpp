#include "brivel-plugin/uiserver/uiserver.h"

#include <algorithm>
#include <array>
#include <vector>

#include "brivel-plugin/transaction.h"
#include "common/base/base64.h"
#include "common/base/gzip.h"
#include "common/base/json.h"
#include "common/base/utf.h"
#include "model/tray_config.h"

namespace brivel::plugin {
namespace {

base::Result<std::string> Compress(const model::UIMessage& message) {
  auto json = base::json::Write(message);
  if (!json) return base::Fail(json.error());
  return exchange::EncodeReply(*json);
}

using SteadyTime = std::chrono::steady_clock::time_point;

// Remembers when each warning was last written, by what it is about (a
// kind and a claimed name, say) and who caused it, so that a misbehaving
// sender cannot fill the log. Not by sending port: a tray opens a new
// socket for every exchange, so a misconfigured one comes from a new port
// every second.
class PacedWarnings {
 public:
  bool ShouldLog(std::string_view about, std::string_view by, SteadyTime now) {
    Key key{std::string(about), std::string(by)};
    if (const auto it = last_.find(key); it != last_.end()) {
      if (now - it->second < kForeignSenderLogInterval) return false;
      it->second = now;
      return true;
    }
    if (last_.size() >= kMaxForeignSenderKeys) {
      std::erase_if(last_, [&](const auto& entry) { return now - entry.second >= kForeignSenderLogInterval; });
      // The names are whatever a local sender writes: one that makes up a
      // new name for every datagram would otherwise still write a line per
      // datagram. It has been logged already, under its earlier names.
      if (last_.size() >= kMaxForeignSenderKeys) return false;
    }
    last_.emplace(std::move(key), now);
    return true;
  }

 private:
  using Key = std::pair<std::string, std::string>;
  std::map<Key, SteadyTime> last_;
};

// A name from a datagram as a log line shows it: cut, since a request may
// carry thousands of bytes of it.
std::string Shown(std::string_view name) {
  if (name.size() <= kMaxLoggedNameBytes) return std::string(name);
  return base::Format("%s... (%d bytes)", std::string(name.substr(0, kMaxLoggedNameBytes)), name.size());
}

bool SameTask(const std::optional<model::StringMap>& event, const model::StringMap& configured) {
  // The tray sends an entry's parameters as they are; none and an empty
  // object mean the same.
  return event ? *event == configured : configured.empty();
}

void CollectTasks(const std::vector<model::MenuItem>& menu, std::vector<model::StringMap>& out) {
  for (const model::MenuItem& item : menu) {
    if (item.Action == model::kActionTask) out.push_back(item.Parameters.value_or(model::StringMap{}));
    CollectTasks(item.Menu, out);
  }
}

class ExchangeServer {
 public:
  ExchangeServer(std::shared_ptr<MessageQueue> queue, EventQueue events, Flag& flag, const logger::Log& log,
                 const std::optional<AgentCoreConfig>& agentCore, const ExchangeServerOptions& options)
      : queue_(std::move(queue)),
        events_(std::move(events)),
        flag_(flag),
        log_(log),
        options_(options),
        replies_(queue_, agentCore) {}

  void Run() {
    stop_ = flag_.Register();
    while (!stopped_) {
      auto socket = Open();
      if (!socket) continue;  // stopped while waiting to retry
      Serve(*socket);
    }
  }

 private:
  // Opens the socket, retrying every retryWait; empty once stopped.
  std::optional<net::UdpSocket> Open() {
    while (!stopped_) {
      auto socket = net::UdpSocket::Bind(net::Endpoint::Loopback(options_.port));
      if (!socket) {
        log_.Error(PluginTransactionID(), "UdpListenFailed", "%v", socket.error().ToError());
        Pause();
        continue;
      }
      if (auto set = socket->SetSendBufferBytes(static_cast<int>(exchange::kReplyLimitBytes)); !set) {
        log_.Error(PluginTransactionID(), "UdpSetWriteBufferFailed", "%v", set.error().ToError());
        socket->Close();
        Pause();
        continue;
      }
      if (options_.listening) options_.listening(socket->LocalEndpoint());
      return std::move(*socket);
    }
    return std::nullopt;
  }

  // Waits out the retry pause, or less when the stop signal arrives.
  void Pause() {
    if (stop_->ReceiveFor(options_.retryWait)) stopped_ = true;
  }

  void Serve(net::UdpSocket& socket) {
    for (;;) {
      if (stopped_ || stop_->TryReceive()) {
        stopped_ = true;
        socket.Close();
        log_.Info(PluginTransactionID(), "main context has been cancelled. Stopping uiServer");
        return;
      }
      if (auto set = socket.SetReadDeadline(net::DeadlineAfter(options_.readTimeout)); !set) {
        log_.Error(PluginTransactionID(), "UdpSetReadDeadlineFailed", "%v", set.error().ToError());
        Pause();
        socket.Close();
        return;
      }
      auto got = socket.ReceiveFrom(buffer_);
      if (!got) {
        if (got.error().IsTimeout()) {
          log_.Trace(PluginTransactionID(), "UdpRead: reading timed out: %v", got.error().ToError());
          continue;
        }
        log_.Error(PluginTransactionID(), "UdpReadFailed", "%v", got.error().ToError());
        socket.Close();
        return;
      }
      batch_.clear();
      Keep(*got);
      // Take what else is already waiting, so that one look at the owner
      // table serves them all: under load that look is most of the cost.
      std::optional<net::NetError> failure;
      while (batch_.size() < kMaxBatchDatagrams) {
        if (auto set = socket.SetReadDeadline(net::Clock::now()); !set) break;
        auto more = socket.ReceiveFrom(buffer_);
        if (!more) {
          if (!more.error().IsTimeout()) failure = more.error();
          break;
        }
        Keep(*more);
      }
      HandleBatch(socket);
      if (failure) {
        log_.Error(PluginTransactionID(), "UdpReadFailed", "%v", failure->ToError());
        socket.Close();
        return;
      }
    }
  }

  // A datagram longer than the buffer is not a request we can read whole.
  void Keep(const net::Datagram& datagram) {
    if (!datagram.truncated) batch_.push_back({std::string(buffer_.data(), datagram.size), datagram.from});
  }

  void HandleBatch(net::UdpSocket& socket) {
    std::vector<std::pair<PollRequest, net::Endpoint>> requests;
    std::vector<std::uint16_t> ports;
    for (const Received& received : batch_) {
      if (auto request = ParsePollRequest(received.bytes)) {
        requests.emplace_back(std::move(*request), received.from);
        ports.push_back(received.from.port);
      }
    }
    // The owner table is read for the requests of this batch only, and what
    // it says is not kept for the next batch: a port that its tray has
    // closed can be bound again by a process of another account, which
    // would then be served the first account's messages.
    if (requests.empty()) return;
    const base::Result<PortAccounts> owners =
        options_.portOwners ? options_.portOwners(ports) : base::Result<PortAccounts>(base::Fail("no owner lookup"));
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const auto& [request, from] = requests[i];
      if (!SenderMayAct(request, from, owners, i)) continue;
      Handle(socket, request, from, EventsToPass(request));
    }
  }

  // `events`: what goes on to the agent client loop, if anything.
  void Handle(net::UdpSocket& socket, const PollRequest& request, const net::Endpoint& from,
              std::optional<std::string> events) {
    if (events) {
      // A full queue holds the polls back until the client loop catches up,
      // but never past a stop.
      base::Select().Send(events_, std::move(*events)).Receive(stop_, [this] { stopped_ = true; }).Wait();
    }
    auto reply = replies_.For(request.mode, request.user);
    if (!reply) return;
    if (reply->encoded->leftOut > 0) {
      log_.Error(PluginTransactionID(), "UdpReplyTooLarge",
                 "reply for user %s left out the %d oldest of %d events to fit in one datagram", Shown(request.user),
                 reply->encoded->leftOut, reply->events);
    }
    (void)socket.SendTo(reply->encoded->bytes, from);
  }

  // A tray may only ask and act for the account it runs under: the owner
  // of the sending port must be found, and be the account the request
  // names. A sender the table does not identify (it closed its socket
  // before the look-up, say, to have another user's messages marked read)
  // is not served, unless the setting for test set-ups allows it. Only
  // where the table cannot be read at all is the request served, so that a
  // system without one does not cut every user off.
  bool SenderMayAct(const PollRequest& request, const net::Endpoint& from, const base::Result<PortAccounts>& owners,
                    std::size_t index) {
    if (!owners) {
      log_.Debug(PluginTransactionID(), "sender of port %d not identified (%v); serving user %s", from.port,
                 owners.error(), Shown(request.user));
      return true;
    }
    const base::Result<std::string> owner =
        index < owners->size() ? (*owners)[index] : base::Result<std::string>(base::Fail("not looked up"));
    if (!owner) {
      if (options_.allowUnidentifiedSenders) {
        log_.Debug(PluginTransactionID(), "sender of port %d not identified (%v); serving user %s as allowed",
                   from.port, owner.error(), Shown(request.user));
        return true;
      }
      if (paced_.ShouldLog("unidentified " + request.user, "", Now())) {
        log_.Warn(PluginTransactionID(), "dropped a request from port %d for user %s: its sender is not identified (%v)",
                  from.port, Shown(request.user), owner.error());
      }
      return false;
    }
    if (SameAccount(*owner, request.user)) return true;
    if (paced_.ShouldLog(request.user, *owner, Now())) {
      log_.Warn(PluginTransactionID(), "dropped a request from port %d: it names user %s but comes from %s",
                from.port, Shown(request.user), *owner);
    }
    return false;
  }

  // The request's events as they go on to the agent core, or nothing. A
  // request acts for its own user only: one answer in another user's name,
  // or one too large to keep, and none of its events is passed on. A task
  // that the tray's menu does not offer is left out on its own.
  std::optional<std::string> EventsToPass(const PollRequest& request) {
    if (request.events.empty()) return std::nullopt;
    bool tasks = false;
    for (const model::UIEvent& event : request.events) {
      // Names in any letter case: whatever reads them further on may not
      // hold to the tray's spelling.
      tasks = tasks || base::EqualFoldAscii(event.Name, model::kActionTask);
      if (!base::EqualFoldAscii(event.Name, model::kEventMessageRC)) continue;
      const std::string* named = event.FindParameter(kParamUserName);
      if (named == nullptr || !SameAccount(*named, request.user)) {
        if (paced_.ShouldLog("MessageRC " + request.user, "", Now())) {
          log_.Warn(PluginTransactionID(),
                    "dropped the events of a request for user %s: an answer in it names the user %s", Shown(request.user),
                    named ? Shown(*named) : std::string("<none>"));
        }
        return std::nullopt;
      }
      const std::string* rc = event.FindParameter(kParamRC);
      if (named->size() > kMaxReplyUserNameBytes || (rc != nullptr && rc->size() > kMaxReplyTextBytes)) {
        if (paced_.ShouldLog("oversize " + request.user, "", Now())) {
          log_.Warn(PluginTransactionID(),
                    "dropped the events of a request for user %s: an answer with a user name of %d bytes (at most "
                    "%d) and a text of %d bytes (at most %d)",
                    Shown(request.user), named->size(), kMaxReplyUserNameBytes, rc ? rc->size() : 0,
                    kMaxReplyTextBytes);
        }
        return std::nullopt;
      }
    }
    if (!tasks) return std::string(request.body);
    return WithConfiguredTasksOnly(request);
  }

  std::optional<std::string> WithConfiguredTasksOnly(const PollRequest& request) {
    auto configured = options_.configuredTasks ? options_.configuredTasks()
                                               : base::Result<std::vector<model::StringMap>>(base::Fail("none configured"));
    std::vector<model::UIEvent> kept;
    std::size_t dropped = 0;
    for (const model::UIEvent& event : request.events) {
      const bool offered = !base::EqualFoldAscii(event.Name, model::kActionTask) ||
                           (configured && std::ranges::any_of(*configured, [&](const model::StringMap& task) {
                              return SameTask(event.Parameters, task);
                            }));
      if (offered) {
        kept.push_back(event);
      } else {
        ++dropped;
      }
    }
    if (dropped > 0 && paced_.ShouldLog("Task " + request.user, "", Now())) {
      log_.Warn(PluginTransactionID(), "dropped %d Task events from user %s: the tray's menu offers no such task%s",
                dropped, Shown(request.user),
                configured ? std::string() : base::Format(" (the tray's menu is unknown: %v)", configured.error()));
    }
    if (dropped == 0) return std::string(request.body);
    if (kept.empty()) return std::nullopt;
    // Written again without the dropped ones, in the form the tray writes.
    auto body = base::json::Write(kept);
    if (!body) return std::nullopt;
    return std::move(*body);
  }

  [[nodiscard]] SteadyTime Now() const { return options_.clock ? options_.clock() : std::chrono::steady_clock::now(); }

  std::shared_ptr<MessageQueue> queue_;
  EventQueue events_;
  Flag& flag_;
  const logger::Log& log_;
  ExchangeServerOptions options_;
  StopQueue stop_;
  bool stopped_ = false;
  // One buffer for the life of the server; each event array handed on is a copy.
  std::array<char, exchange::kRequestLimitBytes> buffer_{};
  PacedWarnings paced_;
  PollReplies replies_;
  struct Received {
    std::string bytes;
    net::Endpoint from;
  };
  std::vector<Received> batch_;
};

}  // namespace

std::optional<PollRequest> ParsePollRequest(std::string_view datagram) {
  auto parts = exchange::ParseRequest(datagram);
  if (!parts) return std::nullopt;
  // Bytes after the array mean that the sender and we disagree about where
  // it ends; what we would pass on to the agent core might not be what the
  // tray meant.
  auto events = base::json::Read<std::vector<model::UIEvent>>(parts->body, base::json::Rest::kBlank);
  if (!events) return std::nullopt;
  return PollRequest{parts->mode, std::string(parts->user), std::move(*events), parts->body};
}

base::Result<EncodedReply> EncodeReply(model::UIMessage message, std::size_t limitBytes) {
  auto whole = Compress(message);
  if (!whole) return base::Fail(whole.error());
  if (whole->size() <= limitBytes || message.Events.empty()) return EncodedReply{std::move(*whole), 0};

  // Find the most newest events that fit: `fits` is known to fit (none
  // always does, the reply's other fields being small), `tooMany` not.
  // The first guess comes from the compressed size per event, so that a
  // large queue takes a few compressions rather than a full bisection.
  std::vector<model::UIEvent> all = std::move(message.Events);
  const std::size_t total = all.size();
  std::size_t fits = 0, tooMany = total;
  std::optional<std::string> best;
  auto attempt = [&](std::size_t keep) -> base::Result<bool> {
    message.Events.assign(all.end() - static_cast<std::ptrdiff_t>(keep), all.end());
    auto bytes = Compress(message);
    if (!bytes) return base::Fail(bytes.error());
    if (bytes->size() > limitBytes) return false;
    best = std::move(*bytes);
    return true;
  };
  std::size_t guess = std::min(total - 1, total * limitBytes / whole->size() * 9 / 10);
  while (tooMany - fits > 1) {
    const std::size_t keep = std::clamp(guess, fits + 1, tooMany - 1);
    auto ok = attempt(keep);
    if (!ok) return base::Fail(ok.error());
    (*ok ? fits : tooMany) = keep;
    guess = fits + (tooMany - fits) / 2;
  }
  if (!best) {
    auto ok = attempt(fits);
    if (!ok) return base::Fail(ok.error());
    if (!*ok) return base::Fail("reply does not fit in one datagram even without events");
  }
  return EncodedReply{std::move(*best), total - fits};
}

PollReplies::PollReplies(std::shared_ptr<MessageQueue> queue, const std::optional<AgentCoreConfig>& agentCore)
    : queue_(std::move(queue)), agentCore_(agentCore) {}

base::Result<PollReplies::Reply> PollReplies::For(exchange::Mode mode, const std::string& user) {
  static const std::string kNone;
  const std::string& endpointID = agentCore_ ? agentCore_->EndpointID : kNone;
  const std::string& chatAuth = agentCore_ ? agentCore_->GetHelpDeskChatAuth() : kNone;
  Key key{mode, user};
  auto it = kept_.find(key);
  if (it == kept_.end()) {
    MakeRoom();
    it = kept_.emplace(std::move(key), Kept{}).first;
  }
  Kept& kept = it->second;
  kept.lastUse = ++uses_;
  // A new, never current stamp when the configuration's fields changed.
  const ListStamp seen = kept.endpointID == endpointID && kept.chatAuth == chatAuth ? kept.stamp : ListStamp{};
  auto list = mode == exchange::Mode::kList ? queue_->BuildMessageListSince(user, seen)
                                            : queue_->DeQueueSince(user, seen);
  if (!list) return kept.reply;

  // Forgotten first: should the encoding fail, no reply is kept for a
  // list the queue has moved past.
  kept.stamp = ListStamp{};
  const std::size_t events = list->events.size();
  auto encoded = Encode(model::UIMessage{std::move(list->events), endpointID, chatAuth});
  if (!encoded) return base::Fail(encoded.error());
  kept = Kept{list->stamp, endpointID, chatAuth, Reply{std::move(*encoded), events}, kept.lastUse};
  return kept.reply;
}

base::Result<std::shared_ptr<const EncodedReply>> PollReplies::Encode(model::UIMessage message) {
  auto json = base::json::Write(message);
  if (!json) return base::Fail(json.error());
  if (lastEncoded_ && *json == lastJson_) return lastEncoded_;
  auto reply = EncodeReply(std::move(message), exchange::kReplyLimitBytes);
  if (!reply) return base::Fail(reply.error());
  lastJson_ = std::move(*json);
  lastEncoded_ = std::make_shared<const EncodedReply>(std::move(*reply));
  return lastEncoded_;
}

// The least recently used reply makes way for a new user's; the scan is
// over a few hundred entries and only when a user is added.
void PollReplies::MakeRoom() {
  if (kept_.size() < kMaxKeptReplies) return;
  kept_.erase(std::ranges::min_element(kept_, {}, [](const auto& entry) { return entry.second.lastUse; }));
}

PortOwnerLookup EachPort(std::function<base::Result<std::string>(std::uint16_t port)> lookup) {
  return [lookup = std::move(lookup)](const std::vector<std::uint16_t>& ports) -> base::Result<PortAccounts> {
    PortAccounts out;
    for (const std::uint16_t port : ports) out.push_back(lookup(port));
    return out;
  };
}

PortOwnerLookup NoOwnerTable(std::string why) {
  return [why = std::move(why)](const std::vector<std::uint16_t>&) -> base::Result<PortAccounts> {
    return base::Fail(why);
  };
}

base::Result<std::vector<model::StringMap>> ConfiguredTasks(std::string_view configSource) {
  std::vector<model::StringMap> tasks;
  if (configSource.empty()) return tasks;
  auto packed = base::Base64Decode(configSource);
  if (!packed) return base::Fail("tray configuration", packed.error());
  auto text = base::GzipDecompress(*packed);
  if (!text) return base::Fail("tray configuration", text.error());
  auto configuration = base::json::Read<model::Configuration>(*text);
  if (!configuration) return base::Fail("tray configuration", configuration.error());
  CollectTasks(configuration->Menu, tasks);
  return tasks;
}

bool SameAccount(std::string_view a, std::string_view b) { return base::EqualFoldAscii(a, b); }

void ServerStart(std::shared_ptr<MessageQueue> queue, EventQueue events, int port, Flag& flag,
                 const logger::Log& log, const std::optional<AgentCoreConfig>& agentCore) {
  ExchangeServerOptions options;
  options.port = static_cast<std::uint16_t>(port);
  ServerStart(std::move(queue), std::move(events), flag, log, agentCore, options);
}

void ServerStart(std::shared_ptr<MessageQueue> queue, EventQueue events, Flag& flag, const logger::Log& log,
                 const std::optional<AgentCoreConfig>& agentCore, const ExchangeServerOptions& options) {
  ExchangeServer server(std::move(queue), std::move(events), flag, log, agentCore, options);
  server.Run();
}

}  // namespace brivel::plugin
