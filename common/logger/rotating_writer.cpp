#include "common/logger/rotating_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/base/format.h"
#include "common/logger/process.h"
#include "common/sys/file_tree.h"
#include "common/sys/thread_name.h"

namespace brivel::logger {
namespace {

constexpr std::string_view kCompressedSuffix = ".gz";
// "2006-01-02T15-04-05.000": dashes instead of colons, which Windows file
// names cannot hold.
constexpr std::size_t kStampChars = 23;
// How often the writer looks whether its file was deleted under it (POSIX
// lets that happen to an open file, and lines would go nowhere). Not on every
// write: the check is a system call.
constexpr auto kExistsCheckInterval = std::chrono::seconds(1);
// How long a log file that could not be renamed is written past its limit
// before the rename is tried again.
constexpr auto kRotationRetryInterval = std::chrono::seconds(1);
constexpr std::size_t kCompressChunkBytes = 64 * 1024;
constexpr int kGzipUnknownOs = 255;
constexpr char kWorkerName[] = "log-cleanup";
constexpr auto kDay = std::chrono::hours(24);
// Ages beyond this mean "keep forever"; the cut-off instant of a larger age
// would not fit the clock's range.
constexpr int kMaxAgeDaysLimit = 100 * 366;
// Backup names outside the years the clock can represent are not ours.
constexpr int kFirstStampYear = 1678;
constexpr int kLastStampYear = 2261;

std::string Stamp(base::TimePoint t) {
  std::string out;
  out.reserve(kStampChars);
  base::AppendStamp(out, base::ToUtc(t), {'-', 'T', '-', 3});
  return out;
}

// Reads `width` digits at `pos`, or -1.
int ReadDigits(std::string_view text, std::size_t pos, std::size_t width) {
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<base::TimePoint> ParseStamp(std::string_view s) {
  if (s.size() != kStampChars || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != '-' || s[16] != '-' ||
      s[19] != '.') {
    return std::nullopt;
  }
  const int year = ReadDigits(s, 0, 4);
  const int month = ReadDigits(s, 5, 2);
  const int day = ReadDigits(s, 8, 2);
  const int hour = ReadDigits(s, 11, 2);
  const int minute = ReadDigits(s, 14, 2);
  const int second = ReadDigits(s, 17, 2);
  const int millis = ReadDigits(s, 20, 3);
  if (year < kFirstStampYear || year > kLastStampYear || month < 1 || month > 12 || day < 1 ||
      day > base::DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59 || millis < 0) {
    return std::nullopt;
  }
  using std::chrono::duration_cast;
  const auto since = std::chrono::days(base::DaysFromCivil(year, month, day)) + std::chrono::hours(hour) +
                     std::chrono::minutes(minute) + std::chrono::seconds(second) +
                     std::chrono::milliseconds(millis);
  return base::TimePoint(duration_cast<base::TimePoint::duration>(since));
}

// Streams `source` through gzip into a new file `target` made with
// `protection`. On failure `target` is removed and `source` left alone.
base::Result<void> CompressFile(const std::filesystem::path& source, const std::filesystem::path& target,
                                sys::FileProtection protection) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return base::Fail(base::Format("failed to open log file backup %s", PathToUtf8(source)));
  // Whatever an earlier, interrupted pass left under the name goes first.
  (void)sys::RemoveTree(target);
  auto created = sys::CreateNewFile(target, protection);
  if (!created) return base::Fail(base::Format("failed to create compressed log file %s", PathToUtf8(target)));
  base::UniqueFile out = std::move(*created);

  z_stream z{};
  // 15 window bits plus 16 selects the gzip wrapper rather than zlib's own.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return base::Fail("failed to start gzip compression");
  }
  // No name, no time and an "unknown" system byte, as base's gzip writes:
  // the same bytes from both builds.
  gz_header header{};
  header.os = kGzipUnknownOs;
  deflateSetHeader(&z, &header);
  std::vector<char> input(kCompressChunkBytes);
  std::vector<char> output(kCompressChunkBytes);
  bool ok = true;
  int flush = Z_NO_FLUSH;
  while (ok && flush != Z_FINISH) {
    in.read(input.data(), static_cast<std::streamsize>(input.size()));
    const std::streamsize got = in.gcount();
    if (in.bad()) {
      ok = false;
      break;
    }
    flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(got);
    do {
      z.next_out = reinterpret_cast<Bytef*>(output.data());
      z.avail_out = static_cast<uInt>(output.size());
      if (deflate(&z, flush) == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      const std::size_t produced = output.size() - z.avail_out;
      if (std::fwrite(output.data(), 1, produced, out.get()) != produced) ok = false;
    } while (ok && z.avail_out == 0);
  }
  deflateEnd(&z);
  if (!out.Close() || !ok) {
    (void)sys::RemoveEntry(target, sys::EntryKind::kFile);
    return base::Fail(base::Format("failed to compress log file backup %s", PathToUtf8(source)));
  }
  return {};
}

// Whether anything, a link included, has the name.
bool Present(const std::filesystem::path& path) {
  auto kind = sys::KindOf(path);
  return !kind || *kind != sys::EntryKind::kMissing;
}

// Whether a step planned for `next` (at most `interval` after it was
// planned) is due; a clock set back must not postpone it for as long.
bool Due(base::TimePoint now, base::TimePoint next, base::TimePoint::duration interval) {
  return now >= next || now + interval < next;
}

}  // namespace

std::filesystem::path BackupName(const std::filesystem::path& file, base::TimePoint rotatedAt) {
  std::string name = PathToUtf8(file.stem());
  name += '-';
  name += Stamp(rotatedAt);
  name += PathToUtf8(file.extension());
  return file.parent_path() / PathFromUtf8(name);
}

std::optional<base::TimePoint> BackupTime(const std::filesystem::path& file, std::string_view name) {
  const std::string prefix = PathToUtf8(file.stem()) + "-";
  const std::string extension = PathToUtf8(file.extension());
  if (name.ends_with(kCompressedSuffix)) name.remove_suffix(kCompressedSuffix.size());
  if (!name.starts_with(prefix) || !name.ends_with(extension)) return std::nullopt;
  if (name.size() < prefix.size() + extension.size()) return std::nullopt;
  name.remove_prefix(prefix.size());
  name.remove_suffix(extension.size());
  return ParseStamp(name);
}

RotatingFileWriter::RotatingFileWriter(RotationSettings settings, const base::TimeSource* clock)
    : settings_(std::move(settings)), clock_(clock) {}

RotatingFileWriter::~RotatingFileWriter() { (void)Close(); }

base::TimePoint RotatingFileWriter::Now() const {
  return clock_ ? clock_->Now() : std::chrono::system_clock::now();
}

base::Result<std::size_t> RotatingFileWriter::Write(std::string_view bytes) {
  const auto length = static_cast<std::int64_t>(bytes.size());
  std::lock_guard lock(mu_);
  if (length > settings_.maxSizeBytes) {
    return base::Fail(base::Format("write length %d exceeds maximum file size %d", length, settings_.maxSizeBytes));
  }
  if (file_) ReopenIfDeletedLocked();
  if (!file_) {
    OpenLocked(bytes.size());
  } else if (size_ + length > settings_.maxSizeBytes) {
    RotateLocked();
  }
  if (!file_) return base::Fail(base::Format("failed to open log file %s", PathToUtf8(settings_.file)));
  const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file_.get());
  size_ += static_cast<std::int64_t>(written);
  if (written != bytes.size()) {
    std::clearerr(file_.get());
    return base::Fail(base::Format("write to log file %s failed", PathToUtf8(settings_.file)));
  }
  return written;
}

