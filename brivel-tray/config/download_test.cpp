#include "brivel-tray/config/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/base/test_support.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace brivel::tray {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// ---- a small HTTP server on 127.0.0.1, answering by path ----

#ifdef _WIN32
using SocketId = SOCKET;
constexpr SocketId kNoSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;
void CloseSocket(SocketId s) { closesocket(s); }
#else
using SocketId = int;
constexpr SocketId kNoSocket = -1;
constexpr int kSendFlags = MSG_NOSIGNAL;  // a client that hung up must not kill the test with SIGPIPE
void CloseSocket(SocketId s) { close(s); }
#endif

// Owns one socket handle and closes it when destroyed. A move leaves the source holding kNoSocket,
// so the handle is closed by one owner only.
class Socket {
 public:
  explicit Socket(SocketId id = kNoSocket) : id_(id) {}
  ~Socket() {
    if (id_ != kNoSocket) CloseSocket(id_);
  }
  Socket(Socket&& other) noexcept : id_(std::exchange(other.id_, kNoSocket)) {}
  Socket& operator=(Socket&&) = delete;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  [[nodiscard]] SocketId get() const { return id_; }

 private:
  SocketId id_;
};

// A listening socket on 127.0.0.1 with a port the system chose.
Socket Listen(int& port) {
  Socket s(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  EXPECT_EQ(bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  EXPECT_EQ(listen(s.get(), 8), 0);
  socklen_t size = sizeof(addr);
  // The port in addr was zero from value-initialisation, so the system picked one; getsockname
  // reads it back into the caller's int.
  EXPECT_EQ(getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &size), 0);
  port = ntohs(addr.sin_port);
  return s;
}

// Bytes no text file would hold, so that any translation shows.
const std::string kIcon = std::string("\x89PNG\r\n\x1a\n\0\xff icon", 15) + std::string(100000, 'i');
// The /large bodies are five times this size (5000 bytes), so with this cap they fail well before
// their end.
constexpr std::uint64_t kSmallCapBytes = 1000;
// Used as the transfer time-out for /silent; that failure has to come well inside the 10-second
// check below.
constexpr auto kShortTimeout = std::chrono::milliseconds(300);

class TestServer {
 public:
  TestServer() {
#ifdef _WIN32
    WSADATA data;
    // Winsock must be started before any socket call, including Listen just below; the destructor
    // balances it with WSACleanup.
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    listener_ = std::make_unique<Socket>(Listen(port_));
    thread_ = std::thread([this] { Serve(); });
  }
  ~TestServer() {
    // Setting stop_ first and then connecting once wakes the accept that blocks Serve; Serve sees
    // stop_ and returns, so join cannot hang.
    stop_ = true;
    Socket wake(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr = Address(port_);
    (void)connect(wake.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    thread_.join();
    // The held silent connections close only after the join, because until then only the server
    // thread touches held_.
    held_.clear();
    listener_.reset();
#ifdef _WIN32
    WSACleanup();
#endif
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  [[nodiscard]] std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // The request targets received so far.
  [[nodiscard]] std::vector<std::string> Targets() {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  static sockaddr_in Address(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
  }

  static void Send(const Socket& s, std::string_view data) {
    while (!data.empty()) {
      const auto n = send(s.get(), data.data(), static_cast<int>(data.size()), kSendFlags);
      if (n <= 0) return;  // the client gave up; what it got is what the test is about
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void Serve() {
    for (;;) {
      Socket client(accept(listener_->get(), nullptr, nullptr));
      // stop_ is checked after accept returns, so the destructor's wake-up connection is neither
      // answered nor recorded.
      if (stop_) return;
      if (client.get() == kNoSocket) continue;
      Answer(std::move(client));
    }
  }

  // Reads until the blank line that ends the head, records the request target, then answers by
  // path with the query cut off. An unknown path gets no answer, and the connection closes when
  // client goes out of scope.
  void Answer(Socket client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const auto n = recv(client.get(), buffer, sizeof(buffer), 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    // For "GET /icon.png?v=2 HTTP/1.1", start is 4, the next space is at 17, and the target is the
    // 13 characters "/icon.png?v=2".
    const std::size_t start = head.find(' ') + 1;
    const std::string target = head.substr(start, head.find(' ', start) - start);
    {
      std::lock_guard lock(mu_);
      targets_.push_back(target);
    }
    const std::string path = target.substr(0, target.find('?'));
    const std::string large(5 * kSmallCapBytes, 'L');
    if (path == "/icon.png") {
      Send(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kIcon.size()) + "\r\n\r\n" + kIcon);
    } else if (path == "/missing") {
      Send(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
    } else if (path == "/short") {
      // Promises 100 bytes but sends 10 and closes, so the body read fails and the error names the
      // request.
      Send(client, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
    } else if (path == "/large") {
      Send(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n" + large);
    } else if (path == "/large-unsized") {
      // No length: only counting what arrives can enforce the cap.
      Send(client, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + large);
    } else if (path == "/silent") {
      held_.push_back(std::move(client));  // open, unanswered, until the server ends
    }
  }

  int port_ = 0;
  std::unique_ptr<Socket> listener_;
  // Atomic because the destructor writes it on the test's thread while Serve reads it on the
  // server thread.
  std::atomic<bool> stop_ = false;
  std::vector<Socket> held_;  // only the server thread touches it until join
  std::mutex mu_;             // guards targets_
  std::vector<std::string> targets_;
  std::thread thread_;
};

// Members are built in declaration order, so dir_ exists before target_ is formed from it.
class Download : public ::testing::Test {
 protected:
  TestServer server_;
  base::testing::TempDir dir_;
  std::filesystem::path target_ = dir_ / "icon.png";
};

TEST_F(Download, SavesTheBodyAndReplacesAnOlderFile) {
  // On the second pass an older file is already there, which checks that the new body replaces it
  // and that no temporary file is left beside it.
  for (const bool existing : {false, true}) {
    if (existing) base::testing::WriteFile(target_, "older icon");
    auto done = DownloadFile(server_.Url("/icon.png?v=2#top"), target_);
    ASSERT_TRUE(done) << done.error().Text();
    EXPECT_EQ(base::testing::ReadFile(target_), kIcon);
    EXPECT_THAT(dir_.Names(), ElementsAre("icon.png"));
  }
  // The query goes to the server, the fragment stays with us.
  EXPECT_THAT(server_.Targets(), ElementsAre("/icon.png?v=2", "/icon.png?v=2"));
}

TEST_F(Download, FailuresLeaveNoFileAndDoNotTouchAnExistingOne) {
  int closed_port = 0;
  Listen(closed_port);  // bound and closed again: nobody listens there now
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port) + "/icon.png";

  struct Case {
    std::string url;
    DownloadOptions options;
    std::string error;  // a part of the error's text
  };
  // The two /large cases must give the same cap error whether or not the server sends a length.
  const Case cases[] = {
      {server_.Url("/missing"), {}, "unexpected status code 404"},
      {server_.Url("/short"), {}, "Get \"" + server_.Url("/short") + "\": "},
      {server_.Url("/large"), {.maxBytes = kSmallCapBytes}, "body larger than 1000 bytes"},
      {server_.Url("/large-unsized"), {.maxBytes = kSmallCapBytes}, "body larger than 1000 bytes"},
      {server_.Url("/silent"), {.transferTimeout = kShortTimeout}, "Get \"" + server_.Url("/silent") + "\": "},
      {refused, {}, "Get \"" + refused + "\": "},
      {"ftp://127.0.0.1/icon.png", {}, "unsupported protocol scheme \"ftp\""},
#ifndef _WIN32
      {"https://127.0.0.1:1/icon.png", {}, "https is not supported in this build"},
#endif
  };
  for (const Case& c : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(c.url + (existing ? " over an existing file" : ""));
      if (existing) base::testing::WriteFile(target_, "older icon");
      const auto start = std::chrono::steady_clock::now();
      auto done = DownloadFile(c.url, target_, c.options);
      ASSERT_FALSE(done);
      EXPECT_THAT(done.error().Text(), HasSubstr(c.error));
      // Far below the default transfer time-out: the option was honoured.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
      if (existing) {
        EXPECT_EQ(base::testing::ReadFile(target_), "older icon");
        EXPECT_THAT(dir_.Names(), ElementsAre("icon.png"));
        // Removed so that the next case's pass without an existing file starts from an empty
        // folder.
        std::filesystem::remove(target_);
      } else {
        EXPECT_THAT(dir_.Names(), IsEmpty());
      }
    }
  }
  // The status is the whole message: the configuration loader logs it as it is.
  EXPECT_EQ(DownloadFile(server_.Url("/missing"), target_).error().Text(), "unexpected status code 404");
}

TEST_F(Download, TargetInAMissingFolderFails) {
  // The target's folder does not exist, so the download must fail, and the error has to name that
  // folder.
  auto done = DownloadFile(server_.Url("/icon.png"), dir_ / "no-such-folder" / "icon.png");
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error().Text(), HasSubstr("no-such-folder"));
  EXPECT_THAT(dir_.Names(), IsEmpty());
}

TEST(IsSafeDownloadName, RefusesNamesThatLeaveTheFolder) {
  // The ".." substring rule also refuses "..." and "a..png"; ":" refuses both a drive prefix and a
  // stream suffix.
  const std::pair<const char*, bool> cases[] = {
      {"logo.png", true},       {"logo", true},          {".hidden", true},   {"a.b.c", true},
      {"", false},              {".", false},            {"..", false},       {"...", false},
      {"a..png", false},        {"../logo.png", false},  {"a/b", false},      {"a\\b", false},
      {"C:logo.png", false},    {"logo.png:stream", false}, {"/", false},     {"\\", false},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(IsSafeDownloadName(name), safe) << '"' << name << '"';
}

}  // namespace
}  // namespace brivel::tray
