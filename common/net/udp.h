// A UDP socket on IPv4 with read deadlines, the same class over Winsock and
// BSD sockets. The tray exchange server and the poll client both use it:
// the server binds 127.0.0.1 on a fixed port and must tell "the port is
// taken" apart from other failures, and every reader needs a time-out that
// it can tell apart from a real error.
//
//   auto socket = net::UdpSocket::Bind(net::Endpoint::Loopback(49151));
//   if (!socket) { if (socket.error().IsAddressInUse()) ... }
//   socket->SetReadDeadline(net::DeadlineAfter(std::chrono::seconds(5)));
//   std::array<char, 10000> buffer;
//   auto got = socket->ReceiveFrom(buffer);  // got->from is the sender
//
// One thread may receive while another sends; Close may be called from any
// thread and wakes a receive that is waiting. The object itself must not be
// moved or destroyed while another thread is inside one of its calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/base/format.h"

namespace brivel::net {

enum class NetErrorKind {
  kOther,         // a system error as the system reported it
  kTimeout,       // the read deadline passed
  kAddressInUse,  // bind: another socket holds the address and port
  kClosed,        // this socket was closed (possibly by another thread)
};

class NetError {
 public:
  NetError(NetErrorKind kind, std::string text, int code = 0) : kind_(kind), text_(std::move(text)), code_(code) {}

  [[nodiscard]] NetErrorKind Kind() const { return kind_; }
  [[nodiscard]] const std::string& Text() const { return text_; }
  // The system's error number (errno or the Winsock code); 0 when none.
  [[nodiscard]] int Code() const { return code_; }
  [[nodiscard]] bool IsTimeout() const { return kind_ == NetErrorKind::kTimeout; }
  [[nodiscard]] bool IsAddressInUse() const { return kind_ == NetErrorKind::kAddressInUse; }
  [[nodiscard]] bool IsClosed() const { return kind_ == NetErrorKind::kClosed; }

  // Short text as it is; the detailed text adds the system's code.
  [[nodiscard]] base::Error ToError() const;
  operator base::Error() const { return ToError(); }  // NOLINT(google-explicit-constructor): Result<T> takes it

 private:
  NetErrorKind kind_;
  std::string text_;
  int code_;
};

void Describe(base::Describer& d, const NetError& error);

template <class T>
using NetResult = std::expected<T, NetError>;

// An IPv4 address and port.
struct Endpoint {
  std::uint32_t address = 0;  // host byte order: 127.0.0.1 is 0x7f000001
  std::uint16_t port = 0;

  static constexpr std::uint32_t kLoopbackAddress = 0x7f000001;
  static constexpr std::uint32_t kAnyAddress = 0;

  [[nodiscard]] static constexpr Endpoint Loopback(std::uint16_t port) { return {kLoopbackAddress, port}; }
  // "127.0.0.1:49151"; "localhost" stands for 127.0.0.1. Only numeric IPv4
  // addresses otherwise: nothing here looks names up.
  [[nodiscard]] static base::Result<Endpoint> Parse(std::string_view text);

  [[nodiscard]] std::string AddressText() const;  // "127.0.0.1"
  [[nodiscard]] std::string ToString() const;     // "127.0.0.1:49151"
  [[nodiscard]] bool IsLoopback() const { return (address >> 24) == 127; }

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

void Describe(base::Describer& d, const Endpoint& endpoint);

// Read deadlines are on the steady clock, so that a change of the system's
// clock neither ends a wait early nor stretches it.
using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;  // nullopt: wait without limit

[[nodiscard]] inline Deadline DeadlineAfter(Clock::duration wait) { return Clock::now() + wait; }

struct Datagram {
  std::size_t size = 0;    // bytes placed in the buffer
  Endpoint from;           // the sender's address and port
  bool truncated = false;  // the datagram was longer than the buffer; the rest is lost
};

class UdpSocket {
 public:
  // An empty socket: every operation fails as closed.
  UdpSocket();
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Opens a socket bound to `local` (port 0: the system picks one). A taken
  // address fails with IsAddressInUse(). A fixed port is bound for exclusive
  // use where the system offers that (Windows), so that no other process can
  // bind the same port beside us and read datagrams meant for us.
  [[nodiscard]] static NetResult<UdpSocket> Bind(const Endpoint& local);

  [[nodiscard]] NetResult<void> SetSendBufferBytes(int bytes);
  [[nodiscard]] NetResult<void> SetReceiveBufferBytes(int bytes);

  // Applies to the receives that start after the call. Fails only on a
  // closed socket.
  [[nodiscard]] NetResult<void> SetReadDeadline(Deadline deadline);

  // One datagram, whole or not at all.
  [[nodiscard]] NetResult<void> SendTo(std::string_view data, const Endpoint& to);

  // Waits for one datagram until the read deadline; a deadline that has
  // passed still takes a datagram that is already waiting.
  [[nodiscard]] NetResult<Datagram> ReceiveFrom(std::span<char> buffer);

  // The address and port the socket is bound to.
  [[nodiscard]] Endpoint LocalEndpoint() const;

  // Wakes a receive in progress (it fails as closed), waits until no call is
  // inside the socket any more, and releases it. Safe from any thread and
  // more than once.
  void Close();

  [[nodiscard]] bool IsOpen() const;

  class Impl;

 private:
  explicit UdpSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brivel::net