void RotatingFileWriter::OpenLocked(std::size_t incoming) {
  std::error_code ec;
  const auto folder = settings_.file.parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  nextExistsCheck_ = Now() + kExistsCheckInterval;

  // Only a file of ours counts: a link put at the name is replaced by the
  // opening below, never measured, renamed or appended to.
  ec.clear();
  auto kind = sys::KindOf(settings_.file);
  if (!kind || *kind != sys::EntryKind::kFile) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  const auto existing = ec ? 0 : std::filesystem::file_size(settings_.file, ec);
  if (!ec && static_cast<std::int64_t>(existing + incoming) > settings_.maxSizeBytes) {
    RotateLocked();
  } else {
    file_ = platform::OpenForAppend(settings_.file, settings_.protection);
    size_ = ec ? 0 : static_cast<std::int64_t>(existing);
  }
  // Backups left by an earlier run are tidied once the file is ours; a
  // folder we cannot write gets no worker on every line.
  if (file_) RequestCleanupLocked();
}

void RotatingFileWriter::RotateLocked() {
  const base::TimePoint now = Now();
  if (!Due(now, nextRotation_, kRotationRetryInterval)) {
    if (!file_) ReopenLocked();
    return;
  }
  file_.reset();
  bool renamed = true;
  std::error_code ec;
  if (Present(settings_.file)) {
    // Two rotations within one millisecond would give the same name and the
    // second rename would replace the first backup: step to the next free
    // millisecond instead.
    base::TimePoint at = now;
    std::filesystem::path backup = BackupName(settings_.file, at);
    for (;;) {
      std::filesystem::path compressed = backup;
      compressed += kCompressedSuffix;
      if (!Present(backup) && !Present(compressed)) break;
      at += std::chrono::milliseconds(1);
      backup = BackupName(settings_.file, at);
    }
    std::filesystem::rename(settings_.file, backup, ec);
    renamed = !ec;
  }
  // When the file cannot be renamed (on Windows, another program holding it
  // open without sharing deletion), lines keep going to it, past the limit,
  // rather than being lost; the rename is tried again a little later, not
  // on every line.
  if (renamed) {
    RequestCleanupLocked();
  } else {
    nextRotation_ = now + kRotationRetryInterval;
  }
  ReopenLocked();
}

