/*
 * Fails every registry read with a message naming the key and value, since POSIX systems have no
 * registry.
 */
#include "common/base/format.h"
#include "common/sys/registry.h"

namespace brivel::sys {

base::Result<std::string> ReadMachineString(std::string_view subkey, std::string_view value) {
  return base::Fail(
      base::Format("reading HKLM\\%s\\%s: there is no registry on this system", std::string(subkey), std::string(value)));
}

}  // namespace brivel::sys
