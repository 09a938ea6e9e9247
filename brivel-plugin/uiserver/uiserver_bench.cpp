// The work of one poll without the socket, at 10, 1,000 and 10,000 queued
// messages: building and compressing a reply from scratch, the poll of a
// user who has seen everything (the reply kept from the last poll), and
// the poll right after the queue changed.
#include <benchmark/benchmark.h>

#include "brivel-plugin/uiserver/uiserver.h"

namespace brivel::plugin {
namespace {

model::UIEvent Message(int i) {
  model::UIEvent event;
  event.Name = "message";
  event.Parameters = model::StringMap{{"id", "m" + std::to_string(i)},
                                      {"text", "Please save your work, the computer restarts at 18:00 (" +
                                                   std::to_string(i) + ")"},
                                      {"title", "Maintenance"},
                                      {"icon", "info"}};
  return event;
}

std::shared_ptr<MessageQueue> Queue(int messages) {
  std::shared_ptr<MessageQueue> queue =
      CreateMessageQueue(3600, 100000, std::make_shared<base::DefaultTimeSource>(), "", logger::Get());
  for (int i = 0; i < messages; ++i) (void)queue->EnQueue(Message(i));
  return queue;
}

std::optional<AgentCoreConfig> AgentCore() {
  std::optional<AgentCoreConfig> core;
  core.emplace();
  core->EndpointID = "endpoint";
  return core;
}

std::size_t Poll(PollReplies& replies) {
  return replies.For(exchange::Mode::kList, "HOST\\user")->encoded->bytes.size();
}

void BM_HandlePoll(benchmark::State& state) {
  auto queue = Queue(static_cast<int>(state.range(0)));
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

// The user has seen everything and nothing changed since their last poll.
void BM_IdlePoll(benchmark::State& state) {
  auto queue = Queue(static_cast<int>(state.range(0)));
  const auto core = AgentCore();
  PollReplies replies(queue, core);
  Poll(replies);  // served the messages
  Poll(replies);  // the reply without anything new
  for (auto _ : state) benchmark::DoNotOptimize(Poll(replies));
}
BENCHMARK(BM_IdlePoll)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// One message replaced before each poll: the list, its JSON and its
// compression are made again.
void BM_PollAfterChange(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto queue = Queue(count);
  const auto core = AgentCore();
  PollReplies replies(queue, core);
  Poll(replies);
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    queue->DeleteMessage("m" + std::to_string(next));
    (void)queue->EnQueue(Message(count + next++));
    state.ResumeTiming();
    benchmark::DoNotOptimize(Poll(replies));
  }
}
BENCHMARK(BM_PollAfterChange)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brivel::plugin

BENCHMARK_MAIN();
