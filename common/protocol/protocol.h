// The plugin protocol: requests and responses in HTTP/1.1 form over any
// byte stream, one request and one response per connection.
//
// Server side: a serverHTTP is made for each connection with the stream to
// read from and the stream to write to, gets its routes, reads one request
// (ReceiveRequest), and writes one response (SendResponse), whose body ends
// where the stream ends, so the caller closes the connection afterwards.
//
// Client side: SendRequest writes one request; responseDeserializeRaw reads
// the response from the same connection.
//
// Bodies are byte readers (absent when null). A received request's body is
// read lazily from the connection, within the body limit of http.h, so a
// handler that never needs it never pays for it; responses read by the
// client are read whole into memory.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/base/format.h"
#include "common/protocol/headers.h"
#include "common/protocol/http.h"
#include "common/protocol/router.h"
#include "common/protocol/stream.h"

namespace brivel::protocol {

using Parameters = std::map<std::string, std::vector<std::string>>;
using ResponseStatus = int;
using Body = std::shared_ptr<Reader>;

// A body reader over bytes held in memory.
[[nodiscard]] Body BytesBody(std::string bytes);

struct Response {
  protocol::Headers Headers;
  protocol::Body Body;
  ResponseStatus Status = 200;
  std::string TransactionID;

  // Turns this into an error response: the status, "Dravelin-Plugin-Error-Code"
  // with the error's text, "Content-Type" "text/plain", and as body the
  // error's detailed text; a body the response had before is kept after it,
  // in Base64, under "\nContent (Base64 Encoded):\n".
  void SetError(ResponseStatus status, const Error& error);
};

struct Request;

// Returns the response, or an error that the request server turns into an
// error response (a response returned with an error would be dropped, so a
// Result holds one or the other).
using HandleRoute = std::function<Result<Response>(const Request&)>;

struct Route {
  // A template of the path router (router.h).
  std::string Path;
  HandleRoute Handle;
};

struct Request {
  // The target as received, path and query.
  std::string Path;
  protocol::Headers Headers;
  protocol::Body Body;
  Parameters Params;
  // The route whose template matched the path, when routes were registered.
  std::optional<protocol::Route> Route;
  protocol::PathParams PathParams;
  std::string TransactionID;
};

// Records print with "%v" and "%+v"; a body prints as <nil> when absent,
// otherwise by its kind and, when known, its remaining length.
void Describe(base::Describer& d, const Response& response);
void Describe(base::Describer& d, const Route& route);
void Describe(base::Describer& d, const Request& request);

class Server {
 public:
  virtual ~Server() = default;
  // Reads one request. A connection that ends before the request's first
  // byte gives EndOfStream() itself (IsEndOfStream), which callers treat as
  // "nobody asked"; other failures are descriptive errors.
  [[nodiscard]] virtual Result<Request> ReceiveRequest() = 0;
  // Adds routes in list order; when two templates match a path, the one
  // registered first wins. Every route with a valid template is registered;
  // the error names the first template that could not be used.
  [[nodiscard]] virtual Result<void> RegisterRoutes(const std::vector<Route>& routes) = 0;
  // Writes the response. Nothing is written when its body cannot be read.
  [[nodiscard]] virtual Result<void> SendResponse(const Response& response) = 0;
  // The streams requests are read from and responses written to. They must
  // outlive this server and the body of any request it returned.
  virtual void SetReqRespStream(Reader& requests, Writer& responses) = 0;
};

// The HTTP implementation of Server.
class serverHTTP final : public Server {
 public:
  serverHTTP() = default;
  serverHTTP(Reader& requests, Writer& responses) { SetReqRespStream(requests, responses); }

  [[nodiscard]] Result<Request> ReceiveRequest() override;
  [[nodiscard]] Result<void> RegisterRoutes(const std::vector<Route>& routes) override;
  [[nodiscard]] Result<void> SendResponse(const Response& response) override;
  void SetReqRespStream(Reader& requests, Writer& responses) override;

 private:
  Reader* reqStream_ = nullptr;
  Writer* resStream_ = nullptr;
  // Shared with the body readers of the requests read, which go on reading
  // through it after ReceiveRequest has returned.
  std::shared_ptr<BufferedReader> buffered_;
  // Routes by the router's index.
  std::vector<Route> routeMap_;
  std::optional<Router> router_;
};

// The HTTP request the client sends for a Request: always "POST" to its
// Path, with an empty "Host".
struct HTTPRequest {
  std::string Method;
  std::string Target;
  std::string Host;
  protocol::Headers Headers;
  protocol::Body Body;
  // Known for bodies held in memory; otherwise the body goes chunked.
  std::optional<std::size_t> ContentLength;
};

// Fails when the Path is not a valid request target: empty, or holding a
// blank or a control character.
[[nodiscard]] Result<HTTPRequest> CreateHTTPRequest(const Request& request);

// Writes the request, head and body. An invalid target or header name fails
// before anything is written; a write or body read error is returned as it
// comes, and part of the request may then be on the stream.
[[nodiscard]] Result<void> SendRequest(Writer& out, const Request& request);

// Reads one response and its whole body (framed by "Content-Length", chunks
// or the end of the stream). TransactionID is its "X-Request-Id".
[[nodiscard]] Result<Response> responseDeserializeRaw(Reader& in);

// A new random transaction ID: a version 4 UUID, 36 lower-case characters.
// Like every random identifier here, it aborts the process rather than fall
// back to a predictable one when the system's random source fails.
[[nodiscard]] std::string GetTransactionID();

}  // namespace brivel::protocol
