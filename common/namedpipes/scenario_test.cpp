// The scenarios both transports must pass alike. Where the two are meant to
// differ (how a dial treats a missing pipe, the texts of their errors), the
// case says what each does.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/base/format.h"
#include "common/base/utf.h"
#include "common/namedpipes/eventpipe.h"
#include "common/namedpipes/namedpipes.h"
#include "common/namedpipes/portpipe.h"
#include "common/namedpipes/test_support.h"
#include "common/namedpipes/unique_handle.h"

namespace brivel::namedpipes {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;
using testing::AcceptAsync;
using testing::Bytes;
using testing::ReadToEnd;
using testing::SendAndReceive;
using testing::UniquePipePath;
using testing::WaitForListeningInstance;
using testing::WriteText;

// A deadline that long is never reached during a test.
constexpr auto kLongTimeout = 30s;
// Long enough to be sure an operation waits, short enough to keep tests quick.
constexpr auto kShortTimeout = 150ms;
// More than any pipe buffer here holds, so a write to a peer that does not
// read has to wait.
constexpr std::size_t kUnreadWriteBytes = 1 << 20;

struct TransportCase {
  const char* name;
  Transport& (*transport)();
  // The event-based dial keeps trying while the pipe does not exist; the
  // completion-port dial fails at once and waits only for a busy pipe.
  bool dialWaitsForMissingPipe;
  std::string (*dialTimedOutText)(const std::string& path);
  std::string (*ioTimedOutText)(const std::string& path);
  std::string acceptClosedText;
  std::string acceptAfterCloseText;
};

void PrintTo(const TransportCase& c, std::ostream* out) { *out << c.name; }

const TransportCase kTransports[] = {
    {"CompletionPort", &CompletionPortTransport, false,
     [](const std::string&) { return std::string(portpipe::kTimeoutText); },
     [](const std::string&) { return std::string(portpipe::kTimeoutText); },
     std::string(portpipe::kListenerClosedText), std::string(portpipe::kListenerClosedText)},
    {"EventBased", &EventBasedTransport, true,
     [](const std::string& path) { return base::Format(eventpipe::kTimedOutWaitingFormat, path); },
     [](const std::string& path) { return base::Format(eventpipe::kIoTimedOutFormat, path); },
     std::string(eventpipe::kPipeClosedText), "invalid argument"},
};

// The next accept of listener serves the client of a dial under way; a
// failed dial fails the test without leaving the accept waiting.
void ExpectServed(Listener& listener, std::future<IoResult<std::unique_ptr<Conn>>>& dial, std::string_view text) {
  auto accepted = AcceptAsync(listener);
  auto client = dial.get();
  if (!client) listener.Close();
  auto server = accepted.get();
  ASSERT_TRUE(client.has_value()) << client.error().Text();
  ASSERT_TRUE(server.has_value()) << server.error().Text();
  EXPECT_EQ(SendAndReceive(**client, **server, text), text);
}

class Scenario : public ::testing::TestWithParam<TransportCase> {
 protected:
  Transport& transport() const { return GetParam().transport(); }
  testing::Pair Connect(std::string_view tag, const PipeConfig& config = {}) {
    return testing::Connect(transport(), transport(), tag, config);
  }
};

TEST_P(Scenario, CarriesBytesBothWaysUntilEndOfStream) {
  auto pair = Connect("roundtrip");
  ASSERT_TRUE(pair.client && pair.server);
  EXPECT_EQ(pair.listener->Addr().String(), pair.path);
  EXPECT_EQ(pair.client->LocalAddr().String(), pair.path);
  EXPECT_EQ(pair.server->RemoteAddr().String(), pair.path);
  EXPECT_EQ(PipeAddr::Network(), "pipe");

  EXPECT_EQ(SendAndReceive(*pair.client, *pair.server, "ping"), "ping");
  auto lastWords = std::async(std::launch::async, [&] {
    WriteText(*pair.server, "pong");
    return pair.server->Close();
  });
  EXPECT_EQ(ReadToEnd(*pair.client), "pong");
  ASSERT_TRUE(lastWords.get());
  std::vector<std::byte> buffer(16);
  const auto afterEnd = pair.client->Read(buffer);
  ASSERT_TRUE(afterEnd.has_value());
  EXPECT_EQ(*afterEnd, 0u);
  const auto toClosedPeer = pair.client->Write(Bytes("late"));
  ASSERT_FALSE(toClosedPeer.has_value());
  EXPECT_TRUE(toClosedPeer.error().IsEndOfStream()) << toClosedPeer.error().Text();
}

TEST_P(Scenario, DialBeforeTheListenerExists) {
  const std::string path = UniquePipePath("late-listener");
  if (!GetParam().dialWaitsForMissingPipe) {
    const auto dialled = transport().DialPipe(path, kLongTimeout);
    ASSERT_FALSE(dialled.has_value());
    EXPECT_EQ(dialled.error().Code(), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_THAT(dialled.error().Text(), StartsWith("open " + path + ": "));
    return;
  }
  // Retried until the deadline, then given up with a timeout.
  const auto missing = transport().DialPipe(path, kShortTimeout);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().IsTimeout());
  EXPECT_EQ(missing.error().Text(), GetParam().dialTimedOutText(path));

  // A listener that appears while the dial retries is found.
  auto dialled = std::async(std::launch::async, [&] { return transport().DialPipe(path, kLongTimeout); });
  // The listener comes late on purpose; the dial must succeed however late.
  std::this_thread::sleep_for(250ms);
  auto listener = transport().CreatePipe(path, {});
  ASSERT_TRUE(listener.has_value()) << listener.error().Text();
  ExpectServed(**listener, dialled, "found");
}

TEST_P(Scenario, BusyPipeIsWaitedForUntilTheDeadline) {
  // While the first connection is served and no accept waits, the pipe is busy.
  auto pair = Connect("busy");
  ASSERT_TRUE(pair.client && pair.server);

  for (const auto timeout : {Clock::duration::zero(), std::chrono::duration_cast<Clock::duration>(kShortTimeout)}) {
    const auto dialled = transport().DialPipe(pair.path, timeout);
    ASSERT_FALSE(dialled.has_value());
    EXPECT_TRUE(dialled.error().IsTimeout()) << dialled.error().Text();
    EXPECT_EQ(dialled.error().Text(), GetParam().dialTimedOutText(pair.path));
  }

  auto second = std::async(std::launch::async, [&] { return transport().DialPipe(pair.path, kLongTimeout); });
  // Gives the dial the chance to find the pipe busy; it must succeed either way.
  std::this_thread::sleep_for(200ms);
  ExpectServed(*pair.listener, second, "second");
}

TEST_P(Scenario, CloseOfTheListenerEndsAPendingAccept) {
  auto pair = Connect("close-accept");
  ASSERT_TRUE(pair.client && pair.server);

  auto pending = AcceptAsync(*pair.listener);
  WaitForListeningInstance(pair.path);
  ASSERT_TRUE(pair.listener->Close());
  const auto ended = pending.get();
  ASSERT_FALSE(ended.has_value());
  EXPECT_TRUE(ended.error().IsClosed());
  EXPECT_EQ(ended.error().Text(), GetParam().acceptClosedText);

  const auto later = pair.listener->Accept();
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().Text(), GetParam().acceptAfterCloseText);
  EXPECT_TRUE(pair.listener->Close()) << "a second Close succeeds too";

