#include "common/protocol/stream.h"

#include <algorithm>
#include <cstring>

#include "common/base/format.h"

namespace brivel::protocol {

namespace {

// The texts every transport and reader agree on; the named-pipe transports
// produce the same ones, so callers can tell these cases apart by text.
constexpr std::string_view kEndOfStreamText = "EOF";
constexpr std::string_view kTimeoutText = "i/o timeout";

// How much ReadAll asks for at a time.
constexpr std::size_t kReadAllStepBytes = 32 * 1024;

}  // namespace

Error EndOfStream() { return Error(std::string(kEndOfStreamText)); }

bool IsEndOfStream(const Error& error) { return error.Cause() == nullptr && error.Own() == kEndOfStreamText; }

Error Timeout() { return Error(std::string(kTimeoutText)); }

bool IsTimeout(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->Cause()) {
    if (e->Own() == kTimeoutText) return true;
  }
  return false;
}

Result<void> Stream::SetReadDeadline(Deadline) { return base::Fail("this stream does not support deadlines"); }

Result<void> Stream::SetWriteDeadline(Deadline) { return base::Fail("this stream does not support deadlines"); }

Result<void> Stream::SetDeadline(Deadline deadline) {
  if (auto r = SetReadDeadline(deadline); !r) return r;
  return SetWriteDeadline(deadline);
}

Result<std::size_t> BytesReader::Read(std::span<char> buffer) {
  if (buffer.empty()) return 0;
  if (offset_ >= data_.size()) return base::Fail(EndOfStream());
  const std::size_t n = std::min(buffer.size(), data_.size() - offset_);
  std::memcpy(buffer.data(), data_.data() + offset_, n);
  offset_ += n;
  return n;
}

Result<std::string> ReadAll(Reader& reader, std::size_t limit) {
  std::string out;
  for (;;) {
    // Ask for one byte beyond the limit, so that a reader holding exactly
    // `limit` bytes is told apart from one holding more.
    const std::size_t room = limit + 1 - out.size();
    const std::size_t step = std::min(kReadAllStepBytes, room);
    const std::size_t old = out.size();
    out.resize(old + step);
    auto n = reader.Read(std::span<char>(out.data() + old, step));
    if (!n) {
      out.resize(old);
      if (IsEndOfStream(n.error())) return out;
      return base::Fail(n.error());
    }
    if (*n == 0) {
      out.resize(old);
      return out;
    }
    out.resize(old + *n);
    if (out.size() > limit) return base::Fail(base::Format("more than %d bytes", limit));
  }
}

}  // namespace brivel::protocol
