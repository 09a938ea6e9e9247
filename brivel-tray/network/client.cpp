#include "brivel-tray/network/client.h"

#include "brivel-tray/network/transaction.h"
#include "common/base/json.h"

namespace brivel::tray {
namespace {

constexpr std::string_view kChatAuthMember = "\"HelpDeskChatAuth\":\"";
constexpr std::string_view kMasked = "[not shown]";

// The longest body a request of `account` may carry.
std::size_t BodyLimit(std::string_view account) {
  const std::size_t head = exchange::RequestLine(exchange::Mode::kList, account).size() + 1;
  return head < exchange::kRequestLimitBytes ? exchange::kRequestLimitBytes - head : 0;
}

}  // namespace

base::Result<std::string> unzipData(std::string_view bytes) { return exchange::DecodeReply(bytes); }

std::string LoggableReply(std::string_view text) {
  std::string out(text);
  // The credential is a string member; its end is the first quote that no
  // backslash escapes.
  for (std::size_t at = out.find(kChatAuthMember); at != std::string::npos;
       at = out.find(kChatAuthMember, at + kChatAuthMember.size())) {
    const std::size_t start = at + kChatAuthMember.size();
    std::size_t end = start;
    while (end < out.size() && out[end] != '"') end += out[end] == '\\' ? 2 : 1;
    if (end > start) out.replace(start, std::min(end, out.size()) - start, kMasked);
  }
  if (out.size() > kLoggedReplyBytes) {
    out.resize(kLoggedReplyBytes);
    out += "...";
  }
  return out;
}

UdpSendResult udpSend(const net::Endpoint& server, std::string_view user, std::string_view body,
                      std::chrono::milliseconds timeout, const logger::Log& log) {
  auto request = exchange::EncodeRequest(exchange::Mode::kList, user, body);
  if (!request) return std::unexpected(UdpSendFailure{request.error()});
  auto reply = exchange::Exchange(server, *request, timeout);
  if (!reply) {
    return std::unexpected(UdpSendFailure{reply.error().ToError(), reply.error().IsTimeout(),
                                          reply.error().requestSent});
  }
  auto text = unzipData(*reply);
  if (!text) return std::unexpected(UdpSendFailure{text.error(), false, true});
  auto message = base::json::Read<model::UIMessage>(*text);
  if (!message) {
    log.Error(kPollTransactionID, "UnmarshalFailed", "error in unmarshalling response %+v and the data is %s",
              message.error(), LoggableReply(*text));
    return std::unexpected(UdpSendFailure{message.error(), false, true});
  }
  return std::move(*message);
}

std::string RequestEventJson(const model::UIEvent& event) {
  return base::json::WriteText(event, base::json::Style::Compact, base::json::Html::Raw);
}

bool FitsInOneRequest(const model::UIEvent& event, std::string_view account) {
  // The event between the array's two brackets.
  return RequestEventJson(event).size() + 2 <= BodyLimit(account);
}

ExchangeClient::ExchangeClient(std::string account, OutgoingQueue outgoing, QuitQueue quit, PollValues& values,
                               ServiceTrust& trust, const logger::Log& log, ClientOptions options)
    : account_(std::move(account)),
      outgoing_(std::move(outgoing)),
      quit_(std::move(quit)),
      values_(values),
      trust_(trust),
      log_(log),
      options_(options) {
  bodyLimit_ = BodyLimit(account_);
}

ExchangeClient::Request ExchangeClient::PrepareRequest() {
  // Events that cannot leave stay bounded: while as many wait here as the
  // queue holds, writers wait on the queue, as they would on a full one.
  while (pending_.size() < kOutgoingQueueCapacity) {
    auto event = outgoing_->TryReceive();
    if (!event) break;
    std::string json = RequestEventJson(*event);
    pending_.push_back({std::move(*event), std::move(json)});
  }
  Request request;
  std::string& body = request.body;
  body = "[";
  std::size_t count = 0;
  // The server reads at most kRequestLimitBytes of a request: what does not
  // fit waits, in order, for the next exchange instead of being cut off.
  while (count < pending_.size()) {
    const std::string& json = pending_[count].json;
    const std::size_t grown = body.size() + (count > 0 ? 1 : 0) + json.size() + 1;
    if (grown <= bodyLimit_) {
      if (count > 0) body += ',';
      body += json;
      request.events.push_back(pending_[count].event);
      ++count;
      continue;
    }
    if (count > 0) break;
    // Alone and still too large: no request could ever carry it.
    log_.Error(kPollTransactionID, "EventTooLarge",
               "dropping event %+v: %d bytes do not fit in one request of at most %d bytes", pending_.front().event,
               json.size(), exchange::kRequestLimitBytes);
    pending_.pop_front();
  }
  body += ']';
  return request;
}

ExchangeClient::Outcome ExchangeClient::Cycle(const EventHandler& handler) {
  const Request request = PrepareRequest();
  const auto count = static_cast<std::ptrdiff_t>(request.events.size());
  // Nothing leaves for anyone but the service: the events wait, in order,
  // for the service to come back.
  if (trust_.Check(options_.server.port) != Trust::kService) return Outcome::kNotSent;
  if (count > 0) log_.Info(kPollTransactionID, "outEvents %+v", request.events);

  auto reply = udpSend(options_.server, account_, request.body, options_.readTimeout, log_);
  if (!reply) {
    if (reply.error().requestSent) pending_.erase(pending_.begin(), pending_.begin() + count);
    if (reply.error().timeout) return Outcome::kTimedOut;
    log_.Error(kPollTransactionID, "UdpSendFailed", "error in sending udp request %+v", reply.error().error);
    return Outcome::kFailed;
  }
  pending_.erase(pending_.begin(), pending_.begin() + count);
  // The port may have changed hands while the reply was on its way.
  if (trust_.Check(options_.server.port) != Trust::kService) return Outcome::kNotTrusted;

  std::optional<model::UIEvent> extra;
  if (values_.Update(std::move(reply->EndpointID), std::move(reply->HelpDeskChatAuth))) {
    extra = model::UIEvent{.Name = std::string(model::kEventRefreshConfig)};
  }
  handler(std::move(reply->Events), std::move(extra));
  return Outcome::kReplied;
}

void ExchangeClient::clientLoop(const EventHandler& handler) {
  for (;;) {
    if (quit_->TryReceive() || quit_->Closed()) return;
    if (Cycle(handler) == Outcome::kTimedOut) continue;
    // The pause ends early for a quit, so that quitting never waits a second.
    if (quit_->ReceiveFor(options_.pause) || quit_->Closed()) return;
  }
}

}  // namespace brivel::tray
