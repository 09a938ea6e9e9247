// Names the calling thread for debuggers and crash reports. Best effort: a
// thread without a name works the same.
#pragma once

#include <string_view>

namespace brivel::sys {

void NameThisThread(std::string_view name);

}  // namespace brivel::sys
