// UdpSocket over Winsock. The socket is tied to an event with WSAEventSelect
// (which also makes it non-blocking), and every wait is on that event and
// on a second one that Close sets: closesocket does not reliably wake a
// thread blocked in recvfrom, least of all under Wine.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <iterator>
#include <mutex>
#include <utility>

#include "common/base/format.h"
#include "common/base/utf.h"
#include "common/net/udp.h"
#include "common/net/udp_sockaddr.h"
#include "common/net/udp_support.h"
#include "common/sys/win_support.h"

namespace brivel::net {

using detail::FromSockaddr;
using detail::InsideCall;
using detail::ToSockaddr;

namespace {

// Winsock is started once for the life of the process and never cleaned up:
// sockets may still be closing on other threads while the process ends.
int StartWinsock() {
  static const int status = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return status;
}

std::string SystemText(int code) {
  wchar_t buffer[512];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(code), 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  std::wstring_view text(buffer, n);
  // Without the line end and the full stop, so that it reads inside a longer text.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return base::Format("Winsock error %d", code);
  return base::WideToUtf8Lossy(text);
}

NetError LastError(std::string_view op, const Endpoint& where, NetErrorKind kind = NetErrorKind::kOther) {
  const int code = WSAGetLastError();
  return detail::SystemError(op, where, SystemText(code), code, kind);
}

struct SocketTraits {
  using Value = SOCKET;
  static Value Empty() { return INVALID_SOCKET; }
  static bool IsEmpty(Value s) { return s == INVALID_SOCKET; }
  bool Close(Value s) const { return closesocket(s) == 0; }
};
using UniqueSocket = base::Unique<SocketTraits>;
// Event objects, WSACreateEvent's included, are kernel handles.
using UniqueEvent = sys::UniqueHandle;

class WinsockSocket final : public UdpSocket::Impl {
 public:
  WinsockSocket(UniqueSocket s, UniqueEvent ready, UniqueEvent closing, Endpoint local)
      : Impl(local), socket_(std::move(s)), ready_(std::move(ready)), closing_(std::move(closing)) {}
  ~WinsockSocket() override { Close(); }

  NetResult<void> SetBuffer(Buffer which, int bytes) override;
  NetResult<void> SendTo(std::string_view data, const Endpoint& to) override;
  NetResult<Datagram> ReceiveFrom(std::span<char> buffer) override;

 private:
  void WakeWaiters() override { SetEvent(closing_.get()); }
  void Release() override { socket_.reset(); }

  enum class Ready { kSignalled, kTimedOut };
  NetResult<Ready> Wait(Deadline deadline, std::string_view op);

  UniqueSocket socket_;
  UniqueEvent ready_;    // network events of the socket (read and write)
  UniqueEvent closing_;  // set once by Close
};

}  // namespace

NetResult<std::unique_ptr<UdpSocket::Impl>> OpenSystemSocket(const Endpoint& local) {
  if (const int status = StartWinsock(); status != 0) {
    return std::unexpected(detail::SystemError("startup", local, SystemText(status), status));
  }
  // Not inherited: the service starts other programs, and a child holding
  // our port open would keep it taken after we close it.
  UniqueSocket s(WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED));
  if (s.get() == INVALID_SOCKET) return std::unexpected(LastError("socket", local));
  SetHandleInformation(reinterpret_cast<HANDLE>(s.get()), HANDLE_FLAG_INHERIT, 0);

  if (local.port != 0) {
    // Without this another process could bind the same port with
    // SO_REUSEADDR and take the datagrams meant for us. Older systems and
    // Wine may not know the option; binding still works without it.
    BOOL exclusive = TRUE;
    setsockopt(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  }
  const sockaddr_in addr = ToSockaddr(local);
  if (bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) {
    const int code = WSAGetLastError();
    // A port that another socket holds for exclusive use reports access
    // denied rather than "in use".
    const bool taken = code == WSAEADDRINUSE || code == WSAEACCES;
    return std::unexpected(detail::SystemError("bind", local, SystemText(code), code,
                                               taken ? NetErrorKind::kAddressInUse : NetErrorKind::kOther));
  }
  sockaddr_in bound{};
  int size = sizeof bound;
  if (getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &size) == SOCKET_ERROR) {
    return std::unexpected(LastError("getsockname", local));
  }

  // A datagram that we sent to a port nobody listens on makes the next
  // receive fail with "connection reset"; a server must not take that as a
  // failure of its own socket. Where the switch is missing, ReceiveFrom
  // skips those errors instead.
  BOOL reportReset = FALSE;
  DWORD returned = 0;
  WSAIoctl(s.get(), SIO_UDP_CONNRESET, &reportReset, sizeof reportReset, nullptr, 0, &returned, nullptr, nullptr);

