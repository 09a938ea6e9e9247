#include "common/base/file.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace brivel::base {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    return Fail("open " + PathToUtf8(path) + ": " + (exists ? "the file cannot be read" : "no such file"));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail("read " + PathToUtf8(path) + ": the file cannot be read");
  return std::move(text).str();
}

}  // namespace brivel::base
