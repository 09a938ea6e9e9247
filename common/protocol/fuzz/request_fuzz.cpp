// Reads a request as the request server does, then checks that what was
// read survives our own writers and readers unchanged.
#include <cstdint>

#include "common/protocol/fuzz/fuzz_support.h"
#include "common/protocol/protocol.h"

using namespace brivel::protocol;
using brivel::protocol::fuzz::Check;
using brivel::protocol::fuzz::SameHeaders;

namespace {

Result<Response> Answer(const Request&) { return Response{}; }

// One server for the whole run, given each input as a new stream: compiling
// the route patterns for every input would take most of the fuzzer's time.
serverHTTP& SharedServer() {
  static serverHTTP* server = [] {
    auto* s = new serverHTTP();
    const std::vector<Route> routes = {
        {"/brivel/shutdown", Answer}, {"/brivel/sendMessage", Answer},     {"/items/{id}", Answer},
        {"/files/{rest:.*}", Answer}, {"/y/{year:[0-9]{4}}/{id}", Answer},
    };
    Check(s->RegisterRoutes(routes).has_value(), "routes register");
    return s;
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto conn = fuzz::StreamFromInput(data, size);
  serverHTTP& server = SharedServer();
  server.SetReqRespStream(*conn, *conn);
  auto request = server.ReceiveRequest();
  if (!request) {
    Check(!request.error().Text().empty(), "errors say something");
    return 0;
  }
  Check(!request->Path.empty(), "a request has a path");
  for (const auto& [key, values] : request->Headers) Check(key == CanonicalKey(key) && IsToken(key), "canonical keys");
  auto body = ReadAll(*request->Body, 2 * kMaxBodyBytes);
  if (!body) return 0;
  Check(body->size() <= kMaxBodyBytes, "body limit");

  // The client writes the same request again; the server must read back
  // the same path, headers and body.
  Request again;
  again.Path = request->Path;
  again.Headers = request->Headers;
  again.Body = BytesBody(*body);
  MemoryStream wire;
  auto sent = SendRequest(wire, again);
  Check(sent.has_value(), "a request we read can be sent");
  MemoryStream replay(wire.Written());
  serverHTTP replay_server(replay, replay);
  auto reread = replay_server.ReceiveRequest();
  Check(reread.has_value(), "a request we sent can be read");
  Check(reread->Path == request->Path, "path survives");
  Check(SameHeaders(reread->Headers, request->Headers,
                    {"Host", "User-Agent", "Content-Length", "Transfer-Encoding", "Trailer"}),
        "headers survive");
  auto rebody = ReadAll(*reread->Body, kMaxBodyBytes);
  Check(rebody.has_value() && *rebody == *body, "body survives");

  // The same for a response carrying the request's headers and body.
  Response response;
  response.Headers = request->Headers;
  response.Body = BytesBody(*body);
  MemoryStream out;
  serverHTTP responder(out, out);
  if (!responder.SendResponse(response)) return 0;
  MemoryStream back(out.Written());
  auto read_back = responseDeserializeRaw(back);
  Check(read_back.has_value(), "a response we wrote can be read");
  Check(read_back->Status == 200, "status survives");
  Check(SameHeaders(read_back->Headers, request->Headers,
                    {"Connection", "Content-Length", "Transfer-Encoding", "Trailer", "X-Request-Id", "Content-Type"}),
        "response headers survive");
  auto response_body = ReadAll(*read_back->Body, kMaxBodyBytes);
  Check(response_body.has_value() && *response_body == *body, "response body survives");
  return 0;
}
