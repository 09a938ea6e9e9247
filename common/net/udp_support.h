// What the Winsock and the BSD implementation of UdpSocket share: the gate
// that lets Close wait for the calls inside the socket, and the error texts.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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
