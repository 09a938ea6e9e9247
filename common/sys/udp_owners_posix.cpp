#include "common/sys/udp_owners.h"

namespace brivel::sys {

// Fails on every call: outside Windows there is no owner table to read.
base::Result<std::vector<UdpOwner>> ListUdpOwners() {
  return base::Fail("the UDP owner table is a Windows facility: there is none on this system");
}

}  // namespace brivel::sys
