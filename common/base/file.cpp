#include "common/base/file.h"

#include <cerrno>
#include <system_error>

#include "common/base/format.h"

namespace brivel::base {
namespace {

std::string ErrnoText(int error, std::string_view otherwise) {
  return error != 0 ? std::generic_category().message(error) : std::string(otherwise);
}

}  // namespace

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

UniqueFile OpenFile(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  std::wstring wideMode;
  for (const char* c = mode; *c != '\0'; ++c) wideMode += static_cast<wchar_t>(*c);
  return UniqueFile(_wfopen(path.c_str(), wideMode.c_str()));
#else
  return UniqueFile(std::fopen(path.c_str(), mode));
#endif
}

Result<std::string> ReadWholeFile(const std::filesystem::path& path, std::size_t limitBytes) {
  errno = 0;
  const UniqueFile file = OpenFile(path, "rb");
  if (!file) return Fail(Format("open %s: %s", PathToUtf8(path), ErrnoText(errno, "cannot open the file")));
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    if (n > limitBytes - bytes.size()) {
      return Fail(Format("read %s: the file is larger than %d bytes", PathToUtf8(path), limitBytes));
    }
    bytes.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return Fail(Format("read %s: %s", PathToUtf8(path), ErrnoText(errno, "read error")));
  return bytes;
}

}  // namespace brivel::base
