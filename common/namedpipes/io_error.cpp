/*
 * Builds IoErrors from Windows error codes, bad arguments and failures on a named path, and turns
 * them into base::Error values whose detailed text adds the code.
 */
#include "common/namedpipes/io_error.h"

#include <windows.h>

#include <string_view>

#include "common/sys/win_support.h"

namespace brivel::namedpipes {

IoError IoError::System(std::uint32_t code) {
  // These two codes mean the peer closed its end, so callers see end of stream rather than a plain
  // system failure.
  const bool peerGone = code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA;
  return IoError(peerGone ? IoErrorKind::kEndOfStream : IoErrorKind::kOther, sys::SystemErrorText(code), code);
}

IoError IoError::InvalidArgument() {
  return IoError(IoErrorKind::kOther, "invalid argument", ERROR_INVALID_PARAMETER);
}

IoError IoError::Path(std::string_view op, std::string_view path, const IoError& inner) {
  std::string text;
  // The 3 covers the space and the ": " separator that are appended.
  text.reserve(op.size() + path.size() + inner.Text().size() + 3);
  text.append(op).append(" ").append(path).append(": ").append(inner.Text());
  return IoError(inner.Kind(), std::move(text), inner.Code(), inner.IsTemporary());
}

base::Error IoError::ToError() const {
  // Without a code, the detailed text is the same as the short one.
  if (code_ == 0) return base::Error(text_);
  return base::Error(text_, base::Format("%s (Windows error %d)", text_, code_));
}

void Describe(base::Describer& d, const IoError& error) {
  d.Text(d.Spec().plus ? error.ToError().Detail() : error.Text());
}

}  // namespace brivel::namedpipes
