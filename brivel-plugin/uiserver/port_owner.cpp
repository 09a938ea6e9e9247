/*
 * Maps each requested UDP port to the account of the one process that could have sent to us from
 * it over loopback. The owner table is read once per call, and each process's account once per
 * call. Results keep the order of `ports`.
 */
#include <map>

#include "brivel-plugin/uiserver/uiserver.h"
#include "common/base/format.h"
#include "common/sys/process.h"
#include "common/sys/udp_owners.h"

namespace brivel::plugin {

base::Result<PortAccounts> UdpPortOwnerAccounts(const std::vector<std::uint16_t>& ports) {
  auto table = sys::ListUdpOwners();
  if (!table) return base::Fail(table.error());
  std::map<std::uint32_t, base::Result<std::string>> accounts;  // one token read per process
  PortAccounts out;
  out.reserve(ports.size());
  for (const std::uint16_t port : ports) {
    const std::vector<std::uint32_t> senders = sys::LoopbackSenders(*table, port);
    if (senders.empty()) {
      out.push_back(base::Fail(base::Format("no process owns UDP port %d", port)));
    } else if (senders.size() > 1) {
      // A port that several processes could have sent from cannot be tied to one account, so it
      // gets an error like an unowned port.
      out.push_back(base::Fail(base::Format("%d processes could have sent from UDP port %d", senders.size(), port)));
    } else if (senders.front() == 0) {
      out.push_back(base::Fail(base::Format("UDP port %d is listed without a process", port)));
    } else {
      auto account = accounts.find(senders.front());
      if (account == accounts.end()) {
        account = accounts.emplace(senders.front(), sys::ProcessOwner(senders.front())).first;
      }
      // A copy of the cached result, its failure included, so ports of one process share a single
      // account lookup.
      out.push_back(account->second);
    }
  }
  return out;
}

}  // namespace brivel::plugin
