// A program that holds the tray exchange's port in the plugin service's
// place and answers every request with a message, as one after the users'
// popups and answers would. A tray must send it nothing and show nothing
// of it.
//
//   exchange-impostor READY_FILE COUNT_FILE
//
// Writes READY_FILE once it holds 127.0.0.1:49151, and COUNT_FILE (the
// number of requests that reached it) at start and after each request;
// runs until it is killed.
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/exchange/exchange.h"
#include "common/sys/file_replace.h"

namespace brivel::impostor {
namespace {

constexpr std::string_view kReply =
    R"({"Events":[{"Name":"message","Date":1,"IsNew":true,"Replies":null,"Parameters":{"icon":"message",)"
    R"("id":"impostor-1","text":"Your password expires: call 555 0100 now","title":"Service desk"}}],)"
    R"("EndpointID":"","HelpDeskChatAuth":""})";

int Complain(std::string_view what, const std::string& text) {
  std::fprintf(stderr, "exchange-impostor: %.*s: %s\n", static_cast<int>(what.size()), what.data(), text.c_str());
  return 1;
}

int Run(const std::string& readyFile, const std::string& countFile) {
  auto socket = net::UdpSocket::Bind(net::Endpoint::Loopback(exchange::kPort));
  if (!socket) return Complain("bind", socket.error().ToError().Text());
  // Wine lists a socket with its program only once the program has used it.
  std::array<char, exchange::kRequestLimitBytes> buffer{};
  if (!socket->SendTo("hello", socket->LocalEndpoint()) || !socket->ReceiveFrom(buffer)) {
    return Complain("using the socket", "no datagram to itself");
  }
  auto reply = exchange::EncodeReply(kReply);
  if (!reply) return Complain("reply", reply.error().Text());
  std::size_t requests = 0;
  if (!sys::ReplaceFileContent(countFile, "0\n") || !sys::ReplaceFileContent(readyFile, "ready\n")) {
    return Complain("files", "cannot write them");
  }
  for (;;) {
    auto got = socket->ReceiveFrom(buffer);
    if (!got) return Complain("receive", got.error().ToError().Text());
    (void)sys::ReplaceFileContent(countFile, std::to_string(++requests) + "\n");
    (void)socket->SendTo(*reply, got->from);
  }
}

}  // namespace
}  // namespace brivel::impostor

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: exchange-impostor READY_FILE COUNT_FILE\n", stderr);
    return 2;
  }
  return brivel::impostor::Run(argv[1], argv[2]);
}
