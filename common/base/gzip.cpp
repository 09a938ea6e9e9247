#include "common/base/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace brivel::base {
namespace {

constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper
constexpr int kRawWindowBits = -15;       // 32 KiB window, no wrapper
constexpr int kMemLevel = 8;              // zlib's default
constexpr int kOsUnknown = 255;
constexpr size_t kTrailerBytes = 8;       // CRC-32 and size, little-endian
// zlib counts in uInt (32 bits); larger buffers are fed in pieces.
constexpr size_t kMaxZlibChunk = std::numeric_limits<uInt>::max();
// Deflate cannot expand data by more than about this factor, so an output
// size that the input claims beyond it is a lie and reserves no memory.
constexpr size_t kMaxDeflateRatio = 1032;
constexpr size_t kMinOutputBuffer = 4096;

// Owners of a zlib stream. The stream member is declared first so that it is
// zeroed before the init call in the constructor reads it.
class DeflateStream {
 public:
  explicit DeflateStream(int level)
      : status_(deflateInit2(&zs_, level, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY)) {}
  ~DeflateStream() {
    if (status_ == Z_OK) deflateEnd(&zs_);
  }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  int status() const { return status_; }
  z_stream& zs() { return zs_; }

 private:
  z_stream zs_{};
  int status_;
};

class InflateStream {
 public:
  explicit InflateStream(int windowBits) : status_(inflateInit2(&zs_, windowBits)) {}
  ~InflateStream() {
    if (status_ == Z_OK) inflateEnd(&zs_);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  int status() const { return status_; }
  z_stream& zs() { return zs_; }

 private:
  z_stream zs_{};
  int status_;
};

Bytef* InPtr(std::string_view data, size_t pos) {
  // zlib's next_in is not const-qualified but is only read from.
  return reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
}

std::string ZlibMessage(const z_stream& zs, int ret) { return zs.msg ? zs.msg : zError(ret); }

struct InflateOptions {
  int windowBits;
  const char* what;       // "gzip" or "deflate", to start error texts
  size_t limit;           // more output than this is an error
  size_t sizeHint;        // first guess at the output size
  bool multipleMembers;   // continue after the end of a stream
};

Result<std::string> Inflate(std::string_view data, const InflateOptions& opt) {
  const std::string what = opt.what;
  InflateStream stream(opt.windowBits);
  if (stream.status() != Z_OK) return Fail(what + ": cannot start decompression: " + zError(stream.status()));
  z_stream& zs = stream.zs();

  // The buffer never grows past limit + 1 bytes: one byte more than allowed
  // is enough to know the limit is exceeded.
  const size_t cap = opt.limit == std::numeric_limits<size_t>::max() ? opt.limit : opt.limit + 1;
  std::string out;
  out.resize(std::min(cap, std::max(opt.sizeHint, kMinOutputBuffer)));
  size_t written = 0;
  size_t inPos = 0;
  for (;;) {
    if (zs.avail_in == 0 && inPos < data.size()) {
      const size_t take = std::min(data.size() - inPos, kMaxZlibChunk);
      zs.next_in = InPtr(data, inPos);
      zs.avail_in = static_cast<uInt>(take);
      inPos += take;
    }
    if (written == out.size()) {
      if (out.size() >= cap) return Fail(what + ": output exceeds " + std::to_string(opt.limit) + " bytes");
      out.resize(out.size() > cap / 2 ? cap : out.size() * 2);
    }
    const size_t room = std::min(out.size() - written, kMaxZlibChunk);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + written);
    zs.avail_out = static_cast<uInt>(room);
    const int ret = inflate(&zs, Z_NO_FLUSH);
    written += room - zs.avail_out;
    const size_t consumed = inPos - zs.avail_in;
    if (written > opt.limit) return Fail(what + ": output exceeds " + std::to_string(opt.limit) + " bytes");

    if (ret == Z_STREAM_END) {
      if (!opt.multipleMembers || consumed == data.size()) break;
      // Another member follows; its header is checked like the first one's.
      inflateReset(&zs);
      continue;
    }
    if (ret == Z_OK) continue;
    // With output room available, a buffer error means the input ran out
    // before the stream ended.
    if (ret == Z_BUF_ERROR && consumed == data.size()) return Fail(what + ": truncated input");
    if (ret == Z_MEM_ERROR) return Fail(what + ": out of memory");
    return Fail(what + ": corrupt input at byte " + std::to_string(consumed) + ": " + ZlibMessage(zs, ret));
  }
  out.resize(written);
  return out;
}

// What the output is likely to be, from a size the input claims: trusted up
// to what deflate could have produced from input of this length. The +1 lets
// zlib reach the end of the stream without asking for more room.
size_t OutputHint(std::string_view data, std::uint64_t claimed) {
  constexpr std::uint64_t kMax = std::numeric_limits<size_t>::max() - 1;
  const std::uint64_t plausible = data.size() < kMax / kMaxDeflateRatio
                                       ? static_cast<std::uint64_t>(data.size()) * kMaxDeflateRatio
                                       : kMax;
  return static_cast<size_t>(std::min({claimed, plausible, kMax})) + 1;
}

}  // namespace