  // Connections accepted before stay open.
  EXPECT_EQ(SendAndReceive(*pair.client, *pair.server, "still here"), "still here");
}

TEST_P(Scenario, DeadlinesInThePastAndTheFuture) {
  struct Case {
    const char* name;
    bool read;
    Clock::duration fromNow;
  };
  const Case cases[] = {
      {"read, passed", true, -1s},
      {"read, passing while it waits", true, kShortTimeout},
      {"write, passed", false, -1s},
      {"write, passing while it waits", false, kShortTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pair = Connect("deadline");
    ASSERT_TRUE(pair.client && pair.server);
    Conn& conn = *pair.client;
    const Deadline deadline = Clock::now() + c.fromNow;
    if (c.read) {
      conn.SetReadDeadline(deadline);
      std::vector<std::byte> buffer(16);
      const auto read = conn.Read(buffer);
      ASSERT_FALSE(read.has_value());
      EXPECT_TRUE(read.error().IsTimeout());
      EXPECT_EQ(read.error().Text(), GetParam().ioTimedOutText(pair.path));

      // A new deadline lets reads run again.
      conn.SetReadDeadline(Clock::now() + kLongTimeout);
      EXPECT_EQ(SendAndReceive(*pair.server, conn, "after"), "after");
    } else {
      conn.SetWriteDeadline(deadline);
      const std::string unread(kUnreadWriteBytes, 'x');
      const auto written = conn.Write(Bytes(unread));
      ASSERT_FALSE(written.has_value());
      EXPECT_TRUE(written.error().IsTimeout());
      EXPECT_EQ(written.error().Text(), GetParam().ioTimedOutText(pair.path));

      conn.SetWriteDeadline(std::nullopt);
      auto drained = std::async(std::launch::async, [&] { return ReadToEnd(*pair.server); });
      WriteText(conn, "after");
      ASSERT_TRUE(conn.Close());
      EXPECT_THAT(drained.get(), ::testing::EndsWith("after"));
    }
  }
}

TEST_P(Scenario, DeadlineForBothDirections) {
  auto pair = Connect("deadline-both");
  ASSERT_TRUE(pair.client && pair.server);
  pair.client->SetDeadline(Clock::now() - 1s);
  std::vector<std::byte> buffer(16);
  EXPECT_TRUE(pair.client->Read(buffer).error().IsTimeout());
  EXPECT_TRUE(pair.client->Write(Bytes("x")).error().IsTimeout());
  pair.client->SetDeadline(std::nullopt);
  EXPECT_EQ(SendAndReceive(*pair.client, *pair.server, "x"), "x");
}

TEST_P(Scenario, CloseEndsOperationsInFlightAndLater) {
  // Each waits for a peer that does nothing.
  const std::pair<const char*, std::function<IoResult<void>(Conn&)>> operations[] = {
      {"read",
       [](Conn& conn) -> IoResult<void> {
         std::vector<std::byte> buffer(16);
         const auto read = conn.Read(buffer);
         if (!read) return std::unexpected(read.error());
         return {};
       }},
      {"flush of unread bytes", [](Conn& conn) { return conn.Flush(); }},
  };
  PipeConfig config;
  config.InputBufferSize = config.OutputBufferSize = 4096;  // room for the unread bytes
  // Rounds, so that Close also comes between an operation's start and its
  // system call: a flush that entered the system after Close's cancel once
  // kept Close waiting for ever.
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& [name, operation] : operations) {
      SCOPED_TRACE(name);
      SCOPED_TRACE(round);
      auto pair = Connect("close-conn", config);
      ASSERT_TRUE(pair.client && pair.server);
      WriteText(*pair.client, "unread");
      auto waiting = std::async(std::launch::async, [&, op = operation] { return op(*pair.client); });
      // Either the operation is waiting when Close comes or it starts after
      // it; both must end with the closed error.
      ASSERT_TRUE(pair.client->Close());
      const auto ended = waiting.get();
      ASSERT_FALSE(ended.has_value());
      EXPECT_TRUE(ended.error().IsClosed()) << ended.error().Text();
      const auto written = pair.client->Write(Bytes("x"));
      ASSERT_FALSE(written.has_value());
      EXPECT_TRUE(written.error().IsClosed()) << written.error().Text();

      // The peer reads what was sent, then the end of the stream.
      EXPECT_EQ(ReadToEnd(*pair.server), "unread");
    }
  }
}

