// What the tray's fuzz targets share: checks that end the run loudly, a
// logger that renders every line (formatting outside text is part of what
// is tried) and writes it nowhere, and a private folder for the run.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "common/base/fuzz_check.h"
#include "common/logger/logger.h"
#include "common/logger/writer.h"

namespace brivel::tray::fuzz {

using ::brivel::fuzz::Check;

class DiscardWriter final : public logger::Writer {
 public:
  base::Result<std::size_t> Write(std::string_view bytes) override { return bytes.size(); }
};

inline logger::Log RenderingLog() {
  logger::Config config;
  config.ServiceName = "FUZZ";
  config.Destination = logger::Destination::kDiscard;
  config.LogLevel = logger::LogLevel::kDebug;
  auto log = logger::Update(config);
  Check(log.has_value(), "the logger starts");
  log->SetWriter(std::make_shared<DiscardWriter>());
  return *log;
}

// A folder of the process's own under the temporary folder. It is left
// behind (libFuzzer ends with exit); scripts/fuzz gives each run a
// temporary folder inside the build folder and empties it.
inline std::filesystem::path RunFolder(const char* name) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              (std::string(name) + "-" + std::to_string(static_cast<long>(::getpid())));
  std::filesystem::create_directories(dir);
  return dir;
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  Check(out.good(), "the run's files are written");
}

}  // namespace brivel::tray::fuzz
