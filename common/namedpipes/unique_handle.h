// The owners this folder uses: kernel handles, and memory that the system
// hands back for LocalFree.
#pragma once

#include "common/sys/win_support.h"

namespace brivel::namedpipes {

using sys::UniqueHandle;
using sys::UniqueLocalMemory;

}  // namespace brivel::namedpipes
