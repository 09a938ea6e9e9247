/*
 * Implements the sinks returned by the factory functions: a flushing writer for a stdio stream, a
 * writer that discards everything, and a wrapper that forwards writes but never closes. Each of
 * the standard-stream and discard factories returns one shared instance that is built on first
 * use.
 */
#include "common/logger/writer.h"

#include <cstdio>

namespace brivel::logger {
namespace {

class StreamWriter final : public WriteCloser {
 public:
  explicit StreamWriter(std::FILE* stream) : stream_(stream) {}

  base::Result<std::size_t> Write(std::string_view bytes) override {
    // stdio locks the stream for the whole call, so concurrent lines stay
    // whole; the flush makes each line leave the process before we return.
    const std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), stream_);
    // Both checks matter: a short fwrite and a failed flush each mean the line did not fully leave
    // the process.
    if (std::fflush(stream_) != 0 || n != bytes.size()) {
      // Clears the stream's error indicator so that later writes start clean.
      std::clearerr(stream_);
      return base::Fail("write to standard stream failed");
    }
    return n;
  }
  base::Result<void> Close() override { return {}; }
  base::Result<void> Sync() override {
    if (std::fflush(stream_) != 0) {
      std::clearerr(stream_);
      return base::Fail("flush of standard stream failed");
    }
    return {};
  }

 private:
  std::FILE* stream_;
};

class Discard final : public WriteCloser {
 public:
  base::Result<std::size_t> Write(std::string_view bytes) override { return bytes.size(); }
  base::Result<void> Close() override { return {}; }
};

class NoClose final : public WriteCloser {
 public:
  explicit NoClose(std::shared_ptr<Writer> inner) : inner_(std::move(inner)) {}
  base::Result<std::size_t> Write(std::string_view bytes) override {
    // A wrapper around a null writer takes every byte and keeps none.
    if (!inner_) return bytes.size();
    return inner_->Write(bytes);
  }
  base::Result<void> Close() override { return {}; }
  base::Result<void> Sync() override {
    // Sync passes through only when the wrapped writer can sync; otherwise there is nothing held
    // back to push out.
    if (auto* closer = dynamic_cast<WriteCloser*>(inner_.get())) return closer->Sync();
    return {};
  }

 private:
  std::shared_ptr<Writer> inner_;
};

}  // namespace

std::shared_ptr<WriteCloser> StdoutWriter() {
  // Every call returns the same object, so all loggers share one stream writer per standard
  // stream.
  static const auto writer = std::make_shared<StreamWriter>(stdout);
  return writer;
}

std::shared_ptr<WriteCloser> StderrWriter() {
  static const auto writer = std::make_shared<StreamWriter>(stderr);
  return writer;
}

std::shared_ptr<WriteCloser> DiscardWriter() {
  static const auto writer = std::make_shared<Discard>();
  return writer;
}

std::shared_ptr<WriteCloser> NopCloser(std::shared_ptr<Writer> writer) {
  // Handing a logger back the writer it gave out must not stack wrappers.
  if (std::dynamic_pointer_cast<NoClose>(writer)) return std::static_pointer_cast<WriteCloser>(writer);
  return std::make_shared<NoClose>(std::move(writer));
}

}  // namespace brivel::logger
