// Owners for the POSIX calls made by the modules of the native build.
#pragma once

#include <unistd.h>

#include "common/base/unique.h"

namespace brivel::sys {

struct FdTraits {
  using Value = int;
  static Value Empty() { return -1; }
  static bool IsEmpty(Value fd) { return fd < 0; }
  // A late write error may only show here, so the result counts.
  bool Close(Value fd) const { return ::close(fd) == 0; }
};
using UniqueFd = base::Unique<FdTraits>;

}  // namespace brivel::sys
