#include "common/sys/udp_owners.h"

#include <algorithm>

namespace brivel::sys {
namespace {

constexpr std::uint32_t kLoopbackAddress = 0x7f000001;  // 127.0.0.1
constexpr std::uint32_t kAnyAddress = 0;

void AddOwners(const std::vector<UdpOwner>& table, std::uint16_t port, std::uint32_t address,
               std::vector<std::uint32_t>& out) {
  for (const UdpOwner& row : table) {
    if (row.port != port || row.address != address) continue;
    // Repeated rows and repeated IDs are kept once, in first-seen order. ID 0, a socket listed
    // without a process, is kept like any other.
    if (std::ranges::find(out, row.processID) == out.end()) out.push_back(row.processID);
  }
}

}  // namespace

std::vector<std::uint32_t> LoopbackReceivers(const std::vector<UdpOwner>& table, std::uint16_t port) {
  // A datagram goes to the socket bound to its very address before one
  // bound to any.
  std::vector<std::uint32_t> out;
  AddOwners(table, port, kLoopbackAddress, out);
  // For example, a port with loopback owner 9 and any-bound owner 8 yields {9} here, but {9, 8}
  // from LoopbackSenders.
  if (out.empty()) AddOwners(table, port, kAnyAddress, out);
  return out;
}

std::vector<std::uint32_t> LoopbackSenders(const std::vector<UdpOwner>& table, std::uint16_t port) {
  std::vector<std::uint32_t> out;
  AddOwners(table, port, kLoopbackAddress, out);
  AddOwners(table, port, kAnyAddress, out);
  return out;
}

}  // namespace brivel::sys
