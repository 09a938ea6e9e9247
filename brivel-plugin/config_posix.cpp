#include <cstdlib>
#include <string_view>

#include "brivel-plugin/config.h"
#include "brivel-plugin/config_platform.h"

namespace brivel::plugin::detail {

UniqueFile OpenForReading(const std::string& utf8Path) { return UniqueFile(std::fopen(utf8Path.c_str(), "rb")); }

base::Result<crypto::SecretBytes> ReadPemPassphraseSetting() {
  const char* value = std::getenv(std::string(kPemPassphraseEnvVar).c_str());
  if (!value) return crypto::SecretBytes();
  return crypto::SecretBytes(std::string_view(value));
}

}  // namespace brivel::plugin::detail
