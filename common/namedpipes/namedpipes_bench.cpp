// Speed of the two pipe transports on this machine (under Wine: of Wine's
// pipes): one-request-per-connection round trips per second, the way the
// agent core talks to the plugin service, and the throughput of one long
// connection. Not a test; it prints its figures.
//
//   namedpipes_bench [seconds per measurement, default 3]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/base/format.h"
#include "common/namedpipes/namedpipes.h"

namespace brivel::namedpipes {
namespace {

// Sizes of one request and its response. The client counts a trip only if exactly kResponseBytes
// come back.
constexpr std::size_t kRequestBytes = 200;
constexpr std::size_t kResponseBytes = 300;
// Size of each throughput write and of ReadToEnd's read buffer.
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr double kDefaultSeconds = 3;

using Seconds = std::chrono::duration<double>;

std::string PipePath(std::string_view what) {
  // The random number in the name makes it unlikely that two runs clash, since a listen fails when
  // another server owns the name. main seeds rand from the clock.
  return base::Format(R"(\\.\pipe\brivel-bench-%d-%s)", static_cast<int>(std::rand()), what);
}

// Loops because a read may return fewer bytes than asked. End of stream (0) before size bytes
// counts as failure.
bool ReadExactly(Conn& conn, std::size_t size) {
  std::vector<std::byte> buffer(size);
  std::size_t got = 0;
  while (got < size) {
    const auto n = conn.Read(std::span(buffer).subspan(got));
    if (!n || *n == 0) return false;
    got += *n;
  }
  return true;
}

// Adds each read to total until end of stream, which returns true. A read error returns false,
// with total holding what arrived before it.
bool ReadToEnd(Conn& conn, std::size_t& total) {
  std::vector<std::byte> buffer(kChunkBytes);
  for (;;) {
    const auto n = conn.Read(buffer);
    if (!n) return false;
    if (*n == 0) return true;
    total += *n;
  }
}

// Dial, write a request, read the response to its end, close: as often as
// fits in the time given.
double RoundTripsPerSecond(Transport& transport, Seconds duration) {
  const std::string path = PipePath("roundtrip");
  auto listener = transport.CreatePipe(path, {});
  if (!listener) {
    std::fprintf(stderr, "listen: %s\n", listener.error().Text().c_str());
    return 0;
  }
  std::thread server([&] {
    const std::vector<std::byte> response(kResponseBytes, std::byte{'r'});
    for (;;) {
      auto conn = (*listener)->Accept();
      // A failed accept other than the listener's close is skipped, so one bad client does not
      // stop the server. The close after the timed loop is what ends this thread.
      if (!conn) {
        if (conn.error().IsClosed()) return;
        continue;
      }
      // The response goes out only after a whole request has arrived. The Close that follows gives
      // the client's ReadToEnd its end of stream.
      if (ReadExactly(**conn, kRequestBytes)) (void)(*conn)->Write(response);
      (void)(*conn)->Close();
    }
  });

  const std::vector<std::byte> request(kRequestBytes, std::byte{'q'});
  long trips = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < duration) {
    // Each trip dials a new connection, as in the one-request-per-connection pattern being
    // measured. The ten-second limit bounds a dial that never reaches the server.
    auto conn = transport.DialPipe(path, std::chrono::seconds(10));
    if (!conn) {
      std::fprintf(stderr, "dial: %s\n", conn.error().Text().c_str());
      break;
    }
    std::size_t got = 0;
    if (!(*conn)->Write(request) || !ReadToEnd(**conn, got) || got != kResponseBytes) {
      std::fprintf(stderr, "round trip failed\n");
      break;
    }
    ++trips;
  }
  const Seconds elapsed = Clock::now() - start;
  (void)(*listener)->Close();
  server.join();
  // For example, 1500 trips in 3.0 s give 500 round trips per second.
  return trips / elapsed.count();
}

// One connection, 64 KiB writes for the time given, read on the other end.
double MegabytesPerSecond(Transport& transport, Seconds duration) {
  const std::string path = PipePath("throughput");
  auto listener = transport.CreatePipe(path, {});
  if (!listener) return 0;
  std::atomic<std::size_t> received{0};
  std::thread reader([&] {
    // The reader drains the connection until end of stream and stores the total once, at the end.
    auto conn = (*listener)->Accept();
    if (!conn) return;
    std::size_t total = 0;
    ReadToEnd(**conn, total);
    received = total;
  });
  auto conn = transport.DialPipe(path, std::chrono::seconds(10));
  if (!conn) {
    (void)(*listener)->Close();
    reader.join();
    return 0;
  }
  const std::vector<std::byte> chunk(kChunkBytes, std::byte{'d'});
  const auto start = Clock::now();
  while (Clock::now() - start < duration) {
    if (!(*conn)->Write(chunk)) break;
  }
  (void)(*conn)->Close();
  reader.join();
  const Seconds elapsed = Clock::now() - start;
  // For example, 300 MiB received in 3.0 s gives 100 MB/s.
  return static_cast<double>(received.load()) / (1024.0 * 1024.0) / elapsed.count();
}

}  // namespace
}  // namespace brivel::namedpipes

int main(int argc, char** argv) {
  using namespace brivel::namedpipes;
  // atof gives 0 for text it cannot read, so a non-numeric or non-positive argument falls back to
  // kDefaultSeconds.
  const double seconds = argc > 1 ? std::atof(argv[1]) : kDefaultSeconds;
  const Seconds duration(seconds > 0 ? seconds : kDefaultSeconds);
  std::srand(static_cast<unsigned>(Clock::now().time_since_epoch().count()));

  double trips[2] = {};
  double megabytes[2] = {};
  Transport* transports[2] = {&CompletionPortTransport(), &EventBasedTransport()};
  for (int i = 0; i < 2; ++i) {
    trips[i] = RoundTripsPerSecond(*transports[i], duration);
    megabytes[i] = MegabytesPerSecond(*transports[i], duration);
    std::printf("%-16s %8.0f round trips/s  %8.1f MB/s\n", std::string(transports[i]->Name()).c_str(), trips[i],
                megabytes[i]);
  }
  // The ratios are printed only when both event-based figures are nonzero, which avoids dividing
  // by zero.
  if (trips[1] > 0 && megabytes[1] > 0) {
    std::printf("completion port / event based: %.2fx round trips, %.2fx throughput\n", trips[0] / trips[1],
                megabytes[0] / megabytes[1]);
  }
  return 0;
}
