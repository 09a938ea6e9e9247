// Byte streams. The HTTP framing of this module never sees a socket or a
// pipe handle: it reads from a Reader and writes to a Writer, so the same
// code runs over named-pipe connections, the in-process pipes of the tests
// and the bytes a fuzzer makes up.
//
// A transport implements Stream:
//   - Read fills the front of `buffer` with at least one byte and returns how
//     many, blocking until some arrive. At the end of the stream it fails with
//     EndOfStream(); an empty `buffer` returns 0 at once. A transport never
//     returns 0 for a non-empty buffer (readers treat it as end of stream).
//   - Write writes all of `data` or fails; after a failure part of it may
//     already be on the stream. Writing to a stream whose other end has gone
//     fails with EndOfStream().
//   - Close releases the transport. It may be called from another thread
//     while a Read or Write is blocked; that call then fails. Closing twice is
//     harmless. Reads and writes after Close fail.
//   - SetReadDeadline / SetWriteDeadline: a blocked or later Read (Write)
//     fails with Timeout() once the deadline has passed; std::nullopt removes
//     the deadline. A deadline applies to every later call until it is
//     changed, not to one call. Streams that cannot time out keep the default,
//     which refuses, so that nobody relies on a bound that is not there.
// One thread may read while another writes; two concurrent reads (or writes)
// on one stream are not supported.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/error.h"

namespace brivel::protocol {

using base::Error;
using base::Result;

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// "EOF": the stream has ended. Callers compare with IsEndOfStream, which is
// only true for this error itself, not for errors that wrap it: a message
// cut off in the middle is a different failure from a peer that sent nothing.
[[nodiscard]] Error EndOfStream();
[[nodiscard]] bool IsEndOfStream(const Error& error);

// "i/o timeout": a deadline has passed. IsTimeout looks through wrapping, so
// a read that timed out inside the HTTP reader still says so.
[[nodiscard]] Error Timeout();
[[nodiscard]] bool IsTimeout(const Error& error);

class Reader {
 public:
  virtual ~Reader() = default;
  [[nodiscard]] virtual Result<std::size_t> Read(std::span<char> buffer) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  [[nodiscard]] virtual Result<void> Write(std::string_view data) = 0;
};

class Stream : public Reader, public Writer {
 public:
  [[nodiscard]] virtual Result<void> Close() = 0;
  [[nodiscard]] virtual Result<void> SetReadDeadline(Deadline deadline);
  [[nodiscard]] virtual Result<void> SetWriteDeadline(Deadline deadline);
  // Both deadlines at once.
  [[nodiscard]] Result<void> SetDeadline(Deadline deadline);
};

// Reads bytes held in memory: the body of a response built by a handler, of
// a request to be sent, or of a response read into memory. The one reader
// whose remaining length is known before reading, which the client uses to
// send "Content-Length" instead of chunks.
class BytesReader final : public Reader {
 public:
  explicit BytesReader(std::string data) : data_(std::move(data)) {}
  [[nodiscard]] Result<std::size_t> Read(std::span<char> buffer) override;
  [[nodiscard]] std::size_t Remaining() const { return data_.size() - offset_; }
  // The bytes not read yet.
  [[nodiscard]] std::string_view Unread() const { return std::string_view(data_).substr(offset_); }

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

// Reads `reader` to its end. More than `limit` bytes is an error, and the
// buffer grows with what actually arrives, never ahead of it.
[[nodiscard]] Result<std::string> ReadAll(Reader& reader, std::size_t limit);

}  // namespace brivel::protocol