void RotatingFileWriter::ReopenLocked() {
  file_ = platform::OpenForAppend(settings_.file, settings_.protection);
  std::error_code ec;
  size_ = static_cast<std::int64_t>(std::filesystem::file_size(settings_.file, ec));
  if (ec) size_ = 0;
}

void RotatingFileWriter::ReopenIfDeletedLocked() {
  const base::TimePoint now = Now();
  if (!Due(now, nextExistsCheck_, kExistsCheckInterval)) return;
  nextExistsCheck_ = now + kExistsCheckInterval;
  std::error_code ec;
  if (!std::filesystem::exists(settings_.file, ec) && !ec) file_.reset();
}

void RotatingFileWriter::RequestCleanupLocked() {
  cleanupPending_ = true;
  if (workerRunning_) return;
  // A worker that finished earlier has left its loop already; joining it
  // here does not wait.
  if (worker_.joinable()) worker_.join();
  try {
    worker_ = std::thread([this] { RunWorker(); });
    workerRunning_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: the backups wait for the next rotation.
  }
}

void RotatingFileWriter::RunWorker() {
  sys::NameThisThread(kWorkerName);
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (!cleanupPending_) {
        workerRunning_ = false;
        return;
      }
      cleanupPending_ = false;
    }
    Cleanup();
  }
}

void RotatingFileWriter::Cleanup() {
  struct Backup {
    std::filesystem::path path;
    std::string name;
    base::TimePoint at;
  };
  // Two writers on one file (a logger's old and new writer around a
  // reload) must not compress the same backup at once.
  static std::mutex* const folderMu = new std::mutex;
  std::lock_guard lock(*folderMu);

  std::vector<Backup> backups;
  const auto folder = settings_.file.parent_path().empty() ? std::filesystem::path(".") : settings_.file.parent_path();
  // Links are not ours: one named like a backup is never read through, nor
  // deleted.
  auto entries = sys::ListFolder(folder);
  for (const sys::FolderEntry& entry : entries ? *entries : std::vector<sys::FolderEntry>{}) {
    if (entry.kind != sys::EntryKind::kFile) continue;
    const std::string name = PathToUtf8(entry.name);
    if (auto at = BackupTime(settings_.file, name)) backups.push_back({folder / entry.name, name, *at});
  }
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) { return a.at > b.at; });

  const bool ageLimited = settings_.maxAgeDays > 0 && settings_.maxAgeDays <= kMaxAgeDaysLimit;
  const auto cutoff = ageLimited ? Now() - settings_.maxAgeDays * kDay : base::TimePoint{};
  std::set<std::string> kept;  // names without the ".gz": a backup and its compressed copy count once
  std::vector<const Backup*> toCompress;
  for (const Backup& backup : backups) {
    std::string key = backup.name;
    const bool compressed = key.ends_with(kCompressedSuffix);
    if (compressed) key.resize(key.size() - kCompressedSuffix.size());
    const bool tooMany = settings_.maxBackups > 0 && !kept.contains(key) &&
                         kept.size() >= static_cast<std::size_t>(settings_.maxBackups);
    const bool tooOld = ageLimited && backup.at < cutoff;
    if (tooMany || tooOld) {
      (void)sys::RemoveEntry(backup.path, sys::EntryKind::kFile);
      continue;
    }
    kept.insert(key);
    if (!compressed) toCompress.push_back(&backup);
  }
  for (const Backup* backup : toCompress) {
    std::filesystem::path target = backup->path;
    target += kCompressedSuffix;
    if (CompressFile(backup->path, target, settings_.protection)) {
      (void)sys::RemoveEntry(backup->path, sys::EntryKind::kFile);
    }
  }
}

base::Result<void> RotatingFileWriter::Close() {
  std::thread worker;
  {
    std::lock_guard lock(mu_);
    file_.reset();
    worker = std::move(worker_);
  }
  // The worker finishes the clean-up it was asked for before it stops.
  if (worker.joinable()) worker.join();
  return {};
}

}  // namespace brivel::logger
