// The tray's work per poll, without the socket: a reply of many messages
// decompressed, decoded and turned into the history, and a full request
// built from queued answers.
#include <benchmark/benchmark.h>

#include "brivel-tray/events/events.h"
#include "brivel-tray/events/null_windows.h"
#include "common/base/gzip.h"
#include "common/base/json.h"

namespace brivel::tray {
namespace {

// Counts the rows it is handed, and does nothing else.
class CountingWindows final : public NullWindows {
 public:
  void SetMessageList(std::vector<MessageListItem> items) override { rows = items.size(); }

  std::size_t rows = 0;
};

constexpr std::string_view kAccount = "ACME\\John Smith";

// A reply as the plugin service sends it: messages already served, each
// with the parameters a real one carries.
std::string PollReply(int messages) {
  model::UIMessage reply;
  reply.EndpointID = "3f0c9a9e-1d2b-4c1e-9f7a-5b8e2d6c4a10";
  for (int i = 0; i < messages; ++i) {
    model::UIEvent event{.Name = "message", .Date = 1765700000000 + i};
    event.Parameters = model::StringMap{
        {"id", "msg-" + std::to_string(i)},
        {"title", "Maintenance"},
        {"text", "Please save your work, the computer restarts at 18:00 (" + std::to_string(i) + ")"},
        {"icon", i % 10 == 0 ? "warning" : "message"},
        {"requiresReply", "true"},
        {"replyOptions", "Now,Later"},
        {"ValidTo", "1765790000"}};
    if (i % 3 == 0) event.Replies = model::StringMap{{std::string(kAccount), "Now"}};
    reply.Events.push_back(std::move(event));
  }
  return *base::GzipCompress(base::json::WriteText(reply), 9);
}

struct Core {
  CountingWindows windows;
  Resources resources{"profile", "install"};
  PollValues values;
  OutgoingQueue outgoing = base::MakeChannel<model::UIEvent>(kOutgoingQueueCapacity);
  QuitQueue quit = base::MakeChannel<bool>(kQuitQueueCapacity);
  base::DefaultTimeSource clock;
  ChatKey chatKey;
  logger::Log log;
  Quitter quitter{windows, quit, log};
  Menu menu{windows, resources, values, outgoing, quitter, chatKey, std::string(kAccount), {}, clock, log};
  EventProcessor events{windows, menu,  quitter, values, outgoing, resources, std::string(kAccount), {}, clock, log,
                        NoPause()};

  static EventOptions NoPause() {
    EventOptions options;
    options.eventPause = std::chrono::milliseconds(0);
    return options;
  }
};

void BM_ProcessPollReply(benchmark::State& state) {
  const std::string datagram = PollReply(static_cast<int>(state.range(0)));
  Core core;
  for (auto _ : state) {
    auto text = unzipData(datagram);
    auto reply = base::json::Read<model::UIMessage>(*text);
    // The window was opened: the history is rebuilt and handed over.
    core.events.ForceUpdate();
    core.events.ProcessEvents(std::move(reply->Events), std::nullopt);
  }
  state.counters["datagram_bytes"] = static_cast<double>(datagram.size());
  state.counters["rows"] = static_cast<double>(core.windows.rows);
}
BENCHMARK(BM_ProcessPollReply)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_BuildFullRequest(benchmark::State& state) {
  Core core;
  std::size_t bytes = 0;
  std::size_t carried = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ExchangeClient client(std::string(kAccount), core.outgoing, core.quit, core.values, core.log);
    for (int i = 0; i < 100; ++i) {
      (void)core.outgoing->Send(model::UIEvent{
          .Name = "MessageRC",
          .Parameters = model::StringMap{{"MessageId", "msg-" + std::to_string(i)},
                                         {"UserName", std::string(kAccount)},
                                         {"RC", "Later, I am in a meeting until four"}}});
    }
    state.ResumeTiming();
    auto request = client.PrepareRequest();
    bytes = request.body.size();
    carried = request.events.size();
    benchmark::DoNotOptimize(request);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.counters["events_carried"] = static_cast<double>(carried);
}
BENCHMARK(BM_BuildFullRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brivel::tray

BENCHMARK_MAIN();
