// Fixtures for the deployment tests: a process list and manager that the
// test fills in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brivel-plugin/deploy/deploy.h"

namespace brivel::plugin::testing {

// One process as the fake reports it: Exe answers Exe(), and Findable answers FindProcess.
struct FakeProcess {
  std::uint32_t ProcessID = 0;
  std::optional<std::string> Exe;  // none: its path cannot be read
  // When false, FindProcess fails for this ID even though it is listed.
  bool Findable = true;
};

class FakeProcesses final : public processList, public processManager {
 public:
  std::vector<FakeProcess> processes;
  bool listFails = false;
  // Mutable because Kill is const. It keeps the IDs in call order, repeats included.
  mutable std::vector<std::uint32_t> killed;

  base::Result<std::vector<sys::ProcessEntry>> Processes() const override {
    if (listFails) return base::Fail("the snapshot was refused");
    std::vector<sys::ProcessEntry> out;
    // Every entry gets parent 1 and the name x.exe; only the IDs carry over, and paths come from
    // Exe().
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
  // A linear search; with duplicate IDs the first one wins.
  const FakeProcess* Get(std::uint32_t id) const {
    for (const FakeProcess& p : processes) {
      if (p.ProcessID == id) return &p;
    }
    return nullptr;
  }
};

}  // namespace brivel::plugin::testing
