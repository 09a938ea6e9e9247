#include "brivel-plugin/deploy/launch.h"

namespace brivel::plugin {

// Sessions and user tokens are Windows facilities; the launcher's rules are
// tested here through its seams.
base::Result<std::vector<WTS_SESSION_INFO>> WTSEnumerateSessions() {
  return base::Fail("call native WTSEnumerateSessionsW: user sessions exist only on Windows");
}

base::Result<void> StartProcessAsUser(std::uint32_t, const std::string&, const std::string&, const std::string&) {
  return base::Fail("create process as user: user sessions exist only on Windows");
}

}  // namespace brivel::plugin
