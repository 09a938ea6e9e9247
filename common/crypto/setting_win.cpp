#include <windows.h>

#include <string>

#include "common/base/format.h"
#include "common/base/utf.h"
#include "common/crypto/setting.h"
#include "common/sys/win_support.h"

namespace brivel::crypto {
namespace {

// UTF-16 in a buffer that is wiped when it goes.
class SecretWide {
 public:
  explicit SecretWide(std::size_t count) : text_(count, L'\0') {}
  ~SecretWide() { Wipe(text_.data(), text_.size() * sizeof(wchar_t)); }
  SecretWide(const SecretWide&) = delete;
  SecretWide& operator=(const SecretWide&) = delete;
  [[nodiscard]] wchar_t* data() { return text_.data(); }
  [[nodiscard]] std::wstring_view View(std::size_t count) const { return {text_.data(), count}; }

 private:
  std::wstring text_;
};

base::Result<SecretBytes> ToUtf8(std::wstring_view wide) {
  auto utf8 = base::WideToUtf8(wide);
  if (!utf8) return base::Fail("the setting is not valid text");
  SecretBytes bytes(*utf8);
  Wipe(utf8->data(), utf8->size());
  return bytes;
}

std::string WindowsErrorText(LSTATUS status) { return sys::SystemErrorText(static_cast<std::uint32_t>(status)); }

}  // namespace

base::Result<SecretBytes> ReadSecretSetting(const SecretSetting& setting) {
  // _wgetenv, not getenv: the latter hands back the ANSI code page's idea of
  // the text.
  auto name = base::Utf8ToWide(setting.envVar);
  if (const wchar_t* value = name ? _wgetenv(name->c_str()) : nullptr; value && *value) {
    return ToUtf8(std::wstring_view(value));
  }

  auto subkey = base::Utf8ToWide(setting.registryKey);
  auto valueName = base::Utf8ToWide(setting.registryValue);
  if (!subkey || !valueName) return base::Fail("bad registry names");
  const auto where = [&] { return base::Format("HKLM\\%s\\%s", setting.registryKey, setting.registryValue); };
  HKEY raw = nullptr;
  // The 64-bit view: deployment tools write there, and a 32-bit program
  // would otherwise be sent to WOW6432Node. Ignored on 32-bit Windows.
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey->c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &raw);
  if (status == ERROR_FILE_NOT_FOUND) return SecretBytes();
  if (status != ERROR_SUCCESS) {
    return base::Fail(base::Format("opening HKLM\\%s: %s", setting.registryKey, WindowsErrorText(status)));
  }
  const sys::UniqueKey key(raw);
  DWORD bytes = 0;
  status = RegGetValueW(key.get(), nullptr, valueName->c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
  if (status == ERROR_FILE_NOT_FOUND) return SecretBytes();
  if (status != ERROR_SUCCESS) return base::Fail(base::Format("reading %s: %s", where(), WindowsErrorText(status)));
  SecretWide text(bytes / sizeof(wchar_t) + 1);
  status = RegGetValueW(key.get(), nullptr, valueName->c_str(), RRF_RT_REG_SZ, nullptr, text.data(), &bytes);
  if (status != ERROR_SUCCESS) return base::Fail(base::Format("reading %s: %s", where(), WindowsErrorText(status)));
  // RegGetValueW counts the terminating null it guarantees.
  std::size_t count = bytes / sizeof(wchar_t);
  if (count > 0 && text.View(count).back() == L'\0') --count;
  return ToUtf8(text.View(count));
}

}  // namespace brivel::crypto
