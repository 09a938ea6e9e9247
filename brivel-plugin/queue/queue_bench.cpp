// What the queue's operations cost: a tray's poll against 10, 1,000 and
// 10,000 current messages, an enqueue with 10,000 messages present (with
// and without the file), and the activation of 1,000 future messages.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "brivel-plugin/queue/message_queue.h"

namespace brivel::plugin {
namespace {

constexpr std::int64_t kStart = 1700000000;

class BenchDir {
 public:
  BenchDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("queue-bench-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] std::string File() const { return (path_ / "brivelMq.json").string(); }

 private:
  std::filesystem::path path_;
};

logger::Log QuietLog() {
  logger::Config config;
  config.Name = "queue-bench";
  config.Destination = logger::Destination::kDiscard;
  auto log = logger::Update(config);
  return log ? *log : logger::Log();
}

model::UIEvent Message(int i) {
  return {.Name = "message",
          .Parameters = model::StringMap{{"id", "message-" + std::to_string(i)},
                                         {"text", "The computer restarts tonight at 22:00 for updates."},
                                         {"title", "Maintenance"},
                                         {"icon", "info"},
                                         {"requiresReply", "true"},
                                         {"replyOptions2", "OK~Later"}}};
}

struct Fixture {
  std::shared_ptr<base::FixedTimeSource> time =
      std::make_shared<base::FixedTimeSource>(base::TimePoint(std::chrono::seconds(kStart)));
  std::int64_t clockMs = kStart * 1000;
  std::unique_ptr<MessageQueue> queue;

  // The messages are loaded from a file written beforehand: enqueueing them
  // one by one would write the growing file once per message.
  Fixture(int messages, const std::string& file) {
    MessageQueueState state;
    for (int i = 0; i < messages; ++i) {
      model::UIEvent event = Message(i);
      event.Date = ++clockMs;
      state.MessageMap.emplace(event.Date, userMessage{event, kStart, kStart + 3600});
    }
    if (!file.empty()) {
      std::ofstream(file, std::ios::binary) << QueueFileText(state);
    }
    MessageQueueSeams seams;
    seams.keyClock = [this] { return ++clockMs; };
    queue = CreateMessageQueue(3600, 0, time, file, QuietLog(), seams);
    if (file.empty()) {
      for (int i = 0; i < messages; ++i) (void)queue->EnQueue(Message(i));
    }
  }
};

// The tray's poll once its user has seen everything: nothing changes, nothing is written.
void BM_BuildMessageList(benchmark::State& state) {
  BenchDir dir;
  Fixture fixture(static_cast<int>(state.range(0)), dir.File());
  (void)fixture.queue->BuildMessageList("alice");
  for (auto _ : state) benchmark::DoNotOptimize(fixture.queue->BuildMessageList("alice"));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildMessageList)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A poll that finds one new message: the user's position changes and the file is written.
void BM_BuildMessageListAfterEnQueue(benchmark::State& state) {
  BenchDir dir;
  Fixture fixture(static_cast<int>(state.range(0)) - 1, dir.File());
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fixture.queue->DeleteMessage("message-" + std::to_string(next));
    (void)fixture.queue->EnQueue(Message(next++));
    state.ResumeTiming();
    benchmark::DoNotOptimize(fixture.queue->BuildMessageList("alice"));
  }
}
BENCHMARK(BM_BuildMessageListAfterEnQueue)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// DeQueue when nothing is new: the cost of a poll that finds nothing.
void BM_DeQueueNothingNew(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)), "");
  (void)fixture.queue->DeQueue("alice");
  for (auto _ : state) benchmark::DoNotOptimize(fixture.queue->DeQueue("alice"));
}
BENCHMARK(BM_DeQueueNothingNew)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A poll against 1,000 messages with 10,000 users known: positions are looked up, not walked.
void BM_BuildMessageListManyUsers(benchmark::State& state) {
  Fixture fixture(1000, "");
  for (int u = 0; u < state.range(0); ++u) (void)fixture.queue->DeQueue("user-" + std::to_string(u));
  for (auto _ : state) benchmark::DoNotOptimize(fixture.queue->BuildMessageList("user-7"));
}
BENCHMARK(BM_BuildMessageListManyUsers)->Arg(1)->Arg(10000)->Unit(benchmark::kMicrosecond);

// EnQueue with 10,000 messages present; with a file every enqueue writes it whole.
void BM_EnQueue(benchmark::State& state) {
  BenchDir dir;
  const bool withFile = state.range(0) != 0;
  Fixture fixture(10000, withFile ? dir.File() : "");
  int next = 10000;
  for (auto _ : state) {
    (void)fixture.queue->EnQueue(Message(next));
    state.PauseTiming();
    fixture.queue->DeleteMessage("message-" + std::to_string(next - 10000));
    ++next;
    state.ResumeTiming();
  }
  state.SetLabel(withFile ? "with file" : "memory only");
}
BENCHMARK(BM_EnQueue)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The poll that activates 1,000 future messages at once (no file).
void BM_ActivateFuture(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  model::BaseUIMessage body;
  body.StartDate = *model::DateTime::Parse("0000-01-01T01:00:00Z");
  body.ExpirationDate = *model::DateTime::Parse("0000-01-01T05:00:00Z");
  for (auto _ : state) {
    state.PauseTiming();
    Fixture fixture(0, "");
    for (int i = 0; i < count; ++i) (void)fixture.queue->EnQueue(Message(i), body);
    fixture.time->Advance(std::chrono::hours(2));
    state.ResumeTiming();
    benchmark::DoNotOptimize(fixture.queue->BuildMessageList("alice"));
    state.PauseTiming();
    fixture.queue.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ActivateFuture)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brivel::plugin

BENCHMARK_MAIN();
