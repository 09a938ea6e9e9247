#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "brivel-plugin/uiserver/uiserver.h"
#include "common/base/format.h"
#include "common/sys/process.h"

namespace brivel::plugin {

base::Result<std::string> UdpPortOwnerAccount(std::uint16_t port) {
  // The table can grow between the size query and the read; a few rounds
  // settle it.
  std::vector<char> table;
  DWORD size = 0;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  for (int round = 0; round < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++round) {
    table.resize(size);
    status = GetExtendedUdpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                 UDP_TABLE_OWNER_PID, 0);
  }
  if (status != NO_ERROR) return base::Fail(base::Format("reading the UDP owner table failed: error %d", status));

  const auto* rows = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_UDPROW_OWNER_PID& row = rows->table[i];
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
    const std::uint32_t address = ntohl(row.dwLocalAddr);
    // A datagram from 127.0.0.1 comes from a socket bound there or to any address.
    if (address != INADDR_LOOPBACK && address != INADDR_ANY) continue;
    return sys::ProcessOwner(row.dwOwningPid);
  }
  return base::Fail(base::Format("no process owns UDP port %d", port));
}

}  // namespace brivel::plugin
