#include "brivel-plugin/uiserver/uiserver.h"

namespace brivel::plugin {

// Accounts are a Windows matter: outside it every sender is served.
base::Result<std::string> UdpPortOwnerAccount(std::uint16_t /*port*/) {
  return base::Fail("sender accounts are not looked up on this system");
}

}  // namespace brivel::plugin
