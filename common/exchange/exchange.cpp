/*
 * Frames the request and reply datagrams of one exchange and carries the exchange out over UDP. A
 * request is a mode prefix and a user name on the first line, then a line feed and the body;
 * ParseRequest splits it back at the first line feed. Replies are gzip-compressed JSON, inflated
 * under a size limit. Exchange sends one request from a fresh socket and returns the first
 * datagram that comes from the server's address.
 */
#include "common/exchange/exchange.h"

#include "common/base/gzip.h"

namespace brivel::exchange {

std::string RequestLine(Mode mode, std::string_view user) {
  const std::string_view prefix = mode == Mode::kList ? kListPrefix : kNewOnlyPrefix;
  std::string line;
  line.reserve(prefix.size() + user.size());
  line.append(prefix).append(user);
  return line;
}

base::Result<std::string> EncodeRequest(Mode mode, std::string_view user, std::string_view body) {
  if (user.find('\n') != std::string_view::npos) {
    return base::Fail("user name contains a line feed, which would end the request line");
  }
  std::string datagram = RequestLine(mode, user);
  datagram.reserve(datagram.size() + 1 + body.size());
  datagram.append(1, '\n').append(body);
  // The size check covers the whole datagram, prefix and line feed included.
  if (datagram.size() > kRequestLimitBytes) {
    return base::Fail(base::Format("request of %d bytes is longer than the %d bytes the server reads",
                                   datagram.size(), kRequestLimitBytes));
  }
  return datagram;
}

base::Result<RequestParts> ParseRequest(std::string_view datagram) {
  // Only the first line feed splits, so the body may hold line feeds while the user name cannot,
  // which is why EncodeRequest refuses one there.
  const std::size_t lineEnd = datagram.find('\n');
  if (lineEnd == std::string_view::npos) return base::Fail("request without a line feed");
  const std::string_view line = datagram.substr(0, lineEnd);
  RequestParts parts;
  parts.body = datagram.substr(lineEnd + 1);
  if (line.starts_with(kListPrefix)) {
    parts.mode = Mode::kList;
    parts.user = line.substr(kListPrefix.size());
  } else if (line.starts_with(kNewOnlyPrefix)) {
    parts.mode = Mode::kNewOnly;
    parts.user = line.substr(kNewOnlyPrefix.size());
  } else {
    return base::Fail(base::Format("request line starts with neither %s nor %s", kListPrefix, kNewOnlyPrefix));
  }
  return parts;
}

base::Result<std::string> EncodeReply(std::string_view json) {
  auto compressed = base::GzipCompress(json, kReplyGzipLevel);
  if (!compressed) return base::Fail("compressing the reply", compressed.error());
  return compressed;
}

base::Result<std::string> DecodeReply(std::string_view datagram) {
  // An empty datagram is reported with its own text before gzip sees it.
  if (datagram.empty()) return base::Fail(std::string(kZeroLengthResponse));
  // The limit bounds how large the inflated reply may grow.
  auto json = base::GzipDecompress(datagram, kReplyInflatedLimitBytes);
  if (!json) return base::Fail("decompressing the reply", json.error());
  return json;
}

base::Error ExchangeFailure::ToError() const {
  // requestSent chooses the wording, so a caller can tell whether the server may have seen the
  // request.
  return base::Error::Wrap(requestSent ? "no reply" : "request not sent", error.ToError());
}

void Describe(base::Describer& d, const ExchangeFailure& failure) {
  const base::Error error = failure.ToError();
  // The plus flag of the format spec selects the detailed text.
  d.Text(d.Spec().plus ? error.Detail() : error.Text());
}

std::expected<std::string, ExchangeFailure> Exchange(const net::Endpoint& server, std::string_view request,
                                                     std::chrono::milliseconds timeout) {
  const auto notSent = [](net::NetError error) { return std::unexpected(ExchangeFailure{std::move(error), false}); };
  // Port 0 lets the system choose the local port; a loopback server gets a socket bound to
  // loopback.
  const net::Endpoint local{server.IsLoopback() ? net::Endpoint::kLoopbackAddress : net::Endpoint::kAnyAddress, 0};
  auto socket = net::UdpSocket::Bind(local);
  if (!socket) return notSent(socket.error());
  // A smaller buffer would lose exactly the largest replies, which are the
  // ones that carry the most messages.
  if (auto set = socket->SetReceiveBufferBytes(static_cast<int>(kReplyLimitBytes)); !set) return notSent(set.error());
  // Set before the send, so that a socket that cannot wait with a limit
  // fails while the events can still go with the next exchange.
  if (auto set = socket->SetReadDeadline(net::DeadlineAfter(timeout)); !set) return notSent(set.error());
  if (auto sent = socket->SendTo(request, server); !sent) return notSent(sent.error());

  std::string reply(kReplyLimitBytes, '\0');
  for (;;) {
    auto got = socket->ReceiveFrom(reply);
    // A receive error after the send counts as sent, since the server may already have the
    // request.
    if (!got) return std::unexpected(ExchangeFailure{got.error(), true});
    // Datagrams from other senders are dropped and the wait repeats on the same socket.
    if (got->from != server) continue;  // not the server's: not our reply
    reply.resize(got->size);
    return reply;
  }
}

}  // namespace brivel::exchange
