#include "brivel-plugin/config_platform.h"

namespace brivel::plugin::detail {

UniqueFile OpenForReading(const std::string& utf8Path) { return UniqueFile(std::fopen(utf8Path.c_str(), "rb")); }

}  // namespace brivel::plugin::detail
