/*
 * Parses and prints IPv4 endpoints, turns socket errors into base errors, and gives UdpSocket its
 * platform-independent side, which forwards each call to the system layer's Impl. Every forwarding
 * method first checks impl_, so a default-built or moved-from socket fails as closed without
 * reaching a system layer. Otherwise the layer's own call gate decides whether a closed socket
 * refuses the call. Bind gets its layer from OpenSystemSocket, which each system file defines.
 */
#include "common/net/udp.h"

#include <charconv>

#include "common/base/format.h"
#include "common/net/udp_support.h"

namespace brivel::net {
namespace {

// A decimal number of at most `maxDigits` digits and value `max`.
bool ParseNumber(std::string_view text, std::uint32_t max, std::size_t maxDigits, std::uint32_t& out) {
  // The length limit keeps from_chars within uint32 range: 5 digits for a port or 3 for an address
  // byte. Empty text is refused here.
  if (text.empty() || text.size() > maxDigits) return false;
  // Digits only, so signs and spaces are refused; the result of from_chars therefore needs no
  // check.
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  std::uint32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  // A length check alone lets "65536" or "256" through, so the value is range-checked too.
  if (value > max) return false;
  out = value;
  return true;
}

}  // namespace

base::Error NetError::ToError() const {
  // With no system number, the short and the detailed text are the same.
  if (code_ == 0) return base::Error(text_);
  return base::Error(text_, base::Format("%s (system error %d)", text_, code_));
}

void Describe(base::Describer& d, const NetError& error) {
  // The plus flag of the format spec selects the detailed text, which includes the system code.
  d.Text(d.Spec().plus ? error.ToError().Detail() : error.Text());
}

base::Result<Endpoint> Endpoint::Parse(std::string_view text) {
  const auto bad = [&](std::string_view why) {
    return base::Fail(base::Format("address %s: %s (want IPv4 address and port, such as 127.0.0.1:49151)",
                                   std::string(text), std::string(why)));
  };
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return bad("missing port");
  const std::string_view host = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);

  Endpoint endpoint;
  std::uint32_t port = 0;
  if (!ParseNumber(portText, 65535, 5, port)) return bad("invalid port");
  endpoint.port = static_cast<std::uint16_t>(port);

  if (host == "localhost") {
    endpoint.address = kLoopbackAddress;
    return endpoint;
  }
  std::string_view rest = host;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = part < 3 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return bad("invalid IPv4 address");
    std::uint32_t byte = 0;
    if (!ParseNumber(rest.substr(0, dot), 255, 3, byte)) return bad("invalid IPv4 address");
    endpoint.address = (endpoint.address << 8) | byte;
    rest = part < 3 ? rest.substr(dot + 1) : std::string_view();
  }
  return endpoint;
}

// The high byte is the first number, matching Parse's shifting.
std::string Endpoint::AddressText() const {
  return base::Format("%d.%d.%d.%d", (address >> 24) & 0xff, (address >> 16) & 0xff, (address >> 8) & 0xff,
                      address & 0xff);
}

std::string Endpoint::ToString() const { return AddressText() + ":" + std::to_string(port); }

void Describe(base::Describer& d, const Endpoint& endpoint) { d.Text(endpoint.ToString()); }

UdpSocket::UdpSocket() = default;
UdpSocket::UdpSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UdpSocket::~UdpSocket() = default;
UdpSocket::UdpSocket(UdpSocket&& other) noexcept = default;
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept = default;

NetResult<UdpSocket> UdpSocket::Bind(const Endpoint& local) {
  auto impl = OpenSystemSocket(local);
  if (!impl) return std::unexpected(impl.error());
  return UdpSocket(std::move(*impl));
}

NetResult<void> UdpSocket::SetSendBufferBytes(int bytes) {
  if (!impl_) return std::unexpected(detail::ClosedError());
  return impl_->SetBuffer(Impl::Buffer::kSend, bytes);
}

NetResult<void> UdpSocket::SetReceiveBufferBytes(int bytes) {
  if (!impl_) return std::unexpected(detail::ClosedError());
  return impl_->SetBuffer(Impl::Buffer::kReceive, bytes);
}

NetResult<void> UdpSocket::SetReadDeadline(Deadline deadline) {
  if (!impl_) return std::unexpected(detail::ClosedError());
  return impl_->SetReadDeadline(deadline);
}

NetResult<void> UdpSocket::SendTo(std::string_view data, const Endpoint& to) {
  if (!impl_) return std::unexpected(detail::ClosedError());
  return impl_->SendTo(data, to);
}

NetResult<Datagram> UdpSocket::ReceiveFrom(std::span<char> buffer) {
  if (!impl_) return std::unexpected(detail::ClosedError());
  return impl_->ReceiveFrom(buffer);
}

Endpoint UdpSocket::LocalEndpoint() const { return impl_ ? impl_->Local() : Endpoint{}; }

void UdpSocket::Close() {
  if (impl_) impl_->Close();
}

bool UdpSocket::IsOpen() const { return impl_ && impl_->IsOpen(); }

}  // namespace brivel::net
