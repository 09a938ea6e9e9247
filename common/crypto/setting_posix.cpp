/*
 * Reads the setting from its environment variable alone; unset or empty gives empty bytes, never
 * an error.
 */
#include <cstdlib>
#include <string>

#include "common/crypto/setting.h"

namespace brivel::crypto {

base::Result<SecretBytes> ReadSecretSetting(const SecretSetting& setting) {
  const char* value = std::getenv(std::string(setting.envVar).c_str());
  if (!value) return SecretBytes();
  return SecretBytes(std::string_view(value));
}

}  // namespace brivel::crypto
