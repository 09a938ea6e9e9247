// Streams that live in memory, for tests and fuzzers of everything that
// talks over a Stream: the HTTP framing here, the request server and the
// agent client.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/protocol/stream.h"

namespace brivel::protocol {

// Reads a fixed input and records what is written. It can hand out the input
// in small pieces and fail reads or writes at a chosen byte, which is how
// tests reach the short reads and broken streams a real pipe produces.
// Deadlines are not supported. Not for use from two threads.
class MemoryStream final : public Stream {
 public:
  explicit MemoryStream(std::string input = {}) : input_(std::move(input)) {}

  [[nodiscard]] Result<std::size_t> Read(std::span<char> buffer) override;
  [[nodiscard]] Result<void> Write(std::string_view data) override;
  [[nodiscard]] Result<void> Close() override;

  // Every Read returns at most this many bytes.
  void SetMaxReadBytes(std::size_t bytes) { max_read_ = bytes == 0 ? 1 : bytes; }
  // Once `offset` bytes of the input have been read, Read fails with `error`
  // instead of going on (or instead of reporting the end of the stream).
  void FailReadsAt(std::size_t offset, Error error) { read_failure_ = {offset, std::move(error)}; }
  // Writes are accepted until `offset` bytes in all have been written; the
  // write that would pass it stores the bytes up to it and fails.
  void FailWritesAt(std::size_t offset, Error error) { write_failure_ = {offset, std::move(error)}; }

  [[nodiscard]] const std::string& Written() const { return written_; }
  [[nodiscard]] std::size_t Consumed() const { return offset_; }
  [[nodiscard]] bool Closed() const { return closed_; }

 private:
  std::string input_;
  std::size_t offset_ = 0;
  std::size_t max_read_ = std::numeric_limits<std::size_t>::max();
  std::optional<std::pair<std::size_t, Error>> read_failure_;
  std::optional<std::pair<std::size_t, Error>> write_failure_;
  std::string written_;
  bool closed_ = false;
};

// The two ends of an in-process, two-way pipe, as a connection's two sides
// would have them: what one end writes the other reads, in order. Each
// direction buffers up to `capacity` bytes, after which Write waits for the
// reader. Closing an end lets the other read what is buffered and then see
// EndOfStream(); writing towards a closed end fails with EndOfStream(). Both
// deadlines are supported. Each end may be read on one thread and written
// on another.
[[nodiscard]] std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>> MakePipePair(
    std::size_t capacity = 64 * 1024);

}  // namespace brivel::protocol
