// Error values and results. Every operation that can fail returns Result<T>;
// nothing is thrown across module boundaries.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace brivel::base {

// An error has a short text (what "%v" prints), an optional detailed text
// (what "%+v" prints; the short text when there is none) and an optional
// cause. Wrapping keeps the cause, so the printed text reads
// "what we did: why it failed" the way the log lines expect.
class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(std::string text, std::string detail) : text_(std::move(text)), detail_(std::move(detail)) {}

  // An error that says what failed and keeps why.
  static Error Wrap(std::string text, Error cause) {
    Error e(std::move(text));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  // Short form: this error's text followed by ": " and the cause's short form.
  [[nodiscard]] std::string Text() const {
    if (!cause_) return text_;
    if (text_.empty()) return cause_->Text();
    return text_ + ": " + cause_->Text();
  }

  // Detailed form: the detail (or the text) followed by the cause's detailed form.
  [[nodiscard]] std::string Detail() const {
    const std::string& own = detail_.empty() ? text_ : detail_;
    if (!cause_) return own;
    if (own.empty()) return cause_->Detail();
    return own + ": " + cause_->Detail();
  }

  // This error's own text, without the cause.
  [[nodiscard]] const std::string& Own() const { return text_; }
  [[nodiscard]] const Error* Cause() const { return cause_.get(); }

 private:
  std::string text_;
  std::string detail_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// `return Fail("...")` reads better than spelling out std::unexpected.
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> Fail(std::string text, Error cause) {
  return std::unexpected(Error::Wrap(std::move(text), std::move(cause)));
}

}  // namespace brivel::base
