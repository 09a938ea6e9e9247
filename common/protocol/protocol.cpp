/*
 * Implements both sides of the plugin protocol on top of the HTTP helpers. The server keeps one
 * BufferedReader per request stream and parses each head from it. It hands the body to a lazy
 * reader that shares that buffer, and it looks up the route by the parsed path. A response's body
 * is read whole and then written out as one message. The client turns a Request into a POST,
 * writing an in-memory body with Content-Length in one write or any other body as chunks, and it
 * reads a response with its whole body into memory.
 */
#include "common/protocol/protocol.h"

#include <utility>

#include "common/base/base64.h"
#include "common/base/uuid.h"
#include "common/protocol/sniff.h"

namespace brivel::protocol {

namespace {

using base::Fail;
using base::Format;

// Bodies of unknown length go out in chunks of this size.
constexpr std::size_t kSendChunkBytes = 32 * 1024;

// A reader handed to us that already buffers at least as much as we would
// is read directly, so that bytes it has read ahead stay available to
// whoever reads the stream next.
std::shared_ptr<BufferedReader> Buffered(Reader& in) {
  // The no-op deleter leaves ownership with the caller, who must keep the reader alive while the
  // returned pointer and any body reader built on it are in use.
  if (auto* b = dynamic_cast<BufferedReader*>(&in); b != nullptr && b->Size() >= kReadBufferBytes) {
    return std::shared_ptr<BufferedReader>(b, [](BufferedReader*) {});
  }
  // Otherwise a new buffer wraps the stream, and anything it reads ahead belongs to that buffer
  // alone.
  return std::make_shared<BufferedReader>(in);
}

std::string BodyText(const Body& body) {
  if (!body) return "<nil>";
  if (const auto* bytes = dynamic_cast<const BytesReader*>(body.get())) {
    // Remaining() counts only unread bytes, so a partly read body prints smaller.
    return Format("<%d bytes>", bytes->Remaining());
  }
  return "<stream>";
}

bool IsValidTarget(std::string_view target) {
  if (target.empty()) return false;
  for (unsigned char c : target) {
    // Rejects space, every control byte and DEL, so a target cannot break the request line into
    // more fields or lines; bytes from 0x80 up pass.
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Headers the client writes itself, or never.
constexpr std::string_view kClientOwnHeaders[] = {"Host", "User-Agent", "Content-Length",
                                                                      "Transfer-Encoding", "Trailer"};

}  // namespace

Body BytesBody(std::string bytes) { return std::make_shared<BytesReader>(std::move(bytes)); }

void Response::SetError(ResponseStatus status, const Error& error) {
  Status = status;
  // Text() is the short form of the error; the body below gets the detailed "%+v" form.
  Headers.SetKeyValue("Dravelin-Plugin-Error-Code", error.Text());
  Headers.SetKeyValue("Content-Type", "text/plain");
  std::string text = Format("%+v", error);
  if (Body) {
    // Whatever the response was going to say is kept for whoever reads the
    // error, encoded so that binary bytes survive a text body.
    auto old = ReadAll(*Body, kMaxBodyBytes);
    text += "\nContent (Base64 Encoded):\n";
    // A body that fails to read still gets the heading line, with nothing after it.
    if (old) text += base::Base64Encode(*old);
  }
  Body = BytesBody(std::move(text));
}

void Describe(base::Describer& d, const Response& response) {
  d.Field("Headers", response.Headers);
  d.Field("Body", BodyText(response.Body));
  d.Field("Status", response.Status);
  d.Field("TransactionID", response.TransactionID);
}

void Describe(base::Describer& d, const Route& route) {
  d.Field("Path", route.Path);
  d.Field("Handle", std::string_view(route.Handle ? "func" : "<nil>"));
}

void Describe(base::Describer& d, const Request& request) {
  d.Field("Path", request.Path);
  d.Field("Headers", request.Headers);
  d.Field("Body", BodyText(request.Body));
  d.Field("Params", request.Params);
  d.Field("Route", request.Route);
  d.Field("PathParams", request.PathParams);
  d.Field("TransactionID", request.TransactionID);
}

// ---- server ----

void serverHTTP::SetReqRespStream(Reader& requests, Writer& responses) {
  reqStream_ = &requests;
  resStream_ = &responses;
  // A new stream gets a new buffer, while bodies of requests already returned keep the old one
  // through shared ownership.
  buffered_.reset();
}

Result<void> serverHTTP::RegisterRoutes(const std::vector<Route>& routes) {
  if (!router_) {
    // Capacity is reserved only on the first call; later calls just append.
    router_.emplace();
    routeMap_.reserve(routes.size());
  }
  std::optional<Error> first_failure;
  for (const Route& route : routes) {
    auto index = router_->Add(route.Path);
    // A bad template is recorded and skipped, so the routes after it are still registered.
    if (!index) {
      if (!first_failure) first_failure = index.error();
      continue;
    }
    // Only accepted routes are stored, which keeps positions in routeMap_ in step with the indexes
    // Find returns.
    routeMap_.push_back(route);
  }
  if (first_failure) return Fail(*first_failure);
  return {};
}

Result<Request> serverHTTP::ReceiveRequest() {
  if (reqStream_ == nullptr) return Fail("no request stream");
  // Created once and reused, so bytes read ahead past one head remain available to the body reader
  // and to later reads.
  if (!buffered_) buffered_ = Buffered(*reqStream_);
  auto head = ReadRequestHead(*buffered_);
  if (!head) return Fail(head.error());
  Request request;
  request.Path = std::move(head->uri);
  request.Headers = std::move(head->headers);
  // The body is not read here. Its reader shares buffered_ and reads only when the handler asks,
  // so framing errors surface only then.
  request.Body = NewBodyReader(buffered_, head->framing);
  if (router_) {
    // Matching uses the parsed path without the query, while Path keeps the whole target: "/a?b"
    // matches "/a".
    if (auto match = router_->Find(head->path)) {
      request.Route = routeMap_[match->index];
      request.PathParams = std::move(match->params);
    }
  }
  return request;
}

Result<void> serverHTTP::SendResponse(const Response& response) {
  if (resStream_ == nullptr) return Fail("no response stream");
  protocol::Headers headers = response.Headers;
  // Replaces any header with this exact key, even when the ID is empty.
  headers.SetKeyValue("X-Request-Id", response.TransactionID);
  std::string body;
  if (response.Body) {
    // The whole body is read before anything is written, so a failing body leaves the stream
    // untouched.
    auto all = ReadAll(*response.Body, kMaxBodyBytes);
    if (!all) return Fail("reading response body", all.error());
    body = std::move(*all);
  }
  // A handler that said nothing about its content gets the type its first
  // bytes suggest, as long as the response is a success; error responses
  // go out as they were made.
  if (response.Status == 200 && !body.empty() && !headers.Has("Content-Type")) {
    headers.SetKeyValue("Content-Type", DetectContentType(body));
  }
  // Head and body go out in a single Write.
  auto message = SerializeResponse(response.Status, headers, body);
  if (!message) return Fail(message.error());
  return resStream_->Write(*message);
}

// ---- client ----

Result<HTTPRequest> CreateHTTPRequest(const Request& request) {
  // All checks run before any output is built, so a failing request writes nothing.
  if (!IsValidTarget(request.Path)) return Fail(Format("invalid request target \"%s\"", request.Path));
  for (const auto& [key, values] : request.Headers) {
    if (!IsToken(key)) return Fail(Format("invalid header name \"%s\"", key));
  }
  HTTPRequest out;
  out.Method = "POST";
  out.Target = request.Path;
  out.Headers = request.Headers;
  out.Body = request.Body;
  // Only in-memory bodies have a known length. Any other body, or none, leaves ContentLength empty
  // and goes chunked.
  if (const auto* bytes = dynamic_cast<const BytesReader*>(request.Body.get())) out.ContentLength = bytes->Remaining();
  return out;
}

Result<void> SendRequest(Writer& out, const Request& request) {
  auto http = CreateHTTPRequest(request);
  if (!http) return Fail(http.error());
  // An empty in-memory body counts as unsized, which gives "Transfer-Encoding: chunked" and a lone
  // closing chunk.
  const bool sized = http->ContentLength && *http->ContentLength > 0;
  std::vector<std::pair<std::string, std::string>> first = {
      {"Host", http->Host},
      {"User-Agent", http->Headers.GetKeyValue("User-Agent")},
  };
  if (sized) {
    first.emplace_back("Content-Length", std::to_string(*http->ContentLength));
  } else {
    // An empty body goes as the closing chunk alone.
    first.emplace_back("Transfer-Encoding", "chunked");
  }
  // kClientOwnHeaders keeps the caller's own Host, User-Agent, length and encoding headers from
  // being written a second time.
  auto head = SerializeRequestHead(http->Method, http->Target, first, http->Headers, kClientOwnHeaders);
  if (!head) return Fail(head.error());
  std::string message = std::move(*head);
  if (sized) {
    // sized implies ContentLength was set, and CreateHTTPRequest sets it only for a BytesReader.
    auto* bytes = static_cast<BytesReader*>(http->Body.get());
    message += bytes->Unread();
    return out.Write(message);
  }
  if (http->Body) {
    std::string chunk(kSendChunkBytes, '\0');
    for (;;) {
      // Each chunk is written as soon as it is read. The first write also carries the head, and
      // message is cleared after every write.
      auto n = http->Body->Read(chunk);
      if (!n) {
        if (IsEndOfStream(n.error())) break;
        return Fail("reading request body", n.error());
      }
      // A read of zero bytes ends the body just as EndOfStream() does.
      if (*n == 0) break;
      AppendChunk(message, std::string_view(chunk).substr(0, *n));
      if (auto r = out.Write(message); !r) return r;
      message.clear();
    }
  }
  // The closing zero-length chunk follows every chunked body, including a null one.
  AppendChunk(message, {});
  return out.Write(message);
}

Result<Response> responseDeserializeRaw(Reader& in) {
  auto buffered = Buffered(in);
  auto head = ReadResponseHead(*buffered);
  if (!head) return Fail(head.error());
  auto body_reader = NewBodyReader(buffered, head->framing);
  // The body is read up to kMaxBodyBytes; a body cut short by the stream fails the whole call.
  auto body = ReadAll(*body_reader, kMaxBodyBytes);
  if (!body) return Fail(body.error());
  Response response;
  response.Body = BytesBody(std::move(*body));
  response.Status = head->status;
  response.Headers = std::move(head->headers);
  response.TransactionID = response.Headers.GetKeyValue("X-Request-Id");
  return response;
}

std::string GetTransactionID() { return base::NewUuid(); }

}  // namespace brivel::protocol
