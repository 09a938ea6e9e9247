// Byte sinks for log lines. Each line reaches its sink in one Write call, so
// a sink that is safe to call from several threads keeps lines whole.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "common/base/error.h"

namespace brivel::logger {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `bytes` or says why not; returns the count written.
  [[nodiscard]] virtual base::Result<std::size_t> Write(std::string_view bytes) = 0;
};

// A writer the logger owns and closes when it replaces it.
class WriteCloser : public Writer {
 public:
  [[nodiscard]] virtual base::Result<void> Close() = 0;
  // Pushes out anything held back; our sinks hold nothing, so the default
  // has nothing to do.
  [[nodiscard]] virtual base::Result<void> Sync() { return {}; }
};

// The process's standard output and standard error. Close does nothing: the
// streams belong to the process, not to a logger.
[[nodiscard]] std::shared_ptr<WriteCloser> StdoutWriter();
[[nodiscard]] std::shared_ptr<WriteCloser> StderrWriter();
// Accepts everything and keeps nothing.
[[nodiscard]] std::shared_ptr<WriteCloser> DiscardWriter();
// Wraps a writer whose owner is someone else: writes pass through, Close
// does nothing.
[[nodiscard]] std::shared_ptr<WriteCloser> NopCloser(std::shared_ptr<Writer> writer);

}  // namespace brivel::logger
