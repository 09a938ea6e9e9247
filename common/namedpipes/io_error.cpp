#include "common/namedpipes/io_error.h"

#include <windows.h>

#include <string_view>

#include "common/base/utf.h"

namespace brivel::namedpipes {

std::string SystemErrorText(std::uint32_t code) {
  wchar_t buffer[512];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                 buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  std::wstring_view text(buffer, n);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return base::Format("Windows error %d", code);
  return base::WideToUtf8Lossy(text);
}

IoError IoError::System(std::uint32_t code) {
  const bool peerGone = code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA;
  return IoError(peerGone ? IoErrorKind::kEndOfStream : IoErrorKind::kOther, SystemErrorText(code), code);
}

IoError IoError::InvalidArgument() {
  return IoError(IoErrorKind::kOther, "invalid argument", ERROR_INVALID_PARAMETER);
}

IoError IoError::Path(std::string_view op, std::string_view path, const IoError& inner) {
  std::string text;
  text.reserve(op.size() + path.size() + inner.Text().size() + 3);
  text.append(op).append(" ").append(path).append(": ").append(inner.Text());
  return IoError(inner.Kind(), std::move(text), inner.Code(), inner.IsTemporary());
}

base::Error IoError::ToError() const {
  if (code_ == 0) return base::Error(text_);
  return base::Error(text_, base::Format("%s (Windows error %d)", text_, code_));
}

void Describe(base::Describer& d, const IoError& error) {
  d.Text(d.Spec().plus ? error.ToError().Detail() : error.Text());
}

}  // namespace brivel::namedpipes