  UniqueEvent ready(WSACreateEvent());
  if (ready.get() == WSA_INVALID_EVENT) return std::unexpected(LastError("event", local));
  UniqueEvent closing(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (closing.get() == nullptr) {
    const auto code = static_cast<int>(GetLastError());
    return std::unexpected(detail::SystemError("event", local, SystemText(code), code));
  }
  if (WSAEventSelect(s.get(), ready.get(), FD_READ | FD_WRITE) == SOCKET_ERROR) {
    return std::unexpected(LastError("event select", local));
  }
  return std::make_unique<WinsockSocket>(std::move(s), std::move(ready), std::move(closing), FromSockaddr(bound));
}

NetResult<void> WinsockSocket::SetBuffer(Buffer which, int bytes) {
  InsideCall call(gate_);
  if (!call.Entered()) return std::unexpected(detail::ClosedError());
  const int option = which == Buffer::kSend ? SO_SNDBUF : SO_RCVBUF;
  if (setsockopt(socket_.get(), SOL_SOCKET, option, reinterpret_cast<const char*>(&bytes), sizeof bytes) ==
      SOCKET_ERROR) {
    return std::unexpected(LastError("setsockopt", local_));
  }
  return {};
}

NetResult<WinsockSocket::Ready> WinsockSocket::Wait(Deadline deadline, std::string_view op) {
  const long long millis = detail::WaitMillis(deadline);
  if (millis == 0) return Ready::kTimedOut;
  const HANDLE handles[2] = {closing_.get(), ready_.get()};
  const DWORD wait = millis < 0 ? INFINITE : static_cast<DWORD>(millis);
  switch (WaitForMultipleObjects(2, handles, FALSE, wait)) {
    case WAIT_OBJECT_0:
      return std::unexpected(detail::ClosedError());
    case WAIT_OBJECT_0 + 1:
      return Ready::kSignalled;
    case WAIT_TIMEOUT:
      return Ready::kTimedOut;
    default: {
      const auto code = static_cast<int>(GetLastError());
      return std::unexpected(detail::SystemError(op, local_, SystemText(code), code));
    }
  }
}

NetResult<void> WinsockSocket::SendTo(std::string_view data, const Endpoint& to) {
  InsideCall call(gate_);
  if (!call.Entered()) return std::unexpected(detail::ClosedError());
  if (data.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(detail::SystemError("write", to, SystemText(WSAEMSGSIZE), WSAEMSGSIZE));
  }
  const sockaddr_in addr = ToSockaddr(to);
  const Deadline giveUp = DeadlineAfter(detail::kSendWaitLimit);
  for (;;) {
    if (sendto(socket_.get(), data.data(), static_cast<int>(data.size()), 0, reinterpret_cast<const sockaddr*>(&addr),
               sizeof addr) != SOCKET_ERROR) {
      return {};
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) return std::unexpected(LastError("write", to));
    // FD_WRITE shares the event with FD_READ, which a receive on another
    // thread may reset; so wait in short steps rather than for the event alone.
    const Deadline step = std::min(*giveUp, Clock::now() + std::chrono::milliseconds(10));
    auto ready = Wait(step, "write");
    if (!ready) return std::unexpected(ready.error());
    if (Clock::now() >= *giveUp) return std::unexpected(detail::TimeoutError("write", to));
  }
}

NetResult<Datagram> WinsockSocket::ReceiveFrom(std::span<char> buffer) {
  InsideCall call(gate_);
  if (!call.Entered()) return std::unexpected(detail::ClosedError());
  const Deadline deadline = gate_.ReadDeadline();
  const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
  for (;;) {
    // Reset before trying: a datagram that arrives after a failed attempt
    // sets the event again, so the wait below cannot miss it.
    WSAResetEvent(ready_.get());
    sockaddr_in from{};
    int fromSize = sizeof from;
    const int n = recvfrom(socket_.get(), buffer.data(), size, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n != SOCKET_ERROR) {
      return Datagram{static_cast<std::size_t>(n), FromSockaddr(from), false};
    }
    const int code = WSAGetLastError();
    if (code == WSAEMSGSIZE) {
      // The buffer is full and the rest of the datagram is gone.
      return Datagram{static_cast<std::size_t>(size), FromSockaddr(from), true};
    }
    // A reset reported for an earlier send says nothing about this read.
    if (code == WSAECONNRESET) continue;
    if (code != WSAEWOULDBLOCK) return std::unexpected(LastError("read", local_));
    auto ready = Wait(deadline, "read");
    if (!ready) return std::unexpected(ready.error());
    if (*ready == Ready::kTimedOut) return std::unexpected(detail::TimeoutError("read", local_));
  }
}

}  // namespace brivel::net
