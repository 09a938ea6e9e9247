// The exchange server on its own, for scripts/bench-exchange: it runs under
// Wine, where the plugin service runs, and brivel-poll loads it from
// outside.
//
//   uiserver_bench_server echo READY_FILE
//   uiserver_bench_server exchange system-lookup|no-lookup QUEUE_FILE READY_FILE
//
// "echo" answers every datagram with one fixed reply and does nothing else:
// the round trip of a datagram through Wine on this host, which no server
// here can beat. "exchange" serves polls the way the plugin service does,
// from the queue in QUEUE_FILE (kept up to date, as the service keeps its
// own), with the system's sender lookup or with none (as where there is no
// owner table: every sender is served), so that the lookup's share of a
// poll is the difference between the two. The load comes from outside
// Wine, whose table lists such senders without a process: the lookup runs
// in full, and its unidentified senders are served as the setting for
// test set-ups allows.
//
// Both listen on a loopback port the system picks, write its number into
// READY_FILE once they serve, and run until they are killed.
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brivel-plugin/uiserver/uiserver.h"
#include "common/sys/file_replace.h"

namespace brivel::plugin {
namespace {

constexpr std::int64_t kBenchExpirationSeconds = 3600;
constexpr std::size_t kBenchEventQueueCapacity = 1024;
constexpr std::string_view kUsage =
    "usage: uiserver_bench_server echo READY_FILE\n"
    "       uiserver_bench_server exchange system-lookup|no-lookup QUEUE_FILE READY_FILE\n";

int Complain(std::string_view what, const base::Error& error) {
  std::fprintf(stderr, "uiserver_bench_server: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               error.Text().c_str());
  return 1;
}

// Written whole or not at all: the script waits for the file to appear.
bool Ready(const std::string& readyFile, std::uint16_t port) {
  const auto written = sys::ReplaceFileContent(readyFile, std::to_string(port) + "\n");
  if (!written) Complain("writing the ready file", written.error());
  return written.has_value();
}

int Echo(const std::string& readyFile) {
  auto socket = net::UdpSocket::Bind(net::Endpoint::Loopback(0));
  if (!socket) return Complain("bind", socket.error().ToError());
  auto reply = exchange::EncodeReply(R"({"Events":null,"EndpointID":"","HelpDeskChatAuth":""})");
  if (!reply) return Complain("reply", reply.error());
  if (auto set = socket->SetReadDeadline(std::nullopt); !set) return Complain("deadline", set.error().ToError());
  if (!Ready(readyFile, socket->LocalEndpoint().port)) return 1;
  std::array<char, exchange::kRequestLimitBytes> buffer{};
  for (;;) {
    auto got = socket->ReceiveFrom(buffer);
    if (!got) return Complain("receive", got.error().ToError());
    (void)socket->SendTo(*reply, got->from);
  }
}

int Exchange(std::string_view lookup, const std::string& queueFile, const std::string& readyFile) {
  ExchangeServerOptions options;
  options.port = 0;
  if (lookup == "no-lookup") {
    options.portOwners = NoOwnerTable("not looked up");
  } else if (lookup == "system-lookup") {
    options.allowUnidentifiedSenders = true;
  } else {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  bool ready = true;
  Flag flag;
  options.listening = [&](const net::Endpoint& bound) {
    ready = Ready(readyFile, bound.port);
    if (!ready) flag.Set();
  };
  const logger::Log log;  // the discard logger, at INFO as the service logs
  std::shared_ptr<MessageQueue> queue = CreateMessageQueue(
      kBenchExpirationSeconds, 0, std::make_shared<base::DefaultTimeSource>(), queueFile, log);
  const EventQueue events = base::MakeChannel<std::string>(kBenchEventQueueCapacity);
  std::optional<AgentCoreConfig> agentCore;
  agentCore.emplace();
  agentCore->EndpointID = "bench-endpoint";
  ServerStart(queue, events, flag, log, agentCore, options);
  return ready ? 0 : 1;
}

}  // namespace
}  // namespace brivel::plugin

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "echo") return brivel::plugin::Echo(args[1]);
  if (args.size() == 4 && args[0] == "exchange") return brivel::plugin::Exchange(args[1], args[2], args[3]);
  std::fputs(brivel::plugin::kUsage.data(), stderr);
  return 2;
}
