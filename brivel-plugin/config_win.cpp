#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

#include "brivel-plugin/config.h"
#include "brivel-plugin/config_platform.h"
#include "common/base/format.h"
#include "common/base/utf.h"

namespace brivel::plugin::detail {
namespace {

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// UTF-16 in a buffer that is wiped when it goes.
class SecretWide {
 public:
  explicit SecretWide(std::size_t count) : text_(count, L'\0') {}
  ~SecretWide() { crypto::Wipe(text_.data(), text_.size() * sizeof(wchar_t)); }
  SecretWide(const SecretWide&) = delete;
  SecretWide& operator=(const SecretWide&) = delete;
  [[nodiscard]] wchar_t* data() { return text_.data(); }
  [[nodiscard]] std::wstring_view View(std::size_t count) const { return {text_.data(), count}; }

 private:
  std::wstring text_;
};

base::Result<crypto::SecretBytes> ToUtf8(std::wstring_view wide) {
  auto utf8 = base::WideToUtf8(wide);
  if (!utf8) return base::Fail("the pass phrase setting is not valid text");
  crypto::SecretBytes bytes(*utf8);
  crypto::Wipe(utf8->data(), utf8->size());
  return bytes;
}

std::string WindowsErrorText(LSTATUS status) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = length ? base::WideToUtf8Lossy(std::wstring_view(text, length)) : std::string();
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out.empty() ? base::Format("error %d", static_cast<long>(status)) : out;
}

}  // namespace

UniqueFile OpenForReading(const std::string& utf8Path) {
  auto wide = base::Utf8ToWide(utf8Path);
  if (!wide) {
    errno = EINVAL;
    return nullptr;
  }
  return UniqueFile(_wfopen(wide->c_str(), L"rb"));
}

base::Result<crypto::SecretBytes> ReadPemPassphraseSetting() {
  // _wgetenv, not getenv: the latter hands back the ANSI code page's idea of
  // the text.
  auto name = base::Utf8ToWide(kPemPassphraseEnvVar);
  if (const wchar_t* value = name ? _wgetenv(name->c_str()) : nullptr; value && *value) {
    return ToUtf8(std::wstring_view(value));
  }

  auto subkey = base::Utf8ToWide(kPemPassphraseRegistryKey);
  auto valueName = base::Utf8ToWide(kPemPassphraseRegistryValue);
  if (!subkey || !valueName) return base::Fail("bad registry names");
  HKEY raw = nullptr;
  // The 64-bit view: deployment tools write there, and a 32-bit program
  // would otherwise be sent to WOW6432Node. Ignored on 32-bit Windows.
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey->c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &raw);
  if (status == ERROR_FILE_NOT_FOUND) return crypto::SecretBytes();
  if (status != ERROR_SUCCESS) {
    return base::Fail(base::Format("opening HKLM\\%s: %s", kPemPassphraseRegistryKey, WindowsErrorText(status)));
  }
  const UniqueKey key(raw);
  DWORD bytes = 0;
  status = RegGetValueW(key.get(), nullptr, valueName->c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
  if (status == ERROR_FILE_NOT_FOUND) return crypto::SecretBytes();
  if (status != ERROR_SUCCESS) {
    return base::Fail(base::Format("reading HKLM\\%s\\%s: %s", kPemPassphraseRegistryKey, kPemPassphraseRegistryValue,
                                   WindowsErrorText(status)));
  }
  SecretWide text(bytes / sizeof(wchar_t) + 1);
  status = RegGetValueW(key.get(), nullptr, valueName->c_str(), RRF_RT_REG_SZ, nullptr, text.data(), &bytes);
  if (status != ERROR_SUCCESS) {
    return base::Fail(base::Format("reading HKLM\\%s\\%s: %s", kPemPassphraseRegistryKey, kPemPassphraseRegistryValue,
                                   WindowsErrorText(status)));
  }
  // RegGetValueW counts the terminating null it guarantees.
  std::size_t count = bytes / sizeof(wchar_t);
  if (count > 0 && text.View(count).back() == L'\0') --count;
  return ToUtf8(text.View(count));
}

}  // namespace brivel::plugin::detail
