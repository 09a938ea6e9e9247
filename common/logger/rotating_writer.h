// The size-rotated log file.
//
// The file is opened at the first write and appended to. A write that would
// take it past the size limit first renames it to a backup named after the
// UTC time of rotation and starts a new file; backups are then gzipped, and
// those beyond the newest `maxBackups` or older than `maxAgeDays` are
// deleted. No link is followed: one at the log file's name is replaced by the
// file, and links named like backups are neither compressed nor deleted. Compression and clean-up run on a worker thread the writer owns
// (started when there is work, joined by Close), so the thread that logs
// pays only for the rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "common/base/time.h"
#include "common/logger/platform.h"
#include "common/logger/writer.h"
#include "common/sys/file_security.h"

namespace brivel::logger {

// "app.log" rotated at 2024-03-05 06:07:08.009 UTC becomes
// "app-2024-03-05T06-07-08.009.log" in the same folder; it is then
// compressed to that name with ".gz" appended.
[[nodiscard]] std::filesystem::path BackupName(const std::filesystem::path& file, base::TimePoint rotatedAt);

// The rotation time encoded in a backup's file name (compressed or not), or
// nothing when `name` is not a backup of `file`.
[[nodiscard]] std::optional<base::TimePoint> BackupTime(const std::filesystem::path& file, std::string_view name);

inline constexpr std::int64_t kBytesPerMegabyte = 1024 * 1024;

struct RotationSettings {
  std::filesystem::path file;
  std::int64_t maxSizeBytes = 20 * kBytesPerMegabyte;
  int maxBackups = 5;  // 0 or less keeps every backup (age still applies)
  int maxAgeDays = 30;  // 0 or less keeps backups of any age
  // Of the log file and its backups. A service's log holds every user's
  // events: it gives kServiceOnly.
  sys::FileProtection protection = sys::FileProtection::kInherited;
};

class RotatingFileWriter final : public WriteCloser {
 public:
  // `clock` names the backups and judges their age; it must outlive the
  // writer. Null means the system clock.
  explicit RotatingFileWriter(RotationSettings settings, const base::TimeSource* clock = nullptr);
  ~RotatingFileWriter() override;
  RotatingFileWriter(const RotatingFileWriter&) = delete;
  RotatingFileWriter& operator=(const RotatingFileWriter&) = delete;

  // Fails, writing nothing, when `bytes` alone is larger than the limit.
  base::Result<std::size_t> Write(std::string_view bytes) override;
  // Closes the file and waits for the worker to finish what it was given.
  // A later write opens the file again.
  base::Result<void> Close() override;

  [[nodiscard]] const RotationSettings& Settings() const { return settings_; }

 private:
  // Both leave file_ null when the file cannot be opened.
  void OpenLocked(std::size_t incoming);
  void RotateLocked();
  void ReopenLocked();
  void ReopenIfDeletedLocked();
  void RequestCleanupLocked();
  void RunWorker();
  void Cleanup();
  [[nodiscard]] base::TimePoint Now() const;

  const RotationSettings settings_;
  const base::TimeSource* const clock_;

  std::mutex mu_;  // guards the file and everything below it
  platform::UniqueFile file_;
  std::int64_t size_ = 0;
  base::TimePoint nextExistsCheck_{};
  base::TimePoint nextRotation_{};  // after a failed rename, the earliest retry
  // The worker runs only while there is clean-up to do, so that no idle
  // thread outlives its purpose (loggers live until the process ends). Any
  // number of requests made during one pass fold into one more pass.
  bool cleanupPending_ = false;
  bool workerRunning_ = false;
  std::thread worker_;
};

}  // namespace brivel::logger
