// What the Winsock and the BSD implementation of UdpSocket share: the
// socket's interface to its system layer, the gate that lets Close wait for
// the calls inside the socket, and the error texts.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <string>
#include <string_view>

#include "common/net/udp.h"

namespace brivel::net::detail {

// Counts the calls inside a socket so that Close releases the system's
// socket only once nobody uses it any more (a number that is closed while a
// call still holds it may already belong to another socket).
class CallGate {
 public:
  // False once the socket is shut.
  [[nodiscard]] bool Enter() {
    std::lock_guard lock(mu_);
    if (shut_) return false;
    ++inside_;
    return true;
  }
  void Leave() {
    std::lock_guard lock(mu_);
    if (--inside_ == 0) idle_.notify_all();
  }
  // True for the first caller only.
  [[nodiscard]] bool Shut() {
    std::lock_guard lock(mu_);
    return !std::exchange(shut_, true);
  }
  [[nodiscard]] bool IsShut() {
    std::lock_guard lock(mu_);
    return shut_;
  }
  void WaitIdle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return inside_ == 0; });
  }
  void SetReadDeadline(Deadline deadline) {
    std::lock_guard lock(mu_);
    readDeadline_ = deadline;
  }
  [[nodiscard]] Deadline ReadDeadline() {
    std::lock_guard lock(mu_);
    return readDeadline_;
  }

 private:
  std::mutex mu_;  // guards shut_, inside_ and readDeadline_
  std::condition_variable idle_;
  bool shut_ = false;
  int inside_ = 0;
  Deadline readDeadline_;
};

// Leaves the gate when the call returns, on every path.
class InsideCall {
 public:
  explicit InsideCall(CallGate& gate) : gate_(gate), entered_(gate.Enter()) {}
  ~InsideCall() {
    if (entered_) gate_.Leave();
  }
  InsideCall(const InsideCall&) = delete;
  InsideCall& operator=(const InsideCall&) = delete;
  [[nodiscard]] bool Entered() const { return entered_; }

 private:
  CallGate& gate_;
  bool entered_;
};

// How long a send waits for room in the system's buffer before it gives up.
inline constexpr auto kSendWaitLimit = std::chrono::seconds(5);

// Milliseconds to wait until `deadline`, rounded up so that a wait never ends
// just before the deadline and spins; -1 for no deadline; 0 once it passed.
[[nodiscard]] inline long long WaitMillis(Deadline deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return std::min<long long>(millis, INT_MAX / 2);
}

[[nodiscard]] inline NetError ClosedError() {
  return NetError(NetErrorKind::kClosed, "use of closed network connection");
}

// "read udp 127.0.0.1:49151: i/o timeout"
[[nodiscard]] inline NetError TimeoutError(std::string_view op, const Endpoint& local) {
  return NetError(NetErrorKind::kTimeout, std::string(op) + " udp " + local.ToString() + ": i/o timeout");
}

// "bind udp 127.0.0.1:49151: Address already in use"
[[nodiscard]] inline NetError SystemError(std::string_view op, const Endpoint& where, std::string_view systemText,
                                          int code, NetErrorKind kind = NetErrorKind::kOther) {
  return NetError(kind, std::string(op) + " udp " + where.ToString() + ": " + std::string(systemText), code);
}

}  // namespace brivel::net::detail

namespace brivel::net {

// A socket of the system's layer. UdpSocket forwards to it; each layer
// (udp_win.cpp, udp_posix.cpp) derives from it and defines OpenSystemSocket.
class UdpSocket::Impl {
 public:
  enum class Buffer { kSend, kReceive };

  explicit Impl(Endpoint local) : local_(local) {}
  // A layer's destructor calls Close, while its own members still live.
  virtual ~Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  [[nodiscard]] virtual NetResult<void> SetBuffer(Buffer which, int bytes) = 0;
  [[nodiscard]] virtual NetResult<void> SendTo(std::string_view data, const Endpoint& to) = 0;
  [[nodiscard]] virtual NetResult<Datagram> ReceiveFrom(std::span<char> buffer) = 0;

  [[nodiscard]] NetResult<void> SetReadDeadline(Deadline deadline) {
    detail::InsideCall call(gate_);
    if (!call.Entered()) return std::unexpected(detail::ClosedError());
    gate_.SetReadDeadline(deadline);
    return {};
  }

  // Wakes a wait in progress, lets every call inside leave, then releases
  // the system's socket: a number closed while a call still holds it may
  // already belong to another socket.
  void Close() {
    if (!gate_.Shut()) return;
    WakeWaiters();
    gate_.WaitIdle();
    Release();
  }
  [[nodiscard]] bool IsOpen() { return !gate_.IsShut(); }
  [[nodiscard]] const Endpoint& Local() const { return local_; }

 protected:
  // Ends every wait of the layer's; called once, by Close.
  virtual void WakeWaiters() = 0;
  // Releases what the layer holds; called once, when no call is inside.
  virtual void Release() = 0;

  detail::CallGate gate_;
  const Endpoint local_;
};

// Opens and binds a socket of this system's layer.
[[nodiscard]] NetResult<std::unique_ptr<UdpSocket::Impl>> OpenSystemSocket(const Endpoint& local);

}  // namespace brivel::net
