// Security descriptors for pipe instances, from the SDDL text that a pipe
// configuration carries.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/namedpipes/io_error.h"

namespace brivel::namedpipes {

// Windows keeps a descriptor's length in 16 bits.
inline constexpr std::size_t kMaxSecurityDescriptorBytes = 0xFFFF;

// The self-relative descriptor that sddl describes. A text that does not
// convert gives "convert <sddl>: <the system's reason>".
[[nodiscard]] IoResult<std::vector<std::byte>> SddlToSecurityDescriptor(std::string_view sddl);

}  // namespace brivel::namedpipes
