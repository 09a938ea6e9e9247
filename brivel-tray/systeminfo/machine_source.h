// The report's facts read from this machine. Windows only: the tray runs
// nowhere else, and the report's rules are tested through SystemSource.
#pragma once

#include <memory>
#include <vector>

#include "brivel-tray/systeminfo/systeminfo.h"
#include "common/logger/logger.h"
#include "model/tray_config.h"

namespace brivel::tray {

[[nodiscard]] std::unique_ptr<SystemSource> MakeMachineSource();

// The report of this machine, its log lines under a new transaction
// identifier. Takes a few seconds at most; call it from a task that may
// block, never from the window thread.
[[nodiscard]] std::vector<model::KeyValue> BuildSystemInfo(const logger::Log& log);

}  // namespace brivel::tray