TEST_P(Scenario, MessageModeEndsTheWriteSideWithAnEmptyMessage) {
  PipeConfig config;
  config.MessageMode = true;
  auto pair = Connect("message", config);
  ASSERT_TRUE(pair.client && pair.server);

  auto received = std::async(std::launch::async, [&] { return ReadToEnd(*pair.server); });
  const auto empty = pair.client->Write({});
  ASSERT_TRUE(empty.has_value()) << empty.error().Text();
  EXPECT_EQ(*empty, 0u);
  WriteText(*pair.client, "hello");
  ASSERT_TRUE(pair.client->CloseWrite());
  EXPECT_EQ(received.get(), "hello") << "the empty write sent nothing; CloseWrite ended the stream";
  std::vector<std::byte> buffer(16);
  const auto again = pair.server->Read(buffer);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 0u) << "the end of stream is remembered";

  const auto late = pair.client->Write(Bytes("late"));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Text(), "pipe has been closed for write");
  EXPECT_FALSE(pair.client->CloseWrite().has_value());

  // The other direction is still open.
  EXPECT_EQ(SendAndReceive(*pair.server, *pair.client, "reply"), "reply");
}

TEST_P(Scenario, CloseWriteNeedsMessageMode) {
  auto pair = Connect("byte-closewrite");
  ASSERT_TRUE(pair.client && pair.server);
  EXPECT_FALSE(pair.client->CloseWrite().has_value());
  EXPECT_FALSE(pair.server->CloseWrite().has_value());
}

