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
#include "common/net/udp_sockaddr.h"
#include "common/net/udp_support.h"
#include "common/sys/posix_support.h"

namespace brivel::net {

using detail::FromSockaddr;
using detail::InsideCall;
using detail::ToSockaddr;

namespace {

class PosixSocket final : public UdpSocket::Impl {
 public:
  PosixSocket(sys::UniqueFd fd, sys::UniqueFd wakeRead, sys::UniqueFd wakeWrite, Endpoint local)
      : Impl(local), fd_(std::move(fd)), wakeRead_(std::move(wakeRead)), wakeWrite_(std::move(wakeWrite)) {}
  ~PosixSocket() override { Close(); }

  NetResult<void> SetBuffer(Buffer which, int bytes) override;
  NetResult<void> SendTo(std::string_view data, const Endpoint& to) override;
  NetResult<Datagram> ReceiveFrom(std::span<char> buffer) override;

 private:
  void WakeWaiters() override {
    const char wake = 1;
    while (write(wakeWrite_.get(), &wake, 1) < 0 && errno == EINTR) {
    }
  }
  void Release() override {
    fd_.reset();
    wakeRead_.reset();
    wakeWrite_.reset();
  }

  // Waits until the socket is ready for `events`, Close is called, or the
  // deadline passes. An error only for a closed socket or a failing poll.
  enum class Ready { kReady, kTimedOut };
  NetResult<Ready> Wait(short events, Deadline deadline, std::string_view op);

  sys::UniqueFd fd_;
  sys::UniqueFd wakeRead_;
  sys::UniqueFd wakeWrite_;
};

}  // namespace

NetResult<std::unique_ptr<UdpSocket::Impl>> OpenSystemSocket(const Endpoint& local) {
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
  return std::make_unique<PosixSocket>(std::move(fd), sys::UniqueFd(wake[0]), sys::UniqueFd(wake[1]),
                                       FromSockaddr(bound));
}

NetResult<void> PosixSocket::SetBuffer(Buffer which, int bytes) {
  InsideCall call(gate_);
  if (!call.Entered()) return std::unexpected(detail::ClosedError());
  const int option = which == Buffer::kSend ? SO_SNDBUF : SO_RCVBUF;
  if (setsockopt(fd_.get(), SOL_SOCKET, option, &bytes, sizeof bytes) != 0) {
    return std::unexpected(detail::SystemError("setsockopt", local_, std::strerror(errno), errno));
  }
  return {};
}

NetResult<PosixSocket::Ready> PosixSocket::Wait(short events, Deadline deadline, std::string_view op) {
  for (;;) {
    const long long millis = detail::WaitMillis(deadline);
    if (millis == 0) return Ready::kTimedOut;
    pollfd fds[2] = {{fd_.get(), events, 0}, {wakeRead_.get(), POLLIN, 0}};
    const int n = poll(fds, 2, static_cast<int>(millis));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(detail::SystemError(op, local_, std::strerror(errno), errno));
    }
    if (fds[1].revents != 0) return std::unexpected(detail::ClosedError());
    if (n > 0) return Ready::kReady;
  }
}

NetResult<void> PosixSocket::SendTo(std::string_view data, const Endpoint& to) {
  InsideCall call(gate_);
  if (!call.Entered()) return std::unexpected(detail::ClosedError());
  const sockaddr_in addr = ToSockaddr(to);
  const Deadline giveUp = DeadlineAfter(detail::kSendWaitLimit);
  for (;;) {
    const ssize_t n = sendto(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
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

NetResult<Datagram> PosixSocket::ReceiveFrom(std::span<char> buffer) {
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
    const ssize_t n = recvmsg(fd_.get(), &message, MSG_DONTWAIT);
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

}  // namespace brivel::net
