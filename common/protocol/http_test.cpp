/*
 * Tests the HTTP/1.1 reader and writer of http.h against in-memory streams: request and response
 * heads, body framing, size limits, the text of each error, and the exact bytes of written
 * responses and chunks. The fixture wraps a MemoryStream in a shared BufferedReader and reads a
 * head from it. Body tests then hand that same reader to NewBodyReader, so bytes read ahead while
 * looking for the end of the head still reach the body. Most read tests are parameterized on how
 * many bytes one stream read may deliver, so lines and chunks get split across reads. The writing
 * tests need no stream and compare whole strings.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "common/protocol/http.h"
#include "common/protocol/memory_stream.h"

namespace brivel::protocol {
namespace {

using ::testing::HasSubstr;

// Keeps the stream and the BufferedReader as members because a body reader made from in_ goes on
// reading through stream_ after Head returns. Each helper call replaces both, so only the latest
// input is live.
class Reading : public ::testing::Test {
 protected:
  // SetMaxReadBytes caps what each Read of the stream hands out. With piece_ at its default
  // maximum, the whole input arrives in one read.
  std::unique_ptr<MemoryStream> Input(std::string bytes) {
    auto s = std::make_unique<MemoryStream>(std::move(bytes));
    s->SetMaxReadBytes(piece_);
    return s;
  }

  // The BufferedReader is made shared so that Body and Response can pass it on to NewBodyReader
  // after the head is read.
  Result<RequestHead> Head(std::string bytes) {
    stream_ = Input(std::move(bytes));
    in_ = std::make_shared<BufferedReader>(*stream_);
    return ReadRequestHead(*in_);
  }

  // The head and whole body of a request.
  Result<std::string> Body(std::string bytes) {
    // The body limit given to ReadAll is twice kMaxBodyBytes, so the limit tests hit the body
    // reader's own limit and its error text, not the limit of ReadAll.
    auto head = Head(std::move(bytes));
    if (!head) return base::Fail(head.error());
    auto body = NewBodyReader(in_, head->framing);
    return ReadAll(*body, 2 * kMaxBodyBytes);
  }

  Result<std::pair<ResponseHead, std::string>> Response(std::string bytes) {
    stream_ = Input(std::move(bytes));
    in_ = std::make_shared<BufferedReader>(*stream_);
    auto head = ReadResponseHead(*in_);
    if (!head) return base::Fail(head.error());
    auto body = ReadAll(*NewBodyReader(in_, head->framing), 2 * kMaxBodyBytes);
    if (!body) return base::Fail(body.error());
    return std::pair{std::move(*head), std::move(*body)};
  }

  // Overwritten in SetUp for HttpRead. HttpLimits keeps this value, so its megabyte inputs arrive
  // in one piece.
  std::size_t piece_ = std::numeric_limits<std::size_t>::max();
  std::unique_ptr<MemoryStream> stream_;
  std::shared_ptr<BufferedReader> in_;
};

// Most reading tests run twice: with the input in one piece and handed out
// one byte at a time, which is how a slow pipe delivers it. The limit tests
// move megabytes and run once.
class HttpRead : public Reading, public ::testing::WithParamInterface<std::size_t> {
 protected:
  // SetUp runs before each test body, so every Input made in a test uses the parameter.
  void SetUp() override { piece_ = GetParam(); }
};
using HttpLimits = Reading;

// 1 << 20 is larger than any input of the HttpRead tests, so that case delivers each input whole;
// 1 delivers it one byte per read.
INSTANTIATE_TEST_SUITE_P(Pieces, HttpRead, ::testing::Values(std::size_t{1} << 20, std::size_t{1}));

// The keys come out canonical, and "Accept" and "ACCEPT" merge into one key with both values in
// order. The value loses its outer blanks and tab. In the path, "%4D" decodes to "M" and the query
// is dropped, while uri keeps the escapes. The trailing "ignored" lies after the empty line, so it
// is not part of the head.
TEST_P(HttpRead, RequestHeadKeepsWhatArrived) {
  auto head = Head(
      "POST /brivel/send%4Dessage?x=1&y=%2F HTTP/1.1\r\n"
      "x-request-ID: abc\r\n"
      "agent-shutdown-reason:   Agent-Uninstall \t\r\n"
      "Accept: a\n"  // a bare LF ends a line too
      "ACCEPT: b\r\n"
      "Empty:\r\n"
      "\r\n"
      "ignored");
  ASSERT_TRUE(head.has_value()) << head.error().Text();
  EXPECT_EQ(head->method, "POST");
  EXPECT_EQ(head->uri, "/brivel/send%4Dessage?x=1&y=%2F");
  EXPECT_EQ(head->path, "/brivel/sendMessage");
  EXPECT_EQ(head->headers, (Headers{{"X-Request-Id", {"abc"}},
                                    {"Agent-Shutdown-Reason", {"Agent-Uninstall"}},
                                    {"Accept", {"a", "b"}},
                                    {"Empty", {""}}}));
  EXPECT_EQ(head->framing.kind, BodyFraming::Kind::kEmpty);
}

// An absolute-form target keeps only its path and query, and "/" is put in when it has no path. A
// trailing "?" and non-ASCII bytes are kept as sent, and "*" passes unchanged.
TEST_P(HttpRead, TargetForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://agent:80/a/b?q", "/a/b?q"},
      {"http://agent", "/"},
      {"https://agent?q=1", "/?q=1"},
      {"/a?", "/a?"},
      {"*", "*"},
      {"/caf\xc3\xa9", "/caf\xc3\xa9"},
  };
  for (const auto& [target, uri] : cases) {
    auto head = Head(std::string("GET ") + target + " HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(head.has_value()) << target << ": " << head.error().Text();
    EXPECT_EQ(head->uri, uri);
  }
}

// Each case must fail with its own text, never with a bare end of stream, including the two inputs
// that end inside the head. The s literal is needed so the embedded NUL byte stays in the string.
TEST_P(HttpRead, RefusesMalformedHeads) {
  using namespace std::string_literals;
  const std::pair<std::string, const char*> cases[] = {
      {"\r\n\r\n", "malformed request line"},
      {"GET /\r\n\r\n", "malformed request line"},
      {"GET  / HTTP/1.1\r\n\r\n", "malformed request line"},
      {"GET / HTTP/1.1 x\r\n\r\n", "malformed request line"},
      {"G(T / HTTP/1.1\r\n\r\n", "invalid method"},
      {"GET / HTTP/2.0\r\n\r\n", "unsupported HTTP version"},
      {"GET / http/1.1\r\n\r\n", "unsupported HTTP version"},
      {"GET a/b HTTP/1.1\r\n\r\n", "malformed request target"},
      {"GET /a%2 HTTP/1.1\r\n\r\n", "invalid escape"},
      {"GET /a%zz HTTP/1.1\r\n\r\n", "invalid escape"},
      {"GET /a\x01 HTTP/1.1\r\n\r\n", "control character"},
      {"GET / HTTP/1.1\rX\r\n\r\n", "bare CR"},
      {"GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", "bare CR"},
      {"GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", "obsolete line folding"},
      {"GET / HTTP/1.1\r\nA: b\r\n\tc\r\n\r\n", "obsolete line folding"},
      {"GET / HTTP/1.1\r\nA : b\r\n\r\n", "white space before the colon"},
      {"GET / HTTP/1.1\r\nA b\r\n\r\n", "malformed header line"},
      {"GET / HTTP/1.1\r\n: b\r\n\r\n", "invalid header name"},
      {"GET / HTTP/1.1\r\nA(: b\r\n\r\n", "invalid header name"},
      {"GET / HTTP/1.1\r\nA: b\0c\r\n\r\n"s, "invalid character in the value of header \"A\""},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "invalid Content-Length"},
      {"GET / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", "invalid Content-Length"},
      {"GET / HTTP/1.1\r\nContent-Length:\r\n\r\n", "invalid Content-Length"},
      {"GET / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", "conflicting Content-Length"},
      {"GET / HTTP/1.1\r\nContent-Length: 3, 4\r\n\r\n", "conflicting Content-Length"},
      {"GET / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", "body larger than 16777216 bytes"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "unsupported Transfer-Encoding"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", "unsupported Transfer-Encoding"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n", "unsupported Transfer-Encoding"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       "both Transfer-Encoding and Content-Length"},
      {"GET / HT", "unexpected end of stream in request line"},
      {"GET / HTTP/1.1\r\nA: b\r\n", "unexpected end of stream in request line and header section"},
  };
  for (const auto& [input, message] : cases) {
    auto head = Head(input);
    ASSERT_FALSE(head.has_value()) << input;
    EXPECT_THAT(head.error().Text(), HasSubstr(message)) << input;
    EXPECT_FALSE(IsEndOfStream(head.error())) << input;
  }
}

// An input with no bytes at all gives EndOfStream itself. This is unlike a stream cut inside the
// head, which gets a descriptive error.
TEST_P(HttpRead, NothingAtAllIsTheBareEndOfStream) {
  auto head = Head("");
  ASSERT_FALSE(head.has_value());
  EXPECT_TRUE(IsEndOfStream(head.error()));
}

// The stream fails partway through the header lines with a Timeout error. That error must still be
// recognizable as a timeout after ReadRequestHead has handled it.
TEST_P(HttpRead, StreamErrorsKeepTheirCause) {
  stream_ = Input("GET / HTTP/1.1\r\nA: b\r\n");
  stream_->FailReadsAt(10, Timeout());
  in_ = std::make_shared<BufferedReader>(*stream_);
  auto head = ReadRequestHead(*in_);
  ASSERT_FALSE(head.has_value());
  EXPECT_TRUE(IsTimeout(head.error())) << head.error().Text();
}

TEST_F(HttpLimits, HeadLimitCountsEveryByte) {
  // Request line and header lines, line ends included, fill the limit exactly.
  const std::string line = "GET / HTTP/1.1\r\n";
  const std::string filler_key = "X-Filler: ";
  // kMaxHeaderBytes is 1048576. The request line takes 16 bytes, "X-Filler: " takes 10, and the
  // two CRLFs take 2 each, which leaves 1048546 value bytes.
  const std::size_t value = kMaxHeaderBytes - line.size() - filler_key.size() - 2 - 2;
  const std::string exact = line + filler_key + std::string(value, 'v') + "\r\n\r\n";
  ASSERT_EQ(exact.size(), kMaxHeaderBytes);
  auto ok = Head(exact);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();

  // One more value byte makes the head 1048577 bytes, which is one over the limit.
  auto over = Head(line + filler_key + std::string(value + 1, 'v') + "\r\n\r\n");
  ASSERT_FALSE(over.has_value());
  EXPECT_THAT(over.error().Text(), HasSubstr("larger than 1048576 bytes"));
  // One endless line is cut off at the limit too, without waiting for its end.
  auto endless = Head(std::string(3 * kMaxHeaderBytes, 'G'));
  ASSERT_FALSE(endless.has_value());
  EXPECT_THAT(endless.error().Text(), HasSubstr("larger than 1048576 bytes"));
  // The reader stops once the line passes the limit, so it pulls at most one more buffer from the
  // stream instead of all 3 MiB.
  EXPECT_LE(stream_->Consumed(), kMaxHeaderBytes + kReadBufferBytes);
}

// Content-Length reads exactly that many bytes and leaves the rest in the stream. Repeated equal
// lengths are accepted. A request head with no framing has an empty body. In the chunked case, the
// ";name=value" extension is skipped, the size "A " is hex 10 with a trailing blank, and the
// trailer lines are read and dropped. Bare LF line ends also work inside chunked framing.
TEST_P(HttpRead, Bodies) {
  const std::pair<std::string, std::string> cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello and more", "hello"},
      {"POST / HTTP/1.1\r\nContent-Length: 5, 5\r\nContent-Length: 5\r\n\r\nhello", "hello"},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\nhello", ""},
      {"POST / HTTP/1.1\r\n\r\nbytes after a head without framing", ""},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n"
       "5\r\nhello\r\n1;name=value\r\n \r\nA \r\n0123456789\r\n0\r\nTrailer-Key: x\r\n\r\nafter",
       "hello 0123456789"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ""},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n", "abc"},
  };
  for (const auto& [input, body] : cases) {
    auto got = Body(input);
    ASSERT_TRUE(got.has_value()) << input << ": " << got.error().Text();
    EXPECT_EQ(*got, body) << input;
  }
}

// The size 1000001 is hex for 16777217, one byte over kMaxBodyBytes, so it is refused at the size
// line. The all-f size does not fit in 64 bits. kMaxChunkLineBytes zeros plus CRLF is longer than
// the line limit allows.
TEST_P(HttpRead, BrokenBodies) {
  const std::pair<std::string, const char*> cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\nhello", "unexpected end of stream in body"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", "unexpected end of stream in chunked body"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello", "unexpected end of stream in chunked body"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloX\r\n0\r\n\r\n",
       "chunk data not followed by a line end"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nx\r\n", "malformed chunk size line"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n", "malformed chunk size line"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n;x\r\n", "malformed chunk size line"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "unexpected end of stream in chunked body"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffffffffff\r\n", "body larger than"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1000001\r\n", "body larger than"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nA : b\r\n\r\n", "white space before the colon"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nA: b\r\n", "unexpected end of stream"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(kMaxChunkLineBytes, '0') + "\r\n",
       "chunk size line longer than"},
  };
  for (const auto& [input, message] : cases) {
    auto got = Body(input);
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_THAT(got.error().Text(), HasSubstr(message)) << input;
  }
}

// "zz" is not a hex size, so reading stops after "ab". The loop ends at the first failed Read,
// which leaves that error in n, and a later Read must give the same text.
TEST_P(HttpRead, ABrokenBodyStaysBroken) {
  auto head = Head("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\n1\r\nc\r\n0\r\n\r\n");
  ASSERT_TRUE(head.has_value());
  auto body = NewBodyReader(in_, head->framing);
  std::string got;
  char buf[8];
  Result<std::size_t> n;
  while ((n = body->Read(buf))) got.append(buf, *n);
  EXPECT_EQ(got, "ab");
  auto again = body->Read(buf);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), n.error().Text());
  EXPECT_THAT(n.error().Text(), HasSubstr("malformed chunk size line"));
}

// The body is accepted at exactly the limit. Sixteen chunks of 0x100000 bytes come to 16777216,
// which is kMaxBodyBytes exactly, so one more byte of chunk data goes over it.
TEST_F(HttpLimits, BodyLimitHoldsForEveryFraming) {
  const std::string exact(kMaxBodyBytes, 'b');
  auto sized = Body("POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBodyBytes) + "\r\n\r\n" + exact);
  ASSERT_TRUE(sized.has_value()) << sized.error().Text();
  EXPECT_EQ(sized->size(), kMaxBodyBytes);

  // Chunks that add up to one byte too many: refused at the size line of
  // the last chunk, before its bytes are read.
  std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 16; ++i) chunked += "100000\r\n" + std::string(0x100000, 'c') + "\r\n";
  auto over = Body(chunked + "1\r\nX\r\n0\r\n\r\n");
  ASSERT_FALSE(over.has_value());
  EXPECT_THAT(over.error().Text(), HasSubstr("body larger than 16777216 bytes"));
  auto fits = Body(chunked + "0\r\n\r\n");
  ASSERT_TRUE(fits.has_value()) << fits.error().Text();

  // A response head with no framing is read until the stream ends, and one byte past the limit is
  // refused there too.
  auto until_end = Response("HTTP/1.1 200 OK\r\n\r\n" + exact + "X");
  ASSERT_FALSE(until_end.has_value());
  EXPECT_THAT(until_end.error().Text(), HasSubstr("body larger than 16777216 bytes"));
}

// A response without framing runs to the end of the stream. When both Transfer-Encoding and
// Content-Length are present, chunked wins, where a request with both is refused. 204, 304 and 1xx
// responses have no body, whatever their headers say. The reason phrase may be missing or may end
// in a blank.
TEST_P(HttpRead, ResponseFraming) {
  struct Case {
    std::string input;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokmore", 200, "ok"},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end\r\n", 200, "to the end\r\n"},
      {"HTTP/1.0 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\nContent-Length: 100\r\n\r\n"
       "2\r\nno\r\n0\r\n\r\n",
       500, "no"},
      {"HTTP/1.1 204 No Content\r\n\r\nnot a body", 204, ""},
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nnot a body", 304, ""},
      {"HTTP/1.1 100 Continue\r\n\r\n", 100, ""},
      {"HTTP/1.1 599\r\n\r\n", 599, ""},
      {"HTTP/1.1 299 \r\n\r\n", 299, ""},
  };
  for (const Case& c : cases) {
    auto got = Response(c.input);
    ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error().Text();
    EXPECT_EQ(got->first.status, c.status) << c.input;
    EXPECT_EQ(got->second, c.body) << c.input;
  }
}

// The status code must be three digits from 100 to 999. The version must be HTTP/1.x, and the
// reason phrase must have no control characters.
TEST_P(HttpRead, MalformedStatusLines) {
  const char* cases[] = {
      "HTTP/1.1\r\n\r\n",         "HTTP/1.1 20 OK\r\n\r\n",   "HTTP/1.1 2000 OK\r\n\r\n",
      "HTTP/1.1 099 OK\r\n\r\n",  "HTTP/1.1 2x0 OK\r\n\r\n",  "HTTP/2 200 OK\r\n\r\n",
      "HTTP/1.1 200 O\x01K\r\n\r\n", "ICY 200 OK\r\n\r\n",
  };
  for (const char* input : cases) {
    auto got = Response(input);
    EXPECT_FALSE(got.has_value()) << input;
  }
}

// "Connection: close" comes first, followed by the keys in ascending byte order, so the lowercase
// "a-lower" sorts last. The three framing keys from the map are dropped. In " two\r\nlines \t",
// the CR and the LF each become a blank, which gives "two  lines" with two blanks.
TEST(HttpWrite, ResponseBytesAreExact) {
  Headers headers{{"X-Request-Id", {"abc"}},
                  {"Content-Type", {"text/json"}},
                  {"B-Multi", {"one", " two\r\nlines \t"}},
                  {"Content-Length", {"999"}},
                  {"Transfer-Encoding", {"chunked"}},
                  {"Trailer", {"X"}},
                  {"a-lower", {"v"}}};
  auto bytes = SerializeResponse(404, headers, "body");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes,
            "HTTP/1.1 404 Not Found\r\n"
            "Connection: close\r\n"
            "B-Multi: one\r\n"
            "B-Multi: two  lines\r\n"
            "Content-Type: text/json\r\n"
            "X-Request-Id: abc\r\n"
            "a-lower: v\r\n"
            "\r\n"
            "body");
  // A code with no standard phrase still gets the blank after the number, so the line reads "599 "
  // and then CRLF.
  auto unknown = SerializeResponse(599, {}, "");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(*unknown, "HTTP/1.1 599 \r\nConnection: close\r\n\r\n");
}

// Codes 0 and 1000 are outside 100..999. The CRLF key would write a line of its own, and an empty
// key is not a valid header name.
TEST(HttpWrite, RefusesWhatWouldBreakTheMessage) {
  EXPECT_FALSE(SerializeResponse(0, {}, "").has_value());
  EXPECT_FALSE(SerializeResponse(1000, {}, "").has_value());
  EXPECT_FALSE(SerializeResponse(200, Headers{{"X\r\nInjected: yes", {"v"}}}, "").has_value());
  EXPECT_FALSE(SerializeResponse(200, Headers{{"", {"v"}}}, "").has_value());
}

// 26 bytes are written as the lowercase hex size "1a". The empty chunk ends the body as "0" and an
// empty trailer section.
TEST(HttpWrite, Chunks) {
  std::string out;
  AppendChunk(out, std::string(26, 'z'));
  AppendChunk(out, "");
  EXPECT_EQ(out, "1a\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n");
}

}  // namespace
}  // namespace brivel::protocol
