// Fixtures shared by the logger's tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/base/gzip.h"
#include "common/base/test_support.h"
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

}  // namespace brivel::logger::testing
