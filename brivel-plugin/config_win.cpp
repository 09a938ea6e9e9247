/*
 * Opens a file named by a UTF-8 path for binary reading through the wide-character _wfopen.
 */
#include <windows.h>

#include <cerrno>
#include <string>

#include "brivel-plugin/config_platform.h"
#include "common/base/utf.h"

namespace brivel::plugin::detail {

UniqueFile OpenForReading(const std::string& utf8Path) {
  auto wide = base::Utf8ToWide(utf8Path);
  if (!wide) {
    // A path that fails conversion is reported like an fopen failure: null with errno set.
    errno = EINVAL;
    return nullptr;
  }
  return UniqueFile(_wfopen(wide->c_str(), L"rb"));
}

}  // namespace brivel::plugin::detail
