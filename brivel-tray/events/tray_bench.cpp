// The tray's work per poll, without the socket: a reply of many messages
// decompressed, decoded and turned into the history, a full request built
// from queued answers, and the check of who holds the exchange port on an
// idle poll (our part of it; the system's owner table read comes on top).
#include <benchmark/benchmark.h>

#include "brivel-tray/events/events.h"
#include "brivel-tray/events/null_windows.h"
#include "brivel-tray/network/service_trust.h"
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
    ServiceTrust trust(TrustPolicy{}, core.log);
    ExchangeClient client(std::string(kAccount), core.outgoing, core.quit, core.values, trust, core.log);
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

// The same service holds the port poll after poll: the answer kept for it
// serves, and the process list is not read again. The table is as large as
// a terminal server's with many users' sockets.
void BM_TrustCheckIdlePoll(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  std::vector<sys::UdpOwner> table;
  for (std::uint32_t i = 0; i < rows; ++i) table.push_back({0x7f000001, static_cast<std::uint16_t>(50000 + i), 1000 + i});
  table.push_back({0x7f000001, 49151, 400});
  const std::vector<sys::ProcessAccount> processes{{400, "platform-brivel-plugin.exe", "S-1-5-18"}};
  int listed = 0;
  ServiceTrust trust(TrustPolicy{}, logger::Log(),
                     TrustSeams{.udpOwners = [&]() -> base::Result<std::vector<sys::UdpOwner>> { return table; },
                                .processes =
                                    [&]() -> base::Result<std::vector<sys::ProcessAccount>> {
                                      ++listed;
                                      return processes;
                                    }});
  for (auto _ : state) benchmark::DoNotOptimize(trust.Check(49151));
  state.counters["process_list_reads"] = listed;
}
BENCHMARK(BM_TrustCheckIdlePoll)->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brivel::tray

BENCHMARK_MAIN();
