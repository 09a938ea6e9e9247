// Our HTTP/1.1 message reader and writer, on the streams of stream.h.
//
// Reading is strict where leniency has caused trouble elsewhere (folded
// header lines, white space before a header's colon, bare CR, control
// characters, conflicting lengths, unknown transfer codings are all refused
// with an error that says which) and lenient where it costs nothing (a bare
// LF ends a line as well as CRLF). Sizes from the wire are never trusted for
// allocation: buffers grow with the bytes that actually arrive, up to the
// limits below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/protocol/headers.h"
#include "common/protocol/stream.h"

namespace brivel::protocol {

// The request or status line and all header lines together, line ends
// included. Also the bound on the trailer lines of a chunked body.
inline constexpr std::size_t kMaxHeaderBytes = 1024 * 1024;
// A body, after chunked decoding.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
// The buffer requests and responses are read through.
inline constexpr std::size_t kReadBufferBytes = 4096;
// One chunk-size line, extensions included; real ones are a few bytes.
inline constexpr std::size_t kMaxChunkLineBytes = 4096;

// A read buffer in front of a Reader, with the line reading the message
// head needs. Reading the body goes through the same buffer, so bytes read
// ahead while looking for the end of the head are not lost.
class BufferedReader final : public Reader {
 public:
  explicit BufferedReader(Reader& source, std::size_t size = kReadBufferBytes);

  [[nodiscard]] Result<std::size_t> Read(std::span<char> buffer) override;

  // Reads one line, up to and including its "\n", and returns it without
  // that "\n" (a "\r" before it is left for the caller, which decides what a
  // bare CR means). nullopt when the line would take more than `limit`
  // bytes, "\n" included. When the source ends before the first byte the
  // source's error comes back as it is (EndOfStream() at a clean end); when
  // it ends inside the line, the error is "unexpected end of stream".
  [[nodiscard]] Result<std::optional<std::string>> ReadLine(std::size_t limit);

  [[nodiscard]] std::size_t Size() const { return buffer_.size(); }

 private:
  [[nodiscard]] Result<void> Fill();

  Reader& source_;
  std::string buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// How the body of a message is delimited.
struct BodyFraming {
  enum class Kind { kEmpty, kLength, kChunked, kUntilEnd };
  Kind kind = Kind::kEmpty;
  std::uint64_t length = 0;  // for kLength
};

struct RequestHead {
  std::string method;
  std::string target;   // as received
  std::string version;  // "HTTP/1.1"
  // Path and query as the request names them (an absolute-form target is
  // cut down to these), for the record and for exact comparison.
  std::string uri;
  // The percent-decoded path without the query, for routing.
  std::string path;
  Headers headers;  // canonical keys, values in the order received
  BodyFraming framing;
};

struct ResponseHead {
  std::string version;
  int status = 0;
  std::string reason;
  Headers headers;  // canonical keys, values in the order received
  BodyFraming framing;
};

// Read one message head. A stream that ends before the first byte gives
// EndOfStream() itself; everything else that goes wrong is a wrapped or
// descriptive error.
[[nodiscard]] Result<RequestHead> ReadRequestHead(BufferedReader& in);
[[nodiscard]] Result<ResponseHead> ReadResponseHead(BufferedReader& in);

// The body that follows a head, read lazily through `in`. It ends with
// EndOfStream() after the last byte; a body cut short, broken chunk framing
// or more than kMaxBodyBytes make every later Read fail with the same error.
[[nodiscard]] std::unique_ptr<Reader> NewBodyReader(std::shared_ptr<BufferedReader> in, BodyFraming framing);

// The standard reason phrase of a status code; empty for codes without one.
[[nodiscard]] std::string_view StatusText(int status);

// A response as this system writes it: the status line, "Connection: close",
// the headers in ascending key order (one line per value, line breaks in
// values turned into blanks, outer blanks removed, and no "Content-Length",
// "Transfer-Encoding" or "Trailer" from the map), an empty line and the body,
// whose end is the end of the stream. Fails for a status outside 100..999 or
// a key that is not a valid header name, so that no key can smuggle a line
// into the message.
[[nodiscard]] Result<std::string> SerializeResponse(int status, const Headers& headers, std::string_view body);

// The request line and header lines of a request, up to and including the
// empty line. Keys in `headers` are written in ascending order, except those
// in `skip` (written by the caller or never written); values as above.
[[nodiscard]] Result<std::string> SerializeRequestHead(std::string_view method, std::string_view target,
                                                       const std::vector<std::pair<std::string, std::string>>& first,
                                                       const Headers& headers,
                                                       std::span<const std::string_view> skip);

// One chunk of chunked transfer coding; an empty `data` is the last chunk.
void AppendChunk(std::string& out, std::string_view data);

// A header value as it goes on the wire: line breaks as blanks, no outer
// blanks or tabs.
[[nodiscard]] std::string CleanHeaderValue(std::string_view value);

}  // namespace brivel::protocol
