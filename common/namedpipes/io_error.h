// Errors of pipe operations. Callers mostly log them, but some act on what
// went wrong: the request server drops a connection whose peer went away, a
// dial gives up when its time limit passes, an accept loop ends when its
// listener is closed. So an IoError keeps, besides its text, the kind of
// failure and the Windows error code behind it, and it converts to the
// Error that the rest of the system passes around.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "common/base/error.h"
#include "common/base/format.h"

namespace brivel::namedpipes {

enum class IoErrorKind {
  kOther,        // a system error as the system reported it, a bad argument
  kTimeout,      // a deadline or a dial's time limit passed
  kEndOfStream,  // the peer has closed its end
  kClosed,       // this end (connection or listener) was closed
};

class IoError {
 public:
  explicit IoError(IoErrorKind kind, std::string text, std::uint32_t code = 0, bool temporary = false)
      : kind_(kind), text_(std::move(text)), code_(code), temporary_(temporary) {}

  // The system's text for a Windows error code. Codes that say the peer has
  // closed its end (109, 232) are of kind kEndOfStream.
  [[nodiscard]] static IoError System(std::uint32_t code);

  // A system call that failed without setting an error code, or an argument
  // that no system call would accept.
  [[nodiscard]] static IoError InvalidArgument();

  // "open <path>: <inner text>" for a pipe that cannot be created or opened;
  // kind and code are the inner error's.
  [[nodiscard]] static IoError Path(std::string_view op, std::string_view path, const IoError& inner);

  [[nodiscard]] IoErrorKind Kind() const { return kind_; }
  [[nodiscard]] const std::string& Text() const { return text_; }
  // The Windows error code behind the error; 0 when there is none.
  [[nodiscard]] std::uint32_t Code() const { return code_; }
  [[nodiscard]] bool IsTimeout() const { return kind_ == IoErrorKind::kTimeout; }
  [[nodiscard]] bool IsTemporary() const { return temporary_; }
  [[nodiscard]] bool IsEndOfStream() const { return kind_ == IoErrorKind::kEndOfStream; }
  [[nodiscard]] bool IsClosed() const { return kind_ == IoErrorKind::kClosed; }

  // Short text as it is; the detailed text adds the code ("... (Windows error 2)").
  [[nodiscard]] base::Error ToError() const;
  operator base::Error() const { return ToError(); }  // NOLINT(google-explicit-constructor): Result<T> takes it

 private:
  IoErrorKind kind_;
  std::string text_;
  std::uint32_t code_;
  bool temporary_;
};

template <class T>
using IoResult = std::expected<T, IoError>;

void Describe(base::Describer& d, const IoError& error);

}  // namespace brivel::namedpipes
