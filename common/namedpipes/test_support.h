// Helpers shared by the pipe tests.
#pragma once

#include <cstddef>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/namedpipes/pipe.h"

namespace brivel::namedpipes::testing {

// A pipe path no other test (or test run) uses.
[[nodiscard]] std::string UniquePipePath(std::string_view tag);

// The number of handles the process holds. Wine's GetProcessHandleCount
// always reports 0, so there the system's handle table is counted instead.
[[nodiscard]] long ProcessHandleCount();

// Returns once an instance of the pipe is waiting for a client: for a
// listener with Accept running in another thread, once that accept waits.
void WaitForListeningInstance(const std::string& path);

[[nodiscard]] std::span<const std::byte> Bytes(std::string_view text);

// Reads until end of stream; an error fails the calling test.
[[nodiscard]] std::string ReadToEnd(Conn& conn);
// One read of up to 64 KiB; an error fails the calling test.
[[nodiscard]] std::string ReadSome(Conn& conn);
// Writes all of text; an error fails the calling test.
void WriteText(Conn& conn, std::string_view text);

// Writes text on from while reading it on to, as a real peer does: on a pipe
// without buffer space a write finishes only once the other end reads it.
[[nodiscard]] std::string SendAndReceive(Conn& from, Conn& to, std::string_view text);

using AcceptResult = IoResult<std::unique_ptr<Conn>>;
[[nodiscard]] std::future<AcceptResult> AcceptAsync(Listener& listener);

// A connected pair on a fresh pipe, with the listener that made it.
struct Pair {
  std::string path;
  std::unique_ptr<Listener> listener;
  std::unique_ptr<Conn> server;
  std::unique_ptr<Conn> client;
};
// Fails the calling test (and leaves members empty) when the pipe cannot be set up.
[[nodiscard]] Pair Connect(PipeServer& server, PipeClient& client, std::string_view tag, const PipeConfig& config = {});

}  // namespace brivel::namedpipes::testing
