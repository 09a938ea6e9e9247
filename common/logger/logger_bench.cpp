// How much a log call costs: below the level gate, as a TEXT line to a
// rotating file, and as a JSON line to a rotating file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "common/logger/logger.h"

namespace brivel::logger {
namespace {

class BenchDir {
 public:
  BenchDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("logger-bench-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] std::string File(const std::string& name) const { return PathToUtf8(path_ / name); }

 private:
  std::filesystem::path path_;
};

Log MakeFileLogger(const BenchDir& dir, const std::string& name, std::string_view format) {
  Config config;
  config.Name = name;
  config.ServiceName = "BRIVEL-PLUGIN";
  config.FileName = dir.File(name + ".log");
  config.LogFormat = std::string(format);
  config.MaxBackups = 2;
  // Benchmarks run their function several times: Update creates the logger
  // the first time and points it at this run's folder afterwards.
  auto updated = Update(config);
  return updated ? *updated : Log();
}

void BM_BelowLevel(benchmark::State& state) {
  Config config;
  config.Name = "bench-below-level";
  config.Destination = Destination::kDiscard;
  auto updated = Update(config);
  if (!updated) return;
  Log log = *updated;
  const std::string request = "8f14e45f-ceea-467f-a0e6-1c6b3f1e2a3b";
  for (auto _ : state) log.Debug("brivel-plugin", "request %v took %d ms", request, 12);
}
BENCHMARK(BM_BelowLevel);

void BM_TextLineToFile(benchmark::State& state) {
  BenchDir dir;
  Log log = MakeFileLogger(dir, "bench-text", "Text");
  const std::string request = "8f14e45f-ceea-467f-a0e6-1c6b3f1e2a3b";
  for (auto _ : state) log.Info("brivel-plugin", "request %v took %d ms", request, 12);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextLineToFile);

void BM_JsonLineToFile(benchmark::State& state) {
  BenchDir dir;
  Log log = MakeFileLogger(dir, "bench-json", "JSON");
  const std::string request = "8f14e45f-ceea-467f-a0e6-1c6b3f1e2a3b";
  for (auto _ : state) log.Info("brivel-plugin", "request %v took %d ms", request, 12);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JsonLineToFile);

// The same TEXT line built but thrown away: the cost of formatting alone.
void BM_TextLineDiscarded(benchmark::State& state) {
  Config config;
  config.Name = "bench-text-discard";
  config.Destination = Destination::kDiscard;
  auto updated = Update(config);
  if (!updated) return;
  Log log = *updated;
  const std::string request = "8f14e45f-ceea-467f-a0e6-1c6b3f1e2a3b";
  for (auto _ : state) log.Info("brivel-plugin", "request %v took %d ms", request, 12);
}
BENCHMARK(BM_TextLineDiscarded);

}  // namespace
}  // namespace brivel::logger

BENCHMARK_MAIN();
