/*
 * Sends one request to the plugin service over a named pipe and reads its response, or connects
 * and hangs up at once; both paths go through Dial, which turns a pipe connection into a
 * protocol::Stream.
 */
#include "tools/agentcore-sim/send.h"

#include "common/base/format.h"
#include "common/namedpipes/namedpipes.h"
#include "common/namedpipes/pipe_stream.h"
#include "tools/agentcore-sim/exchange.h"

namespace brivel::agentcoresim {
namespace {

namespace np = brivel::namedpipes;

base::Result<std::unique_ptr<protocol::Stream>> Dial(const std::string& pipe, std::chrono::milliseconds timeout) {
  auto conn = np::GetPipeClient().DialPipe(pipe, timeout);
  if (!conn) {
    return base::Fail(base::Format("cannot reach the plugin service on %s", pipe), conn.error().ToError());
  }
  return np::AsStream(std::move(*conn));
}

}  // namespace

base::Result<protocol::Response> SendToPlugin(const std::string& pipe, const protocol::Request& request,
                                              std::chrono::milliseconds timeout) {
  // The deadline is taken before dialing, so waiting for the pipe uses up the same timeout: with 5
  // s allowed and 2 s spent dialing, 3 s remain for the exchange.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto stream = Dial(pipe, timeout);
  if (!stream) return std::unexpected(stream.error());
  (void)(*stream)->SetDeadline(deadline);
  auto response = Exchange(**stream, request);
  (void)(*stream)->Close();
  // Only a timeout is reworded with the pipe and the limit; any other error is returned as
  // Exchange gave it.
  if (!response && protocol::IsTimeout(response.error())) {
    return base::Fail(base::Format("no answer from the plugin service on %s within %v", pipe, timeout),
                      response.error());
  }
  return response;
}

base::Result<void> HangUp(const std::string& pipe, std::chrono::milliseconds timeout) {
  auto stream = Dial(pipe, timeout);
  if (!stream) return std::unexpected(stream.error());
  return (*stream)->Close();
}

}  // namespace brivel::agentcoresim
