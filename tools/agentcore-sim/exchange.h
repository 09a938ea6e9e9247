// One exchange on a pipe connection, from the agent core's side, over the
// protocol's byte streams: answering a request that the plugin service sends
// us, and sending one request to the plugin service and reading its answer.
// Nothing here knows about pipes, so the same code runs over the in-memory
// streams of a test.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/base/error.h"
#include "common/protocol/protocol.h"

namespace brivel::agentcoresim {

using base::Error;
using base::Result;

// How long a peer may take to send its request, or to read our answer,
// before we give up on the connection and serve the next one.
inline constexpr std::chrono::seconds kExchangeLimit{30};

// A request as it arrived, for printing and for the record file.
struct ReceivedRequest {
  std::string Method;
  std::string Path;  // the target as received, query included
  protocol::Headers Headers;
  std::string Body;
};

// How we answer every request of the plugin service.
struct AgentReply {
  int Status = 200;
  std::string Body;
};

// A request read, and whether our answer reached the peer.
struct Answered {
  ReceivedRequest Request;
  std::optional<Error> WriteError;
};

// Reads one request from `stream` and answers it with `reply`, echoing its
// "X-Request-Id". A request that was read is returned even when the answer
// cannot be written, so that nothing that arrived goes unrecorded. A request
// that cannot be read is answered 400 with the reason, when the peer is
// still there to read it, and returned as an error; so is a peer that hangs
// up before its first byte (protocol::IsEndOfStream). The caller closes the
// stream.
[[nodiscard]] Result<Answered> AnswerRequest(protocol::Stream& stream, const AgentReply& reply);

// One line of the record file: {"method":...,"path":...,"headers":{...},
// "body":...} with no line end. Header names are canonical, each with its
// list of values. The body is text; bytes that are not UTF-8 are written
// as U+FFFD.
[[nodiscard]] std::string RecordLine(const ReceivedRequest& request);

// Readable form for the console: the request line, the headers, and the body
// when there is one.
[[nodiscard]] std::string DescribeReceived(const ReceivedRequest& request);

// Writes `request` and reads the whole response. Deadlines are the caller's.
[[nodiscard]] Result<protocol::Response> Exchange(protocol::Stream& stream, const protocol::Request& request);

// Readable form of a response: "HTTP/1.1 200 OK", the headers, an empty line
// and the body exactly as received.
[[nodiscard]] std::string DescribeResponse(const protocol::Response& response);

}  // namespace brivel::agentcoresim
