#include "brivel-plugin/uiserver/uiserver.h"

namespace brivel::plugin {

// Accounts are a Windows matter: outside it every sender is served.
std::vector<base::Result<std::string>> UdpPortOwnerAccounts(const std::vector<std::uint16_t>& ports) {
  return std::vector<base::Result<std::string>>(ports.size(),
                                                base::Fail("sender accounts are not looked up on this system"));
}

}  // namespace brivel::plugin