Result<std::string> GzipCompress(std::string_view data, int level) {
  if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION) {
    return Fail("gzip: compression level " + std::to_string(level) + " out of range");
  }
  DeflateStream stream(level);
  if (stream.status() != Z_OK) return Fail(std::string("gzip: cannot start compression: ") + zError(stream.status()));
  z_stream& zs = stream.zs();
  // Must outlive the first deflate call, which writes it.
  gz_header header{};
  header.os = kOsUnknown;
  deflateSetHeader(&zs, &header);

  std::string out;
  out.resize(data.size() <= std::numeric_limits<uLong>::max()
                 ? deflateBound(&zs, static_cast<uLong>(data.size()))
                 : data.size() / 2);
  size_t written = 0;
  size_t inPos = 0;
  int flush = Z_NO_FLUSH;
  do {
    const size_t take = std::min(data.size() - inPos, kMaxZlibChunk);
    zs.next_in = InPtr(data, inPos);
    zs.avail_in = static_cast<uInt>(take);
    inPos += take;
    flush = inPos == data.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      if (written == out.size()) out.resize(std::max(out.size() * 2, kMinOutputBuffer));
      const size_t room = std::min(out.size() - written, kMaxZlibChunk);
      zs.next_out = reinterpret_cast<Bytef*>(out.data() + written);
      zs.avail_out = static_cast<uInt>(room);
      const int ret = deflate(&zs, flush);
      if (ret == Z_STREAM_ERROR) return Fail(std::string("gzip: compression failed: ") + ZlibMessage(zs, ret));
      written += room - zs.avail_out;
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  out.resize(written);
  return out;
}

Result<std::string> GzipDecompress(std::string_view data, size_t maxOutput) {
  // The trailer's size field is exact for a single member (modulo 4 GiB), so
  // the usual case needs one allocation.
  size_t hint = 0;
  if (data.size() >= kTrailerBytes) {
    const auto* end = reinterpret_cast<const unsigned char*>(data.data() + data.size());
    const std::uint32_t size = std::uint32_t{end[-4]} | std::uint32_t{end[-3]} << 8 | std::uint32_t{end[-2]} << 16 |
                               std::uint32_t{end[-1]} << 24;
    hint = OutputHint(data, size);
  }
  return Inflate(data, {kGzipWindowBits, "gzip", maxOutput, hint, true});
}

Result<std::string> InflateRaw(std::string_view data, size_t expectedSize) {
  auto out = Inflate(data, {kRawWindowBits, "deflate", expectedSize, OutputHint(data, expectedSize), false});
  if (out && out->size() != expectedSize) {
    return Fail("deflate: output is " + std::to_string(out->size()) + " bytes, expected " +
                std::to_string(expectedSize));
  }
  return out;
}

}  // namespace brivel::base
