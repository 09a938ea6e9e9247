// The work of one poll without the socket: decode the request, build the
// user's message list, encode and compress the reply.
#include <benchmark/benchmark.h>

#include "brivel-plugin/uiserver/uiserver.h"

namespace brivel::plugin {
namespace {

void BM_HandlePoll(benchmark::State& state) {
  auto log = logger::Get();
  auto queue = CreateMessageQueue(3600, 100000, std::make_shared<base::DefaultTimeSource>(), "", log);
  for (int i = 0; i < state.range(0); ++i) {
    model::UIEvent event;
    event.Name = "message";
    event.Parameters = model::StringMap{{"text", "Please save your work, the computer restarts at 18:00 (" +
                                                     std::to_string(i) + ")"},
                                        {"title", "Maintenance"},
                                        {"icon", "info"}};
    (void)queue->EnQueue(event);
  }
  const std::string datagram = "/eventList/HOST\\user\n[]";
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto request = ParsePollRequest(datagram);
    model::UIMessage reply;
    reply.Events = queue->BuildMessageList(request->user);
    auto encoded = EncodeReply(std::move(reply));
    bytes = encoded->bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HandlePoll)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brivel::plugin

BENCHMARK_MAIN();
