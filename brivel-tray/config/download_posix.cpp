// The native build's downloader: plain HTTP over a BSD socket, framed by
// common/protocol. The tray ships the WinHTTP one; this one lets the
// loading code and the download rules (status, size cap, time-outs, file
// placement) run in the native tests with the sanitizers.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "brivel-tray/config/download.h"
#include "common/base/format.h"
#include "common/protocol/http.h"
#include "common/sys/posix_support.h"
#include "common/protocol/url.h"

namespace brivel::tray {

namespace {

namespace fs = std::filesystem;
using base::Error;
using base::Fail;
using base::Format;
using base::Result;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUserAgent = "BrivelTray";
constexpr std::size_t kCopyBufferBytes = 64 * 1024;

Error ErrnoError(std::string_view what, int code = errno) {
  return Error(Format("%s: %s", what, std::strerror(code)));
}


// Waits until `fd` is ready for `events`; "i/o timeout" once the deadline
// has passed.
Result<void> WaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Fail(protocol::Timeout());
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return Fail(ErrnoError("poll"));
  }
}

// A connected, non-blocking socket whose every read and write ends by the
// one deadline of the whole transfer.
class SocketStream final : public protocol::Reader, public protocol::Writer {
 public:
  SocketStream(sys::UniqueFd fd, Clock::time_point deadline) : fd_(std::move(fd)), deadline_(deadline) {}

  Result<std::size_t> Read(std::span<char> buffer) override {
    if (buffer.empty()) return 0;
    for (;;) {
      if (auto ready = WaitReady(fd_.get(), POLLIN, deadline_); !ready) return Fail(ready.error());
      const ssize_t n = recv(fd_.get(), buffer.data(), buffer.size(), 0);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) return Fail(protocol::EndOfStream());
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return Fail(ErrnoError("read"));
    }
  }

  Result<void> Write(std::string_view data) override {
    while (!data.empty()) {
      if (auto ready = WaitReady(fd_.get(), POLLOUT, deadline_); !ready) return Fail(ready.error());
      const ssize_t n = send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
      } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        return Fail(ErrnoError("write"));
      }
    }
    return {};
  }

 private:
  sys::UniqueFd fd_;
  Clock::time_point deadline_;
};

// The first address of host:port that accepts a connection by the deadline.
// The name lookup itself cannot be bounded; the names this serves are the
// ones the tray's configuration gives, resolved by the local resolver.
Result<sys::UniqueFd> Dial(const std::string& host, const std::string& port, Clock::time_point deadline) {
  const std::string where = Format("dial tcp %s:%s", host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return Fail(Format("%s: lookup %s: %s", where, host, gai_strerror(rc)));
  }
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
  Error last("no address");
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    sys::UniqueFd fd(socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd) {
      last = ErrnoError("socket");
      continue;
    }
    if (connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = ErrnoError("connect");
        continue;
      }
      if (auto ready = WaitReady(fd.get(), POLLOUT, deadline); !ready) return Fail(where, ready.error());
      int error = 0;
      socklen_t size = sizeof(error);
      if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      if (error != 0) {
        last = ErrnoError("connect", error);
        continue;
      }
    }
    return fd;
  }
  return Fail(where, last);
}

// The body on its way to the target: a file of its own beside it, so that
// the rename at the end is atomic (same file system) and a failed download
// never touches the target. Removed unless committed.
class PartFile {
 public:
  static Result<PartFile> Create(const fs::path& target) {
    std::random_device random;
    const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
    const fs::path path =
        target.parent_path() / Format(".%s.%s.part", target.filename().string(), std::to_string(tag));
    sys::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return Fail(ErrnoError(Format("create %s", path.string())));
    return PartFile(path, std::move(fd));
  }

  PartFile(PartFile&& other) noexcept : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}
  PartFile& operator=(PartFile&&) = delete;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }

  Result<void> Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(ErrnoError(Format("write %s", path_.string())));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // On the disk first, then in place of the target.
  Result<void> Commit(const fs::path& target) {
    if (fsync(fd_.get()) != 0 || !fd_.Close()) return Fail(ErrnoError(Format("write %s", path_.string())));
    if (rename(path_.c_str(), target.c_str()) != 0) {
      return Fail(ErrnoError(Format("rename %s to %s", path_.string(), target.string())));
    }
    path_.clear();
    return {};
  }

 private:
  PartFile(fs::path path, sys::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  fs::path path_;  // empty once renamed (or moved from)
  sys::UniqueFd fd_;
};

Error TooLarge(std::uint64_t maxBytes) { return Error(Format("body larger than %d bytes", maxBytes)); }

}  // namespace

Result<void> DownloadFile(std::string_view url, const fs::path& target, const DownloadOptions& options) {
  const auto start = Clock::now();
  const auto deadline = start + options.transferTimeout;
  auto parsed = protocol::ParseUrl(url);
  if (!parsed) return Fail(parsed.error());
  // Errors of the exchange name the request, the way the logs of the
  // platform's other programs show failed fetches.
  const std::string request = Format("Get \"%s\"", url);
  if (parsed->scheme == "https") return Fail(request, Error("https is not supported in this build"));
  if (parsed->scheme != "http") return Fail(request, Error(Format("unsupported protocol scheme \"%s\"", parsed->scheme)));
  if (parsed->host.empty()) return Fail(request, Error("no host in the address"));

  const std::string port = parsed->Port().empty() ? "80" : parsed->Port();
  auto fd = Dial(parsed->Hostname(), port, std::min(deadline, start + options.connectTimeout));
  if (!fd) return Fail(request, fd.error());
  SocketStream socket(std::move(*fd), deadline);

  const protocol::Headers headers = {{"Connection", {"close"}}, {"User-Agent", {std::string(kUserAgent)}}};
  auto head = protocol::SerializeRequestHead("GET", parsed->RequestUri(), {{"Host", parsed->host}}, headers, {});
  if (!head) return Fail(request, head.error());
  if (auto sent = socket.Write(*head); !sent) return Fail(request, Error::Wrap("send the request", sent.error()));

  auto in = std::make_shared<protocol::BufferedReader>(socket);
  auto response = protocol::ReadResponseHead(*in);
  if (!response) return Fail(request, Error::Wrap("read the response", response.error()));
  if (response->status != 200) return Fail(Format("unexpected status code %v", response->status));
  if (response->framing.kind == protocol::BodyFraming::Kind::kLength && response->framing.length > options.maxBytes) {
    return Fail(request, TooLarge(options.maxBytes));
  }

  auto part = PartFile::Create(target);
  if (!part) return Fail(part.error());
  auto body = protocol::NewBodyReader(in, response->framing);
  std::array<char, kCopyBufferBytes> buffer;
  std::uint64_t total = 0;
  for (;;) {
    auto n = body->Read(buffer);
    if (!n) {
      if (protocol::IsEndOfStream(n.error())) break;
      return Fail(request, Error::Wrap("read the body", n.error()));
    }
    total += *n;
    if (total > options.maxBytes) return Fail(request, TooLarge(options.maxBytes));
    if (auto written = part->Write(std::string_view(buffer.data(), *n)); !written) return Fail(written.error());
  }
  return part->Commit(target);
}

}  // namespace brivel::tray
