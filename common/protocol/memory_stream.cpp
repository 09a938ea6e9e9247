/*
 * Implements two in-memory Streams for tests. MemoryStream serves a fixed input through a moving
 * offset and appends every write to a string, with an optional cap on read size and failures
 * injected at chosen byte offsets. MakePipePair builds two PipeEnd objects that share one
 * PipeShared: each end writes into its own lane and reads from the other's. Every pipe call takes
 * the shared mutex, changes the lanes or deadlines, and wakes all waiters on one condition
 * variable, and the waiters check their conditions again in a loop.
 */
#include "common/protocol/memory_stream.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace brivel::protocol {

namespace {

// Returned by every MemoryStream call after Close, and by a pipe end's own Read and Write once
// that end has been closed.
Error ClosedStream() { return Error("use of closed stream"); }

}  // namespace

// Example: input "abcdef" with SetMaxReadBytes(3) and FailReadsAt(4). The first call returns 3
// bytes. The second is cut to 1 byte by the failure point. The third fails with the injected
// error.
Result<std::size_t> MemoryStream::Read(std::span<char> buffer) {
  if (closed_) return base::Fail(ClosedStream());
  // An empty buffer returns 0 even at the end of the input, but a closed stream still fails first.
  if (buffer.empty()) return 0;
  std::size_t end = input_.size();
  if (read_failure_) end = std::min(end, read_failure_->first);
  if (offset_ >= end) {
    // A failure offset past the input's size is never reached, so the end of the input then
    // reports EndOfStream().
    if (read_failure_ && offset_ >= read_failure_->first) return base::Fail(read_failure_->second);
    return base::Fail(EndOfStream());
  }
  const std::size_t n = std::min({buffer.size(), end - offset_, max_read_});
  std::memcpy(buffer.data(), input_.data() + offset_, n);
  offset_ += n;
  return n;
}

Result<void> MemoryStream::Write(std::string_view data) {
  if (closed_) return base::Fail(ClosedStream());
  // Example: FailWritesAt(10) with 6 bytes already written and an 8-byte write stores 4 more bytes
  // and fails. After that, every nonempty write finds no room and fails the same way.
  if (write_failure_ && written_.size() + data.size() > write_failure_->first) {
    const std::size_t room = write_failure_->first > written_.size() ? write_failure_->first - written_.size() : 0;
    written_.append(data.substr(0, room));
    return base::Fail(write_failure_->second);
  }
  written_.append(data);
  return {};
}

Result<void> MemoryStream::Close() {
  // Only marks the stream; Written() and Consumed() stay readable for the test.
  closed_ = true;
  return {};
}

namespace {

// One direction of a pipe pair.
struct Lane {
  // Bytes one end has written and the other has not yet read; Write keeps this no larger than the
  // capacity.
  std::string buffer;
  // Set when the writing end closes. Its own Read and Write then fail, and the reader sees
  // EndOfStream() once the buffer drains.
  bool writer_closed = false;
  // Set when the reading end closes, which makes the writer's Write fail with EndOfStream()
  // instead of waiting.
  bool reader_closed = false;
};

// Owned jointly by both ends, so it lives until the last end is destroyed.
struct PipeShared {
  explicit PipeShared(std::size_t cap) : capacity(cap) {}
  const std::size_t capacity;
  // Guards both lanes and every end's deadlines.
  std::mutex mu;
  // Signalled on every change of the lanes, closes and deadlines; waiters
  // check their own condition again.
  std::condition_variable changed;
  Lane lanes[2];  // lanes[i] carries what end i writes
  // Indexed by end; a Deadline that tests false lets calls wait without limit.
  Deadline read_deadline[2];
  Deadline write_deadline[2];
};

class PipeEnd final : public Stream {
 public:
  PipeEnd(std::shared_ptr<PipeShared> shared, int side) : s_(std::move(shared)), side_(side) {}
  // Closing here lets the peer see EndOfStream() when an end is simply dropped.
  ~PipeEnd() override { (void)Close(); }
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;

