/*
 * Reads the system's IPv4 UDP owner table with GetExtendedUdpTable and turns each row into a
 * UdpOwner with address and port in host byte order.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "common/base/format.h"
#include "common/sys/udp_owners.h"

namespace brivel::sys {
namespace {

// The table can grow between the size query and the read; a few rounds
// settle it.
constexpr int kReadRounds = 4;

}  // namespace

base::Result<std::vector<UdpOwner>> ListUdpOwners() {
  std::vector<char> table;
  DWORD size = 0;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  // The first round passes no buffer with size 0, which makes the call report
  // ERROR_INSUFFICIENT_BUFFER along with the size it needs. Each later round resizes to the latest
  // size. If the buffer is still too small after kReadRounds rounds, that status is returned as
  // the failure.
  for (int round = 0; round < kReadRounds && status == ERROR_INSUFFICIENT_BUFFER; ++round) {
    table.resize(size);
    status = GetExtendedUdpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                 UDP_TABLE_OWNER_PID, 0);
  }
  if (status != NO_ERROR) return base::Fail(base::Format("reading the UDP owner table failed: error %d", status));
  std::vector<UdpOwner> out;
  if (table.empty()) return out;
  const auto* rows = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(table.data());
  out.reserve(rows->dwNumEntries);
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_UDPROW_OWNER_PID& row = rows->table[i];
    // The port sits in network order in the low 16 bits of dwLocalPort, which is why it is
    // narrowed to u_short before ntohs.
    out.push_back(UdpOwner{ntohl(row.dwLocalAddr), ntohs(static_cast<u_short>(row.dwLocalPort)), row.dwOwningPid});
  }
  return out;
}

}  // namespace brivel::sys
