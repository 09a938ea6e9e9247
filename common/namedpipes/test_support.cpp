/*
 * Helpers for the pipe tests: pipe names that do not collide, a count of the process's handles,
 * byte and text adapters, and Connect, which builds a connected pair. Connect creates the
 * listener, starts Accept on another thread, dials, and then takes the accepted end. Failures are
 * recorded with gtest's EXPECT or ASSERT instead of being returned, so callers check the Pair
 * members or the returned strings.
 */
#include "common/namedpipes/test_support.h"

#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "common/base/format.h"
#include "common/base/utf.h"

namespace brivel::namedpipes::testing {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;
constexpr auto kConnectTimeout = std::chrono::seconds(30);

// SystemExtendedHandleInformation: every handle of every process, one entry each.
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

struct HandleEntry {
  PVOID object;
  ULONG_PTR processId;
  ULONG_PTR handle;
  ULONG grantedAccess;
  USHORT creatorBackTraceIndex;
  USHORT objectTypeIndex;
  ULONG attributes;
  ULONG reserved;
};

// Returns -1 when ntdll has no such export or the query fails with any status other than a length
// mismatch. Otherwise it counts the entries whose process id is this process's.
long CountHandleTableEntries() {
  using Query = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
  // The cast goes through void(*)() so that converting GetProcAddress's result to an unrelated
  // function-pointer type compiles without a cast warning.
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return -1;
  std::vector<ULONG_PTR> buffer(1 << 16);
  for (;;) {
    ULONG needed = 0;
    const ULONG bytes = static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR));
    const NTSTATUS status = query(kSystemExtendedHandleInformation, buffer.data(), bytes, &needed);
    if (status == kStatusInfoLengthMismatch) {
      // A length mismatch doubles the buffer, from 65536 words to 131072 and so on, and the query
      // runs again.
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status != 0) return -1;
    break;
  }
  // As the code reads the result, the first word holds the entry count and the entries start after
  // the first two words.
  const ULONG_PTR count = buffer[0];
  const auto* entries = reinterpret_cast<const HandleEntry*>(buffer.data() + 2);
  const ULONG_PTR self = GetCurrentProcessId();
  long mine = 0;
  for (ULONG_PTR i = 0; i < count; ++i) {
    if (entries[i].processId == self) ++mine;
  }
  return mine;
}

}  // namespace

std::string UniquePipePath(std::string_view tag) {
  static std::atomic<int> next{0};
  // With process id 1234, the first call for "busy" gives \\.\pipe\brivel-test-1234-0-busy. The id
  // keeps concurrent test processes apart, and the atomic counter keeps the tests of one process
  // apart.
  return base::Format(R"(\\.\pipe\brivel-test-%d-%d-%s)", static_cast<int>(GetCurrentProcessId()), next++, tag);
}

long ProcessHandleCount() {
  DWORD count = 0;
  // A zero count is treated as unreliable, so the system handle table is counted instead.
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return static_cast<long>(count);
  return CountHandleTableEntries();
}

void WaitForListeningInstance(const std::string& path) {
  const auto wide = base::Utf8ToWide(path);
  ASSERT_TRUE(wide.has_value());
  ASSERT_TRUE(WaitNamedPipeW(wide->c_str(), NMPWAIT_WAIT_FOREVER)) << GetLastError();
}

std::span<const std::byte> Bytes(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

std::string ReadSome(Conn& conn) {
  std::vector<std::byte> buffer(kReadChunkBytes);
  const auto n = conn.Read(buffer);
  EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().Text());
  if (!n) return {};
  return std::string(reinterpret_cast<const char*>(buffer.data()), *n);
}

std::string ReadToEnd(Conn& conn) {
  std::string all;
  std::vector<std::byte> buffer(kReadChunkBytes);
  for (;;) {
    const auto n = conn.Read(buffer);
    EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().Text());
    // A read of 0 bytes means end of stream. An error also ends the loop, after it has failed the
    // test.
    if (!n || *n == 0) return all;
    all.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

void WriteText(Conn& conn, std::string_view text) {
  auto rest = Bytes(text);
  while (!rest.empty()) {
    const auto n = conn.Write(rest);
    ASSERT_TRUE(n.has_value()) << n.error().Text();
    // A write that returned 0 would leave rest unchanged and loop for ever, so it stops the
    // helper.
    ASSERT_GT(*n, 0u);
    rest = rest.subspan(*n);
  }
}

std::string SendAndReceive(Conn& from, Conn& to, std::string_view text) {
  // The writer runs on its own thread, because a write may not finish until this thread reads.
  // Reading stops once text.size() bytes have arrived, or at end of stream or an error;
  // writer.get() then waits for the writer to finish.
  auto writer = std::async(std::launch::async, [&] { WriteText(from, text); });
  std::string received;
  std::vector<std::byte> buffer(kReadChunkBytes);
  while (received.size() < text.size()) {
    const auto n = to.Read(buffer);
    EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().Text());
    if (!n || *n == 0) break;
    received.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  writer.get();
  return received;
}

std::future<AcceptResult> AcceptAsync(Listener& listener) {
  return std::async(std::launch::async, [&listener] { return listener.Accept(); });
}

Pair Connect(PipeServer& server, PipeClient& client, std::string_view tag, const PipeConfig& config) {
  Pair pair;
  pair.path = UniquePipePath(tag);
  auto listener = server.CreatePipe(pair.path, config);
  EXPECT_TRUE(listener.has_value()) << (listener ? "" : listener.error().Text());
  if (!listener) return pair;
  pair.listener = std::move(*listener);
  auto accepted = AcceptAsync(*pair.listener);
  auto dialled = client.DialPipe(pair.path, kConnectTimeout);
  EXPECT_TRUE(dialled.has_value()) << (dialled ? "" : dialled.error().Text());
  // Closing the listener ends the accept that is still pending, so the wait returns and no thread
  // is left blocked.
  if (!dialled) {
    pair.listener->Close();
    accepted.wait();
    return pair;
  }
  // The dial succeeded, so the accept it met is finishing and get() returns its connection.
  auto conn = accepted.get();
  EXPECT_TRUE(conn.has_value()) << (conn ? "" : conn.error().Text());
  if (!conn) return pair;
  pair.client = std::move(*dialled);
  pair.server = std::move(*conn);
  return pair;
}

}  // namespace brivel::namedpipes::testing
