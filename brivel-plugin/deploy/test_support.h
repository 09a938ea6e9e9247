// Fixtures for the deployment tests: a process list and manager that the
// test fills in, an environment variable set for one test, and the log lines
// of the process logger.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brivel-plugin/deploy/deploy.h"
#include "common/logger/test_support.h"

namespace brivel::plugin::testing {

struct FakeProcess {
  std::uint32_t ProcessID = 0;
  std::optional<std::string> Exe;  // none: its path cannot be read
  bool Findable = true;
};

class FakeProcesses final : public processList, public processManager {
 public:
  std::vector<FakeProcess> processes;
  bool listFails = false;
  mutable std::vector<std::uint32_t> killed;

  base::Result<std::vector<sys::ProcessEntry>> Processes() const override {
    if (listFails) return base::Fail("the snapshot was refused");
    std::vector<sys::ProcessEntry> out;
    for (const FakeProcess& p : processes) out.push_back(sys::ProcessEntry{p.ProcessID, 1, "x.exe"});
    return out;
  }
  base::Result<std::string> Exe(const sys::ProcessEntry& entry) const override {
    const FakeProcess* p = Get(entry.ProcessID);
    if (p == nullptr || !p->Exe) return base::Fail("access denied");
    return *p->Exe;
  }
  base::Result<void> FindProcess(std::uint32_t id) const override {
    const FakeProcess* p = Get(id);
    if (p == nullptr || !p->Findable) return base::Fail("no such process");
    return {};
  }
  base::Result<void> Kill(std::uint32_t id) const override {
    killed.push_back(id);
    return {};
  }

 private:
  const FakeProcess* Get(std::uint32_t id) const {
    for (const FakeProcess& p : processes) {
      if (p.ProcessID == id) return &p;
    }
    return nullptr;
  }
};

// Sets or removes an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const char* value) {
#ifdef _WIN32
    _putenv_s(name_.c_str(), value ? value : "");  // "" removes it
#else
    if (value) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
#endif
  }

  std::string name_;
  std::optional<std::string> old_;
};

// Points the process logger at memory, at DEBUG, for one test.
class LogCapture {
 public:
  LogCapture() {
    logger::Config config;
    config.ServiceName = "DEPLOY-TEST";
    config.Destination = logger::Destination::kDiscard;
    config.LogLevel = logger::LogLevel::kDebug;
    auto log = logger::Update(config);
    if (log) log->SetWriter(memory_);
  }

  [[nodiscard]] std::vector<std::string> Lines() const { return memory_->Writes(); }
  // The lines that contain `text`.
  [[nodiscard]] std::vector<std::string> With(std::string_view text) const {
    std::vector<std::string> out;
    for (const std::string& line : memory_->Writes()) {
      if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  [[nodiscard]] bool Has(std::string_view text) const { return !With(text).empty(); }

 private:
  std::shared_ptr<logger::testing::MemoryWriter> memory_ = std::make_shared<logger::testing::MemoryWriter>();
};

}  // namespace brivel::plugin::testing
