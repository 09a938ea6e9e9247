/*
 * Carries out the agent core's half of one exchange over a protocol::Stream. AnswerRequest reads a
 * request, answers it with the given AgentReply and returns what arrived, while Exchange sends a
 * request and reads its answer. RecordLine and DescribeReceived turn a received request into a
 * JSON record line or console text, and DescribeResponse does the same for a response. The stream
 * is never closed here.
 */
#include "tools/agentcore-sim/exchange.h"

#include <memory>
#include <utility>

#include "common/base/format.h"
#include "common/base/json.h"
#include "common/protocol/http.h"

namespace brivel::agentcoresim {
namespace {

// The status sent when the request head or body cannot be parsed.
constexpr int kBadRequestStatus = 400;

// The answer to a request we could not read; the peer may already be gone,
// so a failure to write it changes nothing.
void AnswerBadRequest(protocol::Stream& stream, const Error& why) {
  protocol::Headers headers;
  headers.SetKeyValue("Content-Type", "text/plain");
  // If the response cannot even be built, nothing is written, and the caller still gets the read
  // error.
  if (auto bytes = protocol::SerializeResponse(kBadRequestStatus, headers, why.Text())) {
    (void)stream.Write(*bytes);
  }
}

// Writes one line per value, so a header with two values gives two "Name: value" lines.
void AppendHeaders(std::string& out, const protocol::Headers& headers) {
  for (const auto& [key, values] : headers) {
    for (const auto& value : values) out += key + ": " + value + "\n";
  }
}

}  // namespace

Result<Answered> AnswerRequest(protocol::Stream& stream, const AgentReply& reply) {
  // The body reader shares this buffered reader, so bytes already read past the head are not lost.
  // The shared_ptr lets the body reader keep that reader alive.
  auto buffered = std::make_shared<protocol::BufferedReader>(stream);
  auto head = protocol::ReadRequestHead(*buffered);
  if (!head) {
    // A peer that sent nothing has nobody to read an answer.
    if (protocol::IsEndOfStream(head.error())) return std::unexpected(head.error());
    AnswerBadRequest(stream, head.error());
    return base::Fail("reading the request", head.error());
  }
  auto bodyReader = protocol::NewBodyReader(buffered, head->framing);
  // Reads at most kMaxBodyBytes. A failure here is answered with a 400 like a bad head, and
  // nothing is recorded.
  auto body = protocol::ReadAll(*bodyReader, protocol::kMaxBodyBytes);
  if (!body) {
    AnswerBadRequest(stream, body.error());
    return base::Fail("reading the request body", body.error());
  }

  Answered answered{ReceivedRequest{head->method, head->target, head->headers, std::move(*body)}, std::nullopt};
  protocol::Headers headers;
  headers.SetKeyValue("Content-Type", "text/plain");
  // Echoed back so the peer can match the answer to its request.
  headers.SetKeyValue("X-Request-Id", answered.Request.Headers.GetKeyValue("X-Request-Id"));
  auto bytes = protocol::SerializeResponse(reply.Status, headers, reply.Body);
  if (!bytes) {
    answered.WriteError = Error::Wrap("building the response", bytes.error());
  } else if (auto written = stream.Write(*bytes); !written) {
    answered.WriteError = Error::Wrap("writing the response", written.error());
  }
  return answered;
}

std::string RecordLine(const ReceivedRequest& request) {
  base::json::Writer out;
  out.BeginObject();
  out.Key("method");
  out.String(request.Method);
  out.Key("path");
  out.String(request.Path);
  out.Key("headers");
  out.BeginObject();
  // Each header becomes a key whose array holds all its values; for example, "X-Request-Id":["a"].
  for (const auto& [key, values] : request.Headers) {
    out.Key(key);
    out.BeginArray();
    for (const auto& value : values) out.String(value);
    out.EndArray();
  }
  out.EndObject();
  out.Key("body");
  out.String(request.Body);
  out.EndObject();
  return out.TakeText();
}

std::string DescribeReceived(const ReceivedRequest& request) {
  std::string out = request.Method + " " + request.Path + "\n";
  AppendHeaders(out, request.Headers);
  if (!request.Body.empty()) {
    out += "\n" + request.Body;
    // Keeps the console output line-aligned when the body has no trailing newline.
    if (!request.Body.ends_with('\n')) out += "\n";
  }
  return out;
}

Result<protocol::Response> Exchange(protocol::Stream& stream, const protocol::Request& request) {
  if (auto sent = protocol::SendRequest(stream, request); !sent) {
    return base::Fail("sending the request", sent.error());
  }
  auto response = protocol::responseDeserializeRaw(stream);
  if (!response) {
    // A peer that closes before answering gets its own message, separate from the one for a
    // malformed answer.
    if (protocol::IsEndOfStream(response.error())) {
      return base::Fail("the plugin service closed the connection without answering");
    }
    return base::Fail("reading the response", response.error());
  }
  return response;
}

std::string DescribeResponse(const protocol::Response& response) {
  std::string out = base::Format("HTTP/1.1 %d %s\n", response.Status, std::string(protocol::StatusText(response.Status)));
  AppendHeaders(out, response.Headers);
  out += "\n";
  // Only a body held in memory as a BytesReader is printed. Any other kind of body leaves just the
  // empty line.
  if (const auto* bytes = dynamic_cast<const protocol::BytesReader*>(response.Body.get())) {
    out += bytes->Unread();
  }
  return out;
}

}  // namespace brivel::agentcoresim
