// Fixtures shared by the logger's tests and by the tests of every module
// that wants to see what it logged.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/base/gzip.h"
#include "common/base/test_support.h"
#include "common/logger/logger.h"
#include "common/logger/writer.h"

namespace brivel::logger::testing {

using base::testing::ReadFile;
using base::testing::TempDir;
using base::testing::WriteFile;

// The content of a gzip file, or "<bad gzip>".
inline std::string ReadGzip(const std::filesystem::path& path) {
  auto content = base::GzipDecompress(ReadFile(path));
  return content ? *content : "<bad gzip>";
}

// Keeps what is written, line by line; safe to share between threads.
class MemoryWriter final : public Writer {
 public:
  base::Result<std::size_t> Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    writes_.emplace_back(bytes);
    return bytes.size();
  }
  [[nodiscard]] std::vector<std::string> Writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  [[nodiscard]] std::string Last() const {
    std::lock_guard lock(mu_);
    return writes_.empty() ? std::string() : writes_.back();
  }
  void Clear() {
    std::lock_guard lock(mu_);
    writes_.clear();
  }

 private:
  mutable std::mutex mu_;  // guards writes_
  std::vector<std::string> writes_;
};

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Points the process logger at memory for the life of a test: it logs at
// `level`, writes nowhere else, and its TEXT lines are kept here. Construct one per test (a fixture member); the
// next capture takes the logger over.
class LogCapture {
 public:
  explicit LogCapture(const LogLevel& level = LogLevel::kDebug) : started_(Start(level)) {
    if (started_) started_->SetWriter(memory_);
  }

  // The process logger, or why it refused the settings; a test that needs
  // the logger asserts on it.
  [[nodiscard]] const base::Result<Log>& Started() const { return started_; }
  // The process logger (the one every caller of logger::Get sees).
  [[nodiscard]] Log Logger() const { return started_ ? *started_ : logger::Get(); }

  [[nodiscard]] std::vector<std::string> Lines() const { return memory_->Writes(); }
  [[nodiscard]] std::string Last() const { return memory_->Last(); }
  // The lines that contain `text`.
  [[nodiscard]] std::vector<std::string> With(std::string_view text) const {
    std::vector<std::string> out;
    for (const std::string& line : memory_->Writes()) {
      if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  [[nodiscard]] bool Has(std::string_view text) const { return !With(text).empty(); }
  [[nodiscard]] std::size_t Count(std::string_view text) const { return With(text).size(); }
  // The TEXT lines written at `level`.
  [[nodiscard]] std::vector<std::string> At(const LogLevel& level) const { return With(level.name); }
  // Forgets what was logged so far.
  void Clear() { memory_->Clear(); }

 private:
  static base::Result<Log> Start(const LogLevel& level) {
    Config config;
    config.ServiceName = "TEST";
    config.Destination = Destination::kDiscard;
    config.LogLevel = level;
    return Update(config);
  }

  std::shared_ptr<MemoryWriter> memory_ = std::make_shared<MemoryWriter>();
  base::Result<Log> started_;
};

}  // namespace brivel::logger::testing
