#include <windows.h>

#include <cstdlib>

#include "common/base/format.h"
#include "common/base/utf.h"
#include "common/sys/folders.h"

namespace brivel::sys {

base::Result<std::filesystem::path> FolderFromEnvironment(std::string_view variable) {
  auto name = base::Utf8ToWide(variable);
  if (!name) return base::Fail(base::Format("environment variable %s: not a valid name", std::string(variable)));
  // _wgetenv, not getenv: the latter hands back the ANSI code page's idea of
  // the text.
  const wchar_t* value = _wgetenv(name->c_str());
  if (value == nullptr || *value == L'\0') {
    return base::Fail(base::Format("environment variable %s is not set", std::string(variable)));
  }
  return std::filesystem::path(value);
}

}  // namespace brivel::sys
