// Request datagrams as any local process could send them: splitting and
// decoding must never crash, and whatever decodes must encode back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brivel-plugin/uiserver/uiserver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  auto request = brivel::plugin::ParsePollRequest(datagram);
  if (!request) return 0;
  brivel::model::UIMessage reply;
  reply.Events = std::move(request->events);
  if (!brivel::plugin::EncodeReply(std::move(reply), 4096)) std::abort();
  return 0;
}