  Result<std::size_t> Read(std::span<char> buffer) override {
    std::unique_lock lock(s_->mu);
    Lane& in = s_->lanes[1 - side_];
    for (;;) {
      // An end's own Close marks its outgoing lane writer_closed, so this flag tells whether this
      // end is closed.
      if (s_->lanes[side_].writer_closed) return base::Fail(ClosedStream());
      if (buffer.empty()) return 0;
      if (Expired(s_->read_deadline[side_])) return base::Fail(Timeout());
      if (!in.buffer.empty()) {
        const std::size_t n = std::min(buffer.size(), in.buffer.size());
        std::memcpy(buffer.data(), in.buffer.data(), n);
        in.buffer.erase(0, n);
        // Wakes a writer that was waiting for room in this lane.
        s_->changed.notify_all();
        return n;
      }
      // Reached only once the lane is empty, so bytes written before the peer closed are still
      // delivered.
      if (in.writer_closed) return base::Fail(EndOfStream());
      Wait(lock, s_->read_deadline[side_]);
    }
  }

  // Appends as much as fits, wakes the reader, and loops until all of data is in the lane. With
  // capacity 1024, a 3000-byte write fills, waits and refills three times. A timeout or close
  // partway returns an error, while bytes already appended stay in the lane.
  Result<void> Write(std::string_view data) override {
    std::unique_lock lock(s_->mu);
    Lane& out = s_->lanes[side_];
    for (;;) {
      if (out.writer_closed) return base::Fail(ClosedStream());
      if (out.reader_closed) return base::Fail(EndOfStream());
      if (data.empty()) return {};
      if (Expired(s_->write_deadline[side_])) return base::Fail(Timeout());
      if (out.buffer.size() < s_->capacity) {
        const std::size_t n = std::min(data.size(), s_->capacity - out.buffer.size());
        out.buffer.append(data.substr(0, n));
        data.remove_prefix(n);
        s_->changed.notify_all();
        continue;
      }
      Wait(lock, s_->write_deadline[side_]);
    }
  }

  // Clears what the peer wrote towards this end, since nobody will read it, and wakes both sides
  // so blocked calls see the close. Calling it again, as the destructor does, only sets the same
  // flags.
  Result<void> Close() override {
    std::lock_guard lock(s_->mu);
    s_->lanes[side_].writer_closed = true;
    s_->lanes[1 - side_].reader_closed = true;
    s_->lanes[1 - side_].buffer.clear();
    s_->changed.notify_all();
    return {};
  }

  Result<void> SetReadDeadline(Deadline deadline) override {
    std::lock_guard lock(s_->mu);
    s_->read_deadline[side_] = deadline;
    // Wakes a call that is already waiting so it checks again against the new deadline.
    s_->changed.notify_all();
    return {};
  }

  Result<void> SetWriteDeadline(Deadline deadline) override {
    std::lock_guard lock(s_->mu);
    s_->write_deadline[side_] = deadline;
    s_->changed.notify_all();
    return {};
  }

 private:
  // Like the real transports, a passed deadline fails the call even when
  // data is waiting.
  static bool Expired(const Deadline& deadline) {
    return deadline && std::chrono::steady_clock::now() >= *deadline;
  }

  // Waits for a change or the deadline; the caller checks everything again,
  // since another thread may have moved the deadline meanwhile.
  void Wait(std::unique_lock<std::mutex>& lock, const Deadline& deadline) {
    if (deadline) {
      // Returning at the deadline makes the loop's Expired check fail the call with Timeout().
      s_->changed.wait_until(lock, *deadline);
    } else {
      s_->changed.wait(lock);
    }
  }

  std::shared_ptr<PipeShared> s_;
  int side_;
};

}  // namespace

std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>> MakePipePair(std::size_t capacity) {
  // A capacity of 0 becomes 1 so that Write can always make progress once the reader drains the
  // lane.
  auto shared = std::make_shared<PipeShared>(capacity == 0 ? 1 : capacity);
  return {std::make_unique<PipeEnd>(shared, 0), std::make_unique<PipeEnd>(shared, 1)};
}

}  // namespace brivel::protocol
