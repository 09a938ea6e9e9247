// UdpSocket over BSD sockets. Every wait is a poll on the socket and on a
// pipe that Close writes to: closing a descriptor does not wake a thread
// blocked on it, and the wake-up has to work on any socket state.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/net/udp.h"
#include "common/net/udp_support.h"
#include "common/sys/posix_support.h"

namespace brivel::net {

using detail::InsideCall;

class UdpSocket::Impl {
 public:
  Impl(int fd, int wakeRead, int wakeWrite, Endpoint local)
      : fd_(fd), wakeRead_(wakeRead), wakeWrite_(wakeWrite), local_(local) {}
  ~Impl() { Close(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  static NetResult<std::unique_ptr<Impl>> Open(const Endpoint& local);

  NetResult<void> SetBuffer(int option, int bytes);
  NetResult<void> SetReadDeadline(Deadline deadline) {
    InsideCall call(gate_);
    if (!call.Entered()) return std::unexpected(detail::ClosedError());
    gate_.SetReadDeadline(deadline);
    return {};
  }
  NetResult<void> SendTo(std::string_view data, const Endpoint& to);
  NetResult<Datagram> ReceiveFrom(std::span<char> buffer);

  void Close() {
    if (!gate_.Shut()) return;
    const char wake = 1;
    while (write(wakeWrite_, &wake, 1) < 0 && errno == EINTR) {
    }
    gate_.WaitIdle();
    close(fd_);
    close(wakeRead_);
    close(wakeWrite_);
  }
  bool IsOpen() { return !gate_.IsShut(); }
  const Endpoint& Local() const { return local_; }

 private:
  // Waits until the socket is ready for `events`, Close is called, or the
  // deadline passes. An error only for a closed socket or a failing poll.
  enum class Ready { kReady, kTimedOut };
  NetResult<Ready> Wait(short events, Deadline deadline, std::string_view op);

  const int fd_;
  const int wakeRead_;
  const int wakeWrite_;
  const Endpoint local_;
  detail::CallGate gate_;
};

namespace {

sockaddr_in ToSockaddr(const Endpoint& endpoint) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(endpoint.address);
  addr.sin_port = htons(endpoint.port);
  return addr;
}

Endpoint FromSockaddr(const sockaddr_in& addr) { return Endpoint{ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port)}; }


}  // namespace

NetResult<std::unique_ptr<UdpSocket::Impl>> UdpSocket::Impl::Open(const Endpoint& local) {
  sys::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::unexpected(detail::SystemError("socket", local, std::strerror(errno), errno));

  const sockaddr_in addr = ToSockaddr(local);
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    return std::unexpected(detail::SystemError(
        "bind", local, std::strerror(err), err,
        err == EADDRINUSE ? NetErrorKind::kAddressInUse : NetErrorKind::kOther));
  }
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    return std::unexpected(detail::SystemError("getsockname", local, std::strerror(errno), errno));
  }

  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return std::unexpected(detail::SystemError("pipe", local, std::strerror(errno), errno));
  }
  return std::make_unique<Impl>(fd.release(), wake[0], wake[1], FromSockaddr(bound));
}

NetResult<void> UdpSocket::Impl::SetBuffer(int option, int bytes) {
  InsideCall call(gate_);
  if (!call.Entered()) return std::unexpected(detail::ClosedError());
  if (setsockopt(fd_, SOL_SOCKET, option, &bytes, sizeof bytes) != 0) {
    return std::unexpected(detail::SystemError("setsockopt", local_, std::strerror(errno), errno));
  }
  return {};
}

NetResult<UdpSocket::Impl::Ready> UdpSocket::Impl::Wait(short events, Deadline deadline, std::string_view op) {
  for (;;) {
    const long long millis = detail::WaitMillis(deadline);
    if (millis == 0) return Ready::kTimedOut;
    pollfd fds[2] = {{fd_, events, 0}, {wakeRead_, POLLIN, 0}};
    const int n = poll(fds, 2, static_cast<int>(millis));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(detail::SystemError(op, local_, std::strerror(errno), errno));
    }
    if (fds[1].revents != 0) return std::unexpected(detail::ClosedError());
    if (n > 0) return Ready::kReady;
  }
}

NetResult<void> UdpSocket::Impl::SendTo(std::string_view data, const Endpoint& to) {
  InsideCall call(gate_);
  if (!call.Entered()) return std::unexpected(detail::ClosedError());
  const sockaddr_in addr = ToSockaddr(to);
  const Deadline giveUp = DeadlineAfter(detail::kSendWaitLimit);
  for (;;) {
    const ssize_t n =
        sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (n >= 0) return {};
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      return std::unexpected(detail::SystemError("write", to, std::strerror(err), err));
    }
    auto ready = Wait(POLLOUT, giveUp, "write");
    if (!ready) return std::unexpected(ready.error());
    if (*ready == Ready::kTimedOut) return std::unexpected(detail::TimeoutError("write", to));
  }
}

NetResult<Datagram> UdpSocket::Impl::ReceiveFrom(std::span<char> buffer) {
  InsideCall call(gate_);
  if (!call.Entered()) return std::unexpected(detail::ClosedError());
  const Deadline deadline = gate_.ReadDeadline();
  for (;;) {
    sockaddr_in from{};
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t n = recvmsg(fd_, &message, MSG_DONTWAIT);
    if (n >= 0) {
      Datagram datagram;
      datagram.size = static_cast<std::size_t>(n);
      datagram.from = FromSockaddr(from);
      datagram.truncated = (message.msg_flags & MSG_TRUNC) != 0;
      return datagram;
    }
    const int err = errno;
    if (err == EINTR) continue;
    // A refusal reported for an earlier send says nothing about this read.
    if (err == ECONNREFUSED) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      return std::unexpected(detail::SystemError("read", local_, std::strerror(err), err));
    }
    auto ready = Wait(POLLIN, deadline, "read");
    if (!ready) return std::unexpected(ready.error());
    if (*ready == Ready::kTimedOut) return std::unexpected(detail::TimeoutError("read", local_));
  }
}

UdpSocket::UdpSocket() = default;
UdpSocket::UdpSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UdpSocket::~UdpSocket() = default;
UdpSocket::UdpSocket(UdpSocket&& other) noexcept = default;
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept = default;

NetResult<UdpSocket> UdpSocket::Bind(const Endpoint& local) {
  auto impl = Impl::Open(local);
  if (!impl) return std::unexpected(impl.error());
  return UdpSocket(std::move(*impl));
}

NetResult<void> UdpSocket::SetSendBufferBytes(int bytes) {
  if (!impl_) return std::unexpected(detail::ClosedError());
  return impl_->SetBuffer(SO_SNDBUF, bytes);
}

NetResult<void> UdpSocket::SetReceiveBufferBytes(int bytes) {
  if (!impl_) return std::unexpected(detail::ClosedError());
  return impl_->SetBuffer(SO_RCVBUF, bytes);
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
