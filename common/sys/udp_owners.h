// Which process owns each local UDP socket, as the system lists them: how
// the exchange's two sides learn who is at the other end of a datagram on
// 127.0.0.1. Windows reads its UDP owner table; elsewhere there is none
// and reading it fails.
#pragma once

#include <cstdint>
#include <vector>

#include "common/base/error.h"

namespace brivel::sys {

struct UdpOwner {
  std::uint32_t address = 0;  // IPv4, host byte order; 0 for a socket bound to any address
  std::uint16_t port = 0;
  // 0: listed without a process. Wine lists so the programs outside it,
  // and its own programs' sockets until they have been used.
  std::uint32_t processID = 0;

  friend bool operator==(const UdpOwner&, const UdpOwner&) = default;
};

// The IPv4 sockets of the machine.
[[nodiscard]] base::Result<std::vector<UdpOwner>> ListUdpOwners();

// The processes that receive what is sent to 127.0.0.1:`port`: those bound
// to that address or, when none is, those bound to any address. Each once,
// in table order; empty when no socket has the port.
[[nodiscard]] std::vector<std::uint32_t> LoopbackReceivers(const std::vector<UdpOwner>& table, std::uint16_t port);

// The processes that may have sent a datagram from 127.0.0.1:`port`: those
// bound to that address or to any address, each once, in table order.
[[nodiscard]] std::vector<std::uint32_t> LoopbackSenders(const std::vector<UdpOwner>& table, std::uint16_t port);

}  // namespace brivel::sys
