/*
 * Checks file names and reads whole files. PlainRelativePath splits a value at each separator,
 * tests every name with IsForbiddenNameChar and IsWindowsDeviceName, and joins it through
 * PathFromUtf8. ReadWholeFile opens through OpenFile and builds its errors from ErrnoText, so each
 * error carries the path as UTF-8 and errno's reason.
 */
#include "common/base/file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "common/base/format.h"

namespace brivel::base {
namespace {

std::string ErrnoText(int error, std::string_view otherwise) {
  return error != 0 ? std::generic_category().message(error) : std::string(otherwise);
}

}  // namespace

bool IsWindowsDeviceName(std::string_view component) {
  // Windows applies the device name to "nul.txt" and "con .log" as well.
  std::string stem(component.substr(0, component.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // Only ASCII letters are uppercased, which makes the compare ignore case: "con .log" keeps "con
  // ", loses the blank and becomes "CON".
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kNames.begin(), kNames.end(), stem) != kNames.end()) return true;
  // Only a single digit counts: "COM1" and "LPT9" match, while "COM10" has five characters and
  // passes.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
         stem[3] <= '9';
}

bool IsForbiddenNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' ||
         c == '?' || c == '*';
}

Result<std::filesystem::path> PlainRelativePath(std::string_view value) {
  if (value.empty()) return Fail("it is empty");
  std::filesystem::path out;
  std::size_t start = 0;
  for (;;) {
    // Either separator ends a name, and npos is clamped to the size so the last name runs to the
    // end; "a\b" yields "a" then "b".
    const std::size_t end = std::min(value.find_first_of("/\\", start), value.size());
    const std::string_view name = value.substr(start, end - start);
    if (name.empty()) return Fail("it holds an empty name (a leading, trailing or doubled separator)");
    if (name == "." || name == "..") return Fail(Format("it holds the name %s", std::string(name)));
    // This runs before IsForbiddenNameChar, which also refuses ':', so a colon gets this more
    // specific reason.
    if (name.find(':') != std::string_view::npos) return Fail("it names a drive or a stream");
    if (std::any_of(name.begin(), name.end(), IsForbiddenNameChar)) {
      return Fail("it holds a character not allowed in a file name");
    }
    if (IsWindowsDeviceName(name)) return Fail(Format("%s is a device name", std::string(name)));
    if (name.back() == '.' || name.back() == ' ') return Fail("a name in it ends in a dot or a blank");
    out /= PathFromUtf8(name);
    // A trailing separator does not end here; it makes the next name empty, which is refused
    // above.
    if (end == value.size()) return out;
    start = end + 1;
  }
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  // Passing the bytes as char8_t makes the path decode them as UTF-8 rather than in the platform's
  // narrow encoding.
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

UniqueFile OpenFile(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  std::wstring wideMode;
  // Modes are ASCII, so widening each char on its own is enough for _wfopen.
  for (const char* c = mode; *c != '\0'; ++c) wideMode += static_cast<wchar_t>(*c);
  return UniqueFile(_wfopen(path.c_str(), wideMode.c_str()));
#else
  return UniqueFile(std::fopen(path.c_str(), mode));
#endif
}

Result<std::string> ReadWholeFile(const std::filesystem::path& path, std::size_t limitBytes) {
  // Cleared so that an open that fails without setting errno gets the fixed fallback text instead
  // of an earlier reason.
  errno = 0;
  const UniqueFile file = OpenFile(path, "rb");
  if (!file) return Fail(Format("open %s: %s", PathToUtf8(path), ErrnoText(errno, "cannot open the file")));
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    // bytes.size() never exceeds limitBytes, so this subtraction cannot wrap, and unlike
    // bytes.size() + n it cannot overflow when the limit is the size_t maximum.
    if (n > limitBytes - bytes.size()) {
      return Fail(Format("read %s: the file is larger than %d bytes", PathToUtf8(path), limitBytes));
    }
    bytes.append(buffer, n);
    // A short read means end of file or an error; ferror below tells the two apart.
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return Fail(Format("read %s: %s", PathToUtf8(path), ErrnoText(errno, "read error")));
  return bytes;
}

}  // namespace brivel::base
