/*
 * Turns the SDDL text of a pipe configuration into the bytes of a self-relative security
 * descriptor. The descriptor that the system allocates is copied into a vector the caller owns,
 * and the system's copy is then freed. Every conversion failure keeps the cause's kind and code,
 * with "convert <sddl>: " put in front of its text.
 */
#include "common/namedpipes/security_descriptor.h"

#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <string>

#include "common/base/format.h"
#include "common/base/utf.h"
#include "common/namedpipes/unique_handle.h"

namespace brivel::namedpipes {

IoResult<std::vector<std::byte>> SddlToSecurityDescriptor(std::string_view sddl) {
  const auto conversionError = [&](const IoError& cause) {
    return std::unexpected(IoError(cause.Kind(), "convert " + std::string(sddl) + ": " + cause.Text(), cause.Code()));
  };
  // A NUL would cut the wide C string the system reads, so "D:P\0x" would convert as "D:P". Such
  // text is refused before conversion.
  if (sddl.find('\0') != std::string_view::npos) return conversionError(IoError::InvalidArgument());
  const auto wide = base::Utf8ToWide(sddl);
  if (!wide) return conversionError(IoError::InvalidArgument());

  PSECURITY_DESCRIPTOR converted = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide->c_str(), SDDL_REVISION_1, &converted, nullptr)) {
    const DWORD err = GetLastError();
    // A failure that sets no error code is reported as an invalid argument, not as a system error
    // with code 0.
    return conversionError(err == ERROR_SUCCESS ? IoError::InvalidArgument() : IoError::System(err));
  }
  // Frees the system's allocation on every return below, the too-long case included.
  const UniqueLocalMemory owner(converted);
  const DWORD length = GetSecurityDescriptorLength(converted);
  if (length > kMaxSecurityDescriptorBytes) {
    return std::unexpected(IoError(IoErrorKind::kOther,
                                   base::Format("security descriptor of %d bytes is longer than %d bytes", length,
                                                kMaxSecurityDescriptorBytes)));
  }
  std::vector<std::byte> bytes(length);
  // The copy has to happen before owner frees converted at the end of scope.
  std::memcpy(bytes.data(), converted, length);
  return bytes;
}

}  // namespace brivel::namedpipes
