// Deployment secrets (the plugin's PEM pass phrase, the tray's chat key) are
// settings, never part of the build: an environment variable for tests and
// development, otherwise a string value under HKEY_LOCAL_MACHINE. Both are
// read into wiped buffers so that no copy outlives its use.
#pragma once

#include <string_view>

#include "common/base/error.h"
#include "common/crypto/secret.h"

namespace brivel::crypto {

struct SecretSetting {
  std::string_view envVar;         // wins when set and not empty
  std::string_view registryKey;    // under HKEY_LOCAL_MACHINE, in the 64-bit view
  std::string_view registryValue;  // a REG_SZ value
};

// The setting's bytes (UTF-8): empty when it is set nowhere; an error when a
// place that has it cannot be read. The registry exists only on Windows.
[[nodiscard]] base::Result<SecretBytes> ReadSecretSetting(const SecretSetting& setting);

}  // namespace brivel::crypto