// The DACL of the pipe as a client sees it.
std::string PipeDacl(const std::string& path) {
  const auto wide = base::Utf8ToWide(path);
  const UniqueHandle client(CreateFileW(wide->c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!client) return "open failed: " + std::to_string(GetLastError());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(client.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return "no security info";
  }
  const UniqueLocalMemory descriptorOwner(descriptor);
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                            &text, nullptr)) {
    return "no text";
  }
  const UniqueLocalMemory textOwner(text);
  return base::WideToUtf8Lossy(text);
}

TEST_P(Scenario, SecurityDescriptorFromSddl) {
  const std::string path = UniquePipePath("sddl");
  PipeConfig config;
  config.SecurityDescriptor = "D:P(A;OICI;GA;;;SY)";
  auto listener = transport().CreatePipe(path, config);
  ASSERT_TRUE(listener.has_value()) << listener.error().Text();
  auto accepted = AcceptAsync(**listener);
  WaitForListeningInstance(path);
  EXPECT_EQ(PipeDacl(path), config.SecurityDescriptor) << "every instance carries the descriptor";
  // The look may be over before the accept sees it, which then waits for
  // the next client; closing the listener ends it either way.
  (*listener)->Close();
  (void)accepted.get();

  config.SecurityDescriptor = "not-sddl";
  const auto refused = transport().CreatePipe(UniquePipePath("bad-sddl"), config);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Text(), StartsWith("convert not-sddl: "));
  EXPECT_NE(refused.error().Code(), 0u);
}

TEST_P(Scenario, RefusesWhatCannotNameOrMakeAPipe) {
  const std::string taken = UniquePipePath("taken");
  auto owner = transport().CreatePipe(taken, {});
  ASSERT_TRUE(owner.has_value()) << owner.error().Text();

  PipeConfig negativeBuffer;
  negativeBuffer.InputBufferSize = -1;
  struct Case {
    const char* name;
    std::string path;
    PipeConfig config;
  };
  const Case cases[] = {
      {"name already served", taken, {}},  // by a listener of this process, as by another
      {"NUL inside the path", std::string(R"(\\.\pipe\a)") + '\0' + "b", {}},
      {"negative buffer size", UniquePipePath("negative"), negativeBuffer},
      {"not a pipe name", "not-a-pipe", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto listener = transport().CreatePipe(c.path, c.config);
    ASSERT_FALSE(listener.has_value());
    EXPECT_FALSE(listener.error().Text().empty());
  }
  const auto dialled = transport().DialPipe(std::string(R"(\\.\pipe\a)") + '\0' + "b", kShortTimeout);
  EXPECT_FALSE(dialled.has_value());
}

INSTANTIATE_TEST_SUITE_P(BothTransports, Scenario, ::testing::ValuesIn(kTransports),
                         [](const ::testing::TestParamInfo<TransportCase>& info) { return info.param.name; });

}  // namespace
}  // namespace brivel::namedpipes
