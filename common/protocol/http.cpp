/*
 * Reads and writes HTTP/1.x messages over a Reader. BufferedReader buffers the source and hands
 * out lines or raw bytes. ReadRequestHead and ReadResponseHead use it to read the start line and
 * header lines, which share one kMaxHeaderBytes budget, and then choose a BodyFraming from the
 * headers. NewBodyReader wraps the same shared BufferedReader, so the body continues exactly where
 * the head stopped, and delivers that body under the chosen framing within kMaxBodyBytes. The head
 * must therefore be read first. The writing half builds heads, whole responses and chunks as
 * strings.
 */
#include "common/protocol/http.h"

#include <algorithm>
#include <cstring>

#include "common/base/format.h"
#include "common/protocol/hex.h"

namespace brivel::protocol {

namespace {

using base::Fail;
using base::Format;

// How much of a bad line an error message shows; the rest is elided so that
// a megabyte of garbage does not end up in a log line or a response header.
constexpr std::size_t kQuoteBytes = 64;

// The text of a piece of input for an error message: quoted, cut short,
// with anything unprintable escaped.
std::string Quote(std::string_view text) {
  // Printable ASCII is copied as is, with a backslash before a quote or a backslash; any other
  // byte becomes \x and two lowercase hex digits, so 0x0d shows as \x0d and the quoted text stays
  // on one line.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kQuoteBytes; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out += '"';
  // The ellipsis goes after the closing quote: a 100-byte line prints its first 64 bytes quoted,
  // followed by "...".
  if (text.size() > kQuoteBytes) out += "...";
  return out;
}

// Callers compare an error's Own() against this one to tell a stream that ended in the middle of a
// line from other failures.
Error UnexpectedEnd() { return Error("unexpected end of stream"); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Control characters other than tab, which field values may hold.
bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// Lowers ASCII letters only, so UTF-8 bytes are never folded.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive ASCII equality, so "Chunked" and "CHUNKED" both equal "chunked"; different
// lengths never match.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// A line of the head without its line end. A CR anywhere but right before
// the LF is refused: readers disagree on what a bare CR means, and such
// disagreements are how messages get smuggled past one of them.
Result<std::string> StripLineEnd(std::string line) {
  // Only one trailing CR is removed: "abc\r\r" leaves "abc\r" and is then refused as a bare CR.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.find('\r') != std::string::npos) return Fail("bare CR in line " + Quote(line));
  return line;
}

// Reads the next line of a head, charging it to `budget`.
Result<std::string> ReadHeadLine(BufferedReader& in, std::size_t& budget, std::string_view where) {
  // The remaining budget is the line limit, so the start line and every header line draw on one
  // kMaxHeaderBytes allowance rather than each getting its own.
  auto line = in.ReadLine(budget);
  if (!line) {
    // Inside a head, a stream that ends before a line and one that ends in the middle of a line
    // are both a broken message, so both get the same message naming the section.
    if (line.error().Own() == UnexpectedEnd().Own() || IsEndOfStream(line.error())) {
      return Fail(Format("unexpected end of stream in %s", where));
    }
    return Fail(Format("reading %s", where), line.error());
  }
  // An empty optional from ReadLine means the line plus its LF would pass the budget.
  if (!*line) return Fail(Format("%s larger than %d bytes", where, kMaxHeaderBytes));
  // The +1 pays for the LF that ReadLine consumed but left out; a CR before it is still in the
  // string and counted by size(). ReadLine refused anything larger than the budget, so this cannot
  // drop below zero.
  budget -= (*line)->size() + 1;
  return StripLineEnd(std::move(**line));
}

// Header lines up to the empty line that ends them.
Result<Headers> ReadHeaderLines(BufferedReader& in, std::size_t& budget, std::string_view where) {
  Headers headers;
  for (;;) {
    auto line = ReadHeadLine(in, budget, where);
    if (!line) return Fail(line.error());
    // The empty line ends the section; the headers read so far are the result.
    if (line->empty()) return headers;
    // A line starting with a blank would continue the previous value; such lines are refused
    // rather than joined.
    if (IsBlank(line->front())) return Fail("obsolete line folding is not supported: " + Quote(*line));
    const std::size_t colon = line->find(':');
    if (colon == std::string::npos) return Fail("malformed header line " + Quote(*line));
    const std::string_view name = std::string_view(*line).substr(0, colon);
    // "Host : x" is refused here; an empty name, as in ": x", fails the token check next.
    if (!name.empty() && IsBlank(name.back())) return Fail("white space before the colon in header line " + Quote(*line));
    if (!IsToken(name)) return Fail("invalid header name " + Quote(name));
    // Blanks on both sides of the value are dropped: "Name:  a b \t" stores "a b".
    const std::string_view value = TrimBlanks(std::string_view(*line).substr(colon + 1));
    for (unsigned char c : value) {
      if (IsControl(c)) return Fail("invalid character in the value of header " + Quote(name));
    }
    // Add appends, and the key is canonicalized, so "content-length: 5" and "Content-Length: 5"
    // land in one list in arrival order; that list is what the framing checks read.
    headers.Add(CanonicalKey(name), std::string(value));
  }
}

// "HTTP/1.0", "HTTP/1.1" and "HTTP/1.9" pass; "HTTP/2.0" and "HTTP/1.10" do not.
bool IsVersion(std::string_view v) {
  // HTTP/1.0 and HTTP/1.1 are what peers send; other minor versions of 1
  // are read the same way.
  return v.size() == 8 && v.starts_with("HTTP/1.") && v[7] >= '0' && v[7] <= '9';
}

// Every byte a request target may hold: visible ASCII and, leniently, the
// bytes of UTF-8 text.
bool IsTargetByte(unsigned char c) { return (c > 0x20 && c < 0x7f) || c >= 0x80; }

// Each %HH becomes one byte: "/a%20b" gives "/a b", and "%2F" gives "/". A "%" followed by fewer
// than two characters, or by a non-hex digit as in "%zz", fails. "+" is kept as "+".
Result<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return Fail("invalid escape");
    const int hi = HexValue(text[i + 1]);
    const int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return Fail("invalid escape");
    out += static_cast<char>(hi * 16 + lo);
    // Skips the two digits just used.
    i += 2;
  }
  return out;
}

// A scheme starts with a letter and may go on with letters, digits, "+", "-" or ".", so "http" and
// "svn+ssh" both qualify.
bool IsSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Splits a request target into the path-and-query kept in the record and
// the decoded path used for routing.
Result<void> ParseTarget(std::string_view target, RequestHead& head) {
  // Every failure below is reported with the quoted target.
  auto bad = [&](std::string_view why) { return Fail(Format("malformed request target %s: %s", Quote(target), why)); };
  // The whole target is checked first, so a blank or control byte anywhere is refused before any
  // form is chosen.
  for (unsigned char c : target) {
    if (!IsTargetByte(c)) return bad("control character or blank");
  }
  std::string_view rest = target;
  // The asterisk form is kept verbatim as both uri and path and is never decoded.
  if (target == "*") {
    head.uri = "*";
    head.path = "*";
    return {};
  }
  if (!rest.starts_with('/')) {
    // Absolute form, "http://host/path?query": the path and query count.
    std::size_t i = 0;
    while (i < rest.size() && IsSchemeChar(rest[i], i == 0)) ++i;
    if (i == 0 || rest.substr(i, 3) != "://") return bad("not a path or an absolute address");
    rest.remove_prefix(i + 3);
    const std::size_t path_start = rest.find_first_of("/?");
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
    head.uri = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
  } else {
    head.uri = std::string(rest);
  }
  // The path is the uri up to "?", percent-decoded; the uri keeps the raw escapes and the query.
  // "/a%20b?x=1" gives uri "/a%20b?x=1" and path "/a b".
  std::string_view raw_path = head.uri;
  raw_path = raw_path.substr(0, raw_path.find('?'));
  auto path = PercentDecode(raw_path);
  if (!path) return bad(path.error().Text());
  head.path = std::move(*path);
  return {};
}

// The decimal length of one "Content-Length" value, which may itself be a
// list of equal values.
Result<std::uint64_t> ParseContentLength(const std::vector<std::string>& values) {
  // Callers reach this only for a header that Has() found, and every header line adds one value;
  // each value gives at least one item or a failure, so length is set before it is read at the
  // end.
  std::optional<std::uint64_t> length;
  for (const std::string& value : values) {
    std::string_view rest = value;
    // The do-while runs once even for an empty value, which then fails as an empty item. "5, 5"
    // gives two equal items, "5,,5" fails on the empty middle item, and a trailing "5," stops
    // after "5".
    do {
      const std::size_t comma = rest.find(',');
      const std::string_view item = TrimBlanks(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (item.empty()) return Fail("invalid Content-Length " + Quote(value));
      std::uint64_t n = 0;
      for (char c : item) {
        if (c < '0' || c > '9') return Fail("invalid Content-Length " + Quote(value));
        // Anything beyond the body limit is refused below; stop counting
        // before the number can overflow.
        if (n <= kMaxBodyBytes) n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      // Items must agree across all lines and lists: "10" and "10, 10" pass, "10" and "11"
      // conflict.
      if (length && *length != n) return Fail("conflicting Content-Length values");
      length = n;
    } while (!rest.empty());
  }
  // Once n passes the limit it stops growing but stays above it, so a huge value is still refused
  // here and never wraps.
  if (*length > kMaxBodyBytes) return Fail(Format("body larger than %d bytes", kMaxBodyBytes));
  return *length;
}

// Whether the "Transfer-Encoding" values name chunked coding alone, the
// only coding we read; anything else is refused rather than misread.
Result<void> CheckChunkedOnly(const std::vector<std::string>& values) {
  // Empty items are skipped; exactly one item, "chunked" in any letter case, is allowed. "chunked"
  // and ", chunked" pass; "gzip, chunked" and "chunked, chunked" fail in the loop; "" and "," fail
  // after it.
  std::size_t codings = 0;
  for (const std::string& value : values) {
    std::string_view rest = value;
    do {
      const std::size_t comma = rest.find(',');
      const std::string_view item = TrimBlanks(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      // In a do-while, continue jumps to the condition, so the next item is still examined.
      if (item.empty()) continue;
      if (!EqualFold(item, "chunked") || ++codings > 1) return Fail("unsupported Transfer-Encoding " + Quote(value));
    } while (!rest.empty());
  }
  if (codings == 0) return Fail("unsupported Transfer-Encoding \"\"");
  return {};
}

}  // namespace

// ---- BufferedReader ----

BufferedReader::BufferedReader(Reader& source, std::size_t size) : source_(source), buffer_(size == 0 ? 1 : size, '\0') {}

// Fill is called here only after the buffer is drained, so both indices restart at 0 and the
// source may fill the whole buffer.
Result<void> BufferedReader::Fill() {
  if (begin_ == end_) begin_ = end_ = 0;
  auto n = source_.Read(std::span<char>(buffer_.data() + end_, buffer_.size() - end_));
  if (!n) return Fail(n.error());
  // A zero count from the source means the end and becomes EndOfStream, so readers of this class
  // never get 0 for a non-empty request.
  if (*n == 0) return Fail(EndOfStream());
  end_ += *n;
  return {};
}

Result<std::size_t> BufferedReader::Read(std::span<char> out) {
  if (out.empty()) return 0;
  // Bypassing happens only when nothing is buffered, so buffered bytes always come out first and
  // the byte order is kept. A request at least as large as the buffer goes straight to the source.
  if (begin_ == end_) {
    // Large reads bypass the buffer.
    if (out.size() >= buffer_.size()) {
      auto n = source_.Read(out);
      if (n && *n == 0) return Fail(EndOfStream());
      return n;
    }
    if (auto r = Fill(); !r) return Fail(r.error());
  }
  // Only buffered bytes are returned; a short count is given rather than a second fill, so each
  // call makes at most one source read.
  const std::size_t n = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.data() + begin_, n);
  begin_ += n;
  return n;
}

// Returns the line without its LF, with a CR still in place. It returns an empty optional when the
// text plus the LF would pass limit, and an error otherwise. An end before any byte passes the
// source's EndOfStream through, while an end after some bytes gives UnexpectedEnd. With limit 5,
// "abcd\n" fits and "abcde\n" does not.
Result<std::optional<std::string>> BufferedReader::ReadLine(std::size_t limit) {
  std::string line;
  for (;;) {
    if (begin_ == end_) {
      if (auto r = Fill(); !r) {
        // Nothing was read in this call, so the caller can treat EndOfStream as a clean end.
        if (line.empty()) return Fail(r.error());
        if (IsEndOfStream(r.error())) return Fail(UnexpectedEnd());
        return Fail(r.error());
      }
    }
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const void* lf = std::memchr(start, '\n', available);
    const std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : available;
    // The line so far, plus its "\n" if found here, must stay within limit.
    if (line.size() + take + (lf ? 1 : 0) > limit) return std::optional<std::string>();
    line.append(start, take);
    begin_ += take;
    if (lf) {
      ++begin_;
      return std::optional<std::string>(std::move(line));
    }
    // A line that fills the limit without its "\n" cannot end in time.
    if (line.size() >= limit) return std::optional<std::string>();
  }
}

// ---- heads ----

Result<RequestHead> ReadRequestHead(BufferedReader& in) {
  // One budget covers the request line and all header lines.
  std::size_t budget = kMaxHeaderBytes;
  RequestHead head;
  {
    auto first = in.ReadLine(budget);
    if (!first) {
      // Nothing at all: the peer connected and left. Callers tell this
      // apart from a broken request, so it is passed on unwrapped.
      if (IsEndOfStream(first.error())) return Fail(first.error());
      // Some bytes came, then the stream ended before the LF.
      if (first.error().Own() == UnexpectedEnd().Own()) return Fail("unexpected end of stream in request line");
      return Fail("reading request line", first.error());
    }
    // The request line alone already passes the budget.
    if (!*first) return Fail(Format("request line and header section larger than %d bytes", kMaxHeaderBytes));
    budget -= (*first)->size() + 1;
    auto line = StripLineEnd(std::move(**first));
    if (!line) return Fail(line.error());
    // Exactly two spaces are needed. "GET / HTTP/1.1" splits into three parts, "GET /a b HTTP/1.1"
    // has a third space and fails, and "GET  / HTTP/1.1" leaves an empty target that is refused
    // below.
    const std::size_t sp1 = line->find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? sp1 : line->find(' ', sp1 + 1);
    if (sp2 == std::string::npos || line->find(' ', sp2 + 1) != std::string::npos) {
      return Fail("malformed request line " + Quote(*line));
    }
    head.method = line->substr(0, sp1);
    head.target = line->substr(sp1 + 1, sp2 - sp1 - 1);
    head.version = line->substr(sp2 + 1);
    if (!IsToken(head.method)) return Fail("malformed request line " + Quote(*line) + ": invalid method");
    if (head.target.empty()) return Fail("malformed request line " + Quote(*line) + ": empty target");
    if (!IsVersion(head.version)) return Fail("unsupported HTTP version " + Quote(head.version));
    // ParseTarget fills head.uri and head.path from the target.
    if (auto r = ParseTarget(head.target, head); !r) return Fail(r.error());
  }
  auto headers = ReadHeaderLines(in, budget, "request line and header section");
  if (!headers) return Fail(headers.error());
  head.headers = std::move(*headers);

  const bool has_te = head.headers.Has("Transfer-Encoding");
  const bool has_cl = head.headers.Has("Content-Length");
  if (has_te) {
    // A request with both is either broken or an attempt to make two
    // readers see two different requests; neither deserves an answer.
    if (has_cl) return Fail("request has both Transfer-Encoding and Content-Length");
    // Only a lone "chunked" coding is read; anything else fails the request.
    if (auto r = CheckChunkedOnly(head.headers.GetKeyValues("Transfer-Encoding")); !r) return Fail(r.error());
    head.framing.kind = BodyFraming::Kind::kChunked;
  } else if (has_cl) {
    auto length = ParseContentLength(head.headers.GetKeyValues("Content-Length"));
    if (!length) return Fail(length.error());
    // The body is exactly this many bytes, already known to be within kMaxBodyBytes.
    head.framing = {BodyFraming::Kind::kLength, *length};
  }
  return head;
}

// Unlike requests, the status line needs one space: the version is what precedes it, and the rest
// starts with the three-digit code.
Result<ResponseHead> ReadResponseHead(BufferedReader& in) {
  std::size_t budget = kMaxHeaderBytes;
  ResponseHead head;
  {
    auto first = in.ReadLine(budget);
    if (!first) {
      if (IsEndOfStream(first.error())) return Fail(first.error());
      if (first.error().Own() == UnexpectedEnd().Own()) return Fail("unexpected end of stream in status line");
      return Fail("reading status line", first.error());
    }
    if (!*first) return Fail(Format("status line and header section larger than %d bytes", kMaxHeaderBytes));
    budget -= (*first)->size() + 1;
    auto line = StripLineEnd(std::move(**first));
    if (!line) return Fail(line.error());
    const std::string_view text = *line;
    const std::size_t sp = text.find(' ');
    if (sp == std::string_view::npos) return Fail("malformed status line " + Quote(text));
    head.version = std::string(text.substr(0, sp));
    if (!IsVersion(head.version)) return Fail("unsupported HTTP version " + Quote(head.version));
    const std::string_view rest = text.substr(sp + 1);
    const std::string_view code = rest.substr(0, 3);
    // "HTTP/1.1 200 OK" and "HTTP/1.1 200" pass; "HTTP/1.1 2000" fails because the fourth byte is
    // not a space; "099" fails on its first digit.
    if (code.size() != 3 || code[0] < '1' || code[0] > '9' || code[1] < '0' || code[1] > '9' || code[2] < '0' ||
        code[2] > '9' || (rest.size() > 3 && rest[3] != ' ')) {
      return Fail("malformed status code in status line " + Quote(text));
    }
    head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    // The reason starts after the space following the code; "200 " with nothing after gives an
    // empty reason.
    head.reason = rest.size() > 4 ? std::string(rest.substr(4)) : std::string();
    for (unsigned char c : head.reason) {
      if (IsControl(c)) return Fail("invalid character in status line " + Quote(text));
    }
  }
  auto headers = ReadHeaderLines(in, budget, "status line and header section");
  if (!headers) return Fail(headers.error());
  head.headers = std::move(*headers);

  // These statuses never carry a body, so any framing headers they hold are not consulted.
  if (head.status < 200 || head.status == 204 || head.status == 304) {
    head.framing.kind = BodyFraming::Kind::kEmpty;
  } else if (head.headers.Has("Transfer-Encoding")) {
    // Chunked coding decides over a "Content-Length" beside it.
    if (auto r = CheckChunkedOnly(head.headers.GetKeyValues("Transfer-Encoding")); !r) return Fail(r.error());
    head.framing.kind = BodyFraming::Kind::kChunked;
  } else if (head.headers.Has("Content-Length")) {
    auto length = ParseContentLength(head.headers.GetKeyValues("Content-Length"));
    if (!length) return Fail(length.error());
    head.framing = {BodyFraming::Kind::kLength, *length};
  } else {
    // Without any framing header, the body runs until the peer closes the stream.
    head.framing.kind = BodyFraming::Kind::kUntilEnd;
  }
  return head;
}

// ---- bodies ----

namespace {

Error BodyTooLarge() { return Error(Format("body larger than %d bytes", kMaxBodyBytes)); }

// Delivers one body from a BufferedReader shared with the code that read the head, so the first
// body byte is the one right after the blank line. Any other reader of that BufferedReader
// meanwhile would take body bytes.
class BodyReader final : public Reader {
 public:
  BodyReader(std::shared_ptr<BufferedReader> in, BodyFraming framing) : in_(std::move(in)), framing_(framing) {
    if (framing_.kind == BodyFraming::Kind::kLength) left_ = framing_.length;
    // Empty and zero-length bodies are done from the start, so the first Read reports the end
    // without touching the stream.
    if (framing_.kind == BodyFraming::Kind::kEmpty || (framing_.kind == BodyFraming::Kind::kLength && left_ == 0)) {
      done_ = true;
    }
  }

  // A stored failure wins, then an empty buffer returns 0 even after the end, then a finished body
  // reports EndOfStream. Only errors other than the end are stored, so every later call repeats
  // the same error instead of reading from a stream in an unknown position.
  Result<std::size_t> Read(std::span<char> buffer) override {
    if (failure_) return Fail(*failure_);
    if (buffer.empty()) return 0;
    if (done_) return Fail(EndOfStream());
    auto n = ReadSome(buffer);
    if (!n && !IsEndOfStream(n.error())) failure_ = n.error();
    return n;
  }

 private:
  Result<std::size_t> ReadSome(std::span<char> buffer) {
    switch (framing_.kind) {
      case BodyFraming::Kind::kLength: return ReadKnown(buffer, "body");
      case BodyFraming::Kind::kUntilEnd: return ReadToEnd(buffer);
      case BodyFraming::Kind::kChunked: return ReadChunked(buffer);
      case BodyFraming::Kind::kEmpty: break;
    }
    // kEmpty lands here and ends the body.
    done_ = true;
    return Fail(EndOfStream());
  }

  // Up to `left_` bytes that must all arrive.
  Result<std::size_t> ReadKnown(std::span<char> buffer, std::string_view where) {
    // The read is clamped to what is still owed: with a 4096-byte buffer and left_ at 10, at most
    // 10 bytes are read.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
    auto n = in_->Read(buffer.first(want));
    if (!n) {
      // Any end before left_ reaches 0 is an error, since the framing promised more bytes.
      if (IsEndOfStream(n.error())) return Fail(Format("unexpected end of stream in %s", where));
      return Fail(Format("reading %s", where), n.error());
    }
    left_ -= *n;
    total_ += *n;
    // For chunked bodies, left_ at 0 only ends the current chunk; ReadChunked then reads the next
    // size line.
    if (framing_.kind == BodyFraming::Kind::kLength && left_ == 0) done_ = true;
    return *n;
  }

  Result<std::size_t> ReadToEnd(std::span<char> buffer) {
    // One byte beyond the limit is enough to know it was passed.
    const std::size_t room = kMaxBodyBytes + 1 - total_;
    auto n = in_->Read(buffer.first(std::min<std::size_t>(buffer.size(), room)));
    if (!n) {
      if (!IsEndOfStream(n.error())) return Fail("reading body", n.error());
      done_ = true;
      return Fail(EndOfStream());
    }
    total_ += *n;
    if (total_ > kMaxBodyBytes) return Fail(BodyTooLarge());
    return *n;
  }

  // For "3\r\nabc\r\n0\r\n\r\n", the first call reads size 3 and returns "abc". The next call
  // finds left_ at 0 and in_chunk_ set, so it takes the "\r\n", reads size 0, skips the empty
  // trailer and reports the end.
  Result<std::size_t> ReadChunked(std::span<char> buffer) {
    while (left_ == 0) {
      if (in_chunk_) {
        // The line end after a chunk's data, and nothing else.
        auto end = in_->ReadLine(2);
        if (!end) return Fail(ChunkError(end.error()));
        if (!*end || !((*end)->empty() || **end == "\r")) return Fail("chunk data not followed by a line end");
        in_chunk_ = false;
      }
      auto size = ReadChunkSize();
      if (!size) return Fail(size.error());
      if (*size == 0) {
        // Trailer fields are checked like headers, with their own kMaxHeaderBytes budget, and then
        // discarded.
        if (auto r = SkipTrailer(); !r) return Fail(r.error());
        done_ = true;
        return Fail(EndOfStream());
      }
      left_ = *size;
      in_chunk_ = true;
    }
    return ReadKnown(buffer, "chunked body");
  }

  // Both kinds of end give one message, since a chunked body must end with its zero-size chunk.
  static Error ChunkError(const Error& e) {
    if (IsEndOfStream(e) || e.Own() == UnexpectedEnd().Own()) return Error("unexpected end of stream in chunked body");
    return Error::Wrap("reading chunked body", e);
  }

  Result<std::uint64_t> ReadChunkSize() {
    auto raw = in_->ReadLine(kMaxChunkLineBytes);
    if (!raw) return Fail(ChunkError(raw.error()));
    if (!*raw) return Fail(Format("chunk size line longer than %d bytes", kMaxChunkLineBytes));
    auto line = StripLineEnd(std::move(**raw));
    if (!line) return Fail(line.error());
    // Extensions after ";" carry nothing we use.
    const std::string_view digits = TrimBlanks(std::string_view(*line).substr(0, line->find(';')));
    if (digits.empty()) return Fail("malformed chunk size line " + Quote(*line));
    std::uint64_t size = 0;
    for (char c : digits) {
      const int v = HexValue(c);
      if (v < 0) return Fail("malformed chunk size line " + Quote(*line));
      size = size * 16 + static_cast<std::uint64_t>(v);
      // Checked at every digit, so the number never gets near overflowing.
      if (size > kMaxBodyBytes - total_) return Fail(BodyTooLarge());
    }
    // The check also counts bytes already delivered, so the chunks of one body together stay
    // within kMaxBodyBytes.
    return size;
  }

  Result<void> SkipTrailer() {
    std::size_t budget = kMaxHeaderBytes;
    auto trailer = ReadHeaderLines(*in_, budget, "chunked body trailer");
    if (!trailer) return Fail(trailer.error());
    return {};
  }

  std::shared_ptr<BufferedReader> in_;
  BodyFraming framing_;
  std::uint64_t left_ = 0;   // bytes still to come in this chunk or body
  std::uint64_t total_ = 0;  // body bytes delivered so far
  // Set while a chunk's data is being read or has just ended, until the line end after it has been
  // consumed.
  bool in_chunk_ = false;
  // Set once the body has ended normally; later reads report EndOfStream.
  bool done_ = false;
  // The first error other than the end, repeated by every later Read.
  std::optional<Error> failure_;
};

}  // namespace

std::unique_ptr<Reader> NewBodyReader(std::shared_ptr<BufferedReader> in, BodyFraming framing) {
  return std::make_unique<BodyReader>(std::move(in), framing);
}

// ---- writing ----

std::string_view StatusText(int status) {
  // Reason phrases for the status line; any code not listed gives empty text, so 299 is written as
  // "HTTP/1.1 299 " with nothing after the space.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// CR and LF become spaces, so a value can never end its header line and start another; "a\r\nX: y"
// is written as "a  X: y". Blanks left at either end are then trimmed.
std::string CleanHeaderValue(std::string_view value) {
  std::string out(value);
  std::replace(out.begin(), out.end(), '\r', ' ');
  std::replace(out.begin(), out.end(), '\n', ' ');
  return std::string(TrimBlanks(out));
}

namespace {

// Keys come out in the map's byte order, one line per value. Skip entries match keys exactly,
// letter case included. A key that is not a token fails the whole call, and the partial text in
// out is then of no use.
Result<void> AppendHeaders(std::string& out, const Headers& headers, std::span<const std::string_view> skip) {
  for (const auto& [key, values] : headers) {
    if (std::find(skip.begin(), skip.end(), key) != skip.end()) continue;
    if (!IsToken(key)) return Fail("invalid header name " + Quote(key));
    for (const std::string& value : values) {
      out += key;
      out += ": ";
      out += CleanHeaderValue(value);
      out += "\r\n";
    }
  }
  return {};
}

}  // namespace

// Writes the status line, "Connection: close", the caller's headers without the framing keys, a
// blank line and then the body as it is. With no length written, ReadResponseHead frames such a
// body until the end of the stream. Status 200 with body "hi" gives "HTTP/1.1 200
// OK\r\nConnection: close\r\n\r\nhi".
Result<std::string> SerializeResponse(int status, const Headers& headers, std::string_view body) {
  // The range matches what the status line reader accepts: three digits, the first one not zero.
  if (status < 100 || status > 999) return Fail(Format("invalid status code %d", status));
  std::string out = "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += StatusText(status);
  out += "\r\nConnection: close\r\n";
  static constexpr std::string_view kFraming[] = {"Content-Length", "Transfer-Encoding", "Trailer"};
  if (auto r = AppendHeaders(out, headers, kFraming); !r) {
    return Fail(r.error());
  }
  out += "\r\n";
  out += body;
  return out;
}

// Writes method and target unchanged, then the pairs in first in their given order, with cleaned
// values and no name check. Then come the headers in map order, minus any key listed in skip, and
// finally the blank line. No body is written.
Result<std::string> SerializeRequestHead(std::string_view method, std::string_view target,
                                         const std::vector<std::pair<std::string, std::string>>& first,
                                         const Headers& headers, std::span<const std::string_view> skip) {
  std::string out;
  out += method;
  out += ' ';
  out += target;
  out += " HTTP/1.1\r\n";
  for (const auto& [key, value] : first) {
    out += key;
    out += ": ";
    out += CleanHeaderValue(value);
    out += "\r\n";
  }
  if (auto r = AppendHeaders(out, headers, skip); !r) return Fail(r.error());
  out += "\r\n";
  return out;
}

// Writes the size in lowercase hex without leading zeros, then the data, each followed by CRLF.
// 300 bytes give "12c\r\n", the data and "\r\n". Empty data gives "0\r\n\r\n", which BodyReader
// takes as the last chunk followed by an empty trailer.
void AppendChunk(std::string& out, std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[2 * sizeof(std::size_t)];
  std::size_t n = data.size();
  std::size_t used = 0;
  do {
    // Digits are stored from the right end of a buffer that fits every hex digit of a size_t; used
    // counts how many were written.
    digits[sizeof(digits) - 1 - used++] = kHex[n & 15];
    n >>= 4;
  } while (n != 0);
  out.append(digits + sizeof(digits) - used, used);
  out += "\r\n";
  out += data;
  out += "\r\n";
}

}  // namespace brivel::protocol
