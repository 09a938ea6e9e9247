// Reads a response as the agent client does, then checks that writing it
// again and reading that gives the same status, headers and body.
#include <cstdint>

#include "common/protocol/fuzz/fuzz_support.h"
#include "common/protocol/http.h"
#include "common/protocol/protocol.h"

using namespace brivel::protocol;
using brivel::protocol::fuzz::Check;
using brivel::protocol::fuzz::SameHeaders;

// Each input is read as a response. A read error is acceptable if it carries text, but a response
// that was read must survive SerializeResponse and a second read with its status, headers and body
// intact.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto conn = fuzz::StreamFromInput(data, size);
  auto response = responseDeserializeRaw(*conn);
  if (!response) {
    Check(!response.error().Text().empty(), "errors say something");
    return 0;
  }
  Check(response->Status >= 100 && response->Status <= 999, "status range");
  Check(response->TransactionID == response->Headers.GetKeyValue("X-Request-Id"), "transaction ID");
  // Reading up to twice the limit lets a body larger than kMaxBodyBytes appear as too large
  // instead of being cut off at exactly the limit.
  auto body = ReadAll(*response->Body, 2 * kMaxBodyBytes);
  Check(body.has_value() && body->size() <= kMaxBodyBytes, "body in memory within the limit");

  // SerializeResponse adds no length header, so the second read frames the body until the end of
  // the replay stream.
  auto wire = SerializeResponse(response->Status, response->Headers, *body);
  Check(wire.has_value(), "a response we read can be written");
  MemoryStream replay(*wire);
  auto again = responseDeserializeRaw(replay);
  Check(again.has_value(), "a response we wrote can be read");
  Check(again->Status == response->Status, "status survives");
  Check(SameHeaders(again->Headers, response->Headers, {"Connection", "Content-Length", "Transfer-Encoding", "Trailer"}),
        "headers survive");
  auto rebody = ReadAll(*again->Body, kMaxBodyBytes);
  // The reader gives these statuses empty framing, so the re-read body is empty whatever bytes
  // were written after the head.
  const bool bodiless = response->Status < 200 || response->Status == 204 || response->Status == 304;
  Check(rebody.has_value() && (bodiless ? rebody->empty() : *rebody == *body), "body survives");
  return 0;
}
