#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <map>
#include <vector>

#include "brivel-plugin/uiserver/uiserver.h"
#include "common/base/format.h"
#include "common/sys/process.h"

namespace brivel::plugin {

std::vector<base::Result<std::string>> UdpPortOwnerAccounts(const std::vector<std::uint16_t>& ports) {
  // The table can grow between the size query and the read; a few rounds
  // settle it.
  std::vector<char> table;
  DWORD size = 0;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  // The first round passes no buffer with size 0, so the call reports the bytes it needs in
  // `size`; the next round resizes to that. After four rounds a still-short buffer leaves the
  // status as an error.
  for (int round = 0; round < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++round) {
    table.resize(size);
    status = GetExtendedUdpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                 UDP_TABLE_OWNER_PID, 0);
  }
  if (status != NO_ERROR) {
    const base::Error error(base::Format("reading the UDP owner table failed: error %d", status));
    return std::vector<base::Result<std::string>>(ports.size(), base::Fail(error));
  }

  // A datagram from 127.0.0.1 comes from a socket bound there or to any address.
  std::map<std::uint16_t, DWORD> owners;
  const auto* rows = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_UDPROW_OWNER_PID& row = rows->table[i];
    const std::uint32_t address = ntohl(row.dwLocalAddr);
    if (address != INADDR_LOOPBACK && address != INADDR_ANY) continue;
    owners.emplace(ntohs(static_cast<u_short>(row.dwLocalPort)), row.dwOwningPid);
  }
  std::map<DWORD, base::Result<std::string>> accounts;  // one token read per process
  std::vector<base::Result<std::string>> out;
  out.reserve(ports.size());
  for (const std::uint16_t port : ports) {
    const auto owner = owners.find(port);
    if (owner == owners.end()) {
      out.push_back(base::Fail(base::Format("no process owns UDP port %d", port)));
      continue;
    }
    auto account = accounts.find(owner->second);
    if (account == accounts.end()) {
      account = accounts.emplace(owner->second, sys::ProcessOwner(owner->second)).first;
    }
    out.push_back(account->second);
  }
  return out;
}

}  // namespace brivel::plugin
