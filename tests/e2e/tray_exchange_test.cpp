// The tray's exchange client against the plugin service's real exchange
// server: the two programs' halves joined in one process.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "brivel-plugin/uiserver/uiserver.h"
#include "brivel-tray/network/client_test_support.h"
#include "common/base/json.h"

namespace brivel::tray {
namespace {

using namespace std::chrono_literals;
using testing::ClientTest;
using testing::kAccount;
using testing::Reply;

TEST_F(ClientTest, PollsTheRealExchangeServerAndDeliversRepliesToIt) {
  auto log = capture_.Logger();
  // One message is queued before the server starts, so the first poll has exactly one event to
  // serve.
  std::shared_ptr<plugin::MessageQueue> queue =
      plugin::CreateMessageQueue(600, 0, std::make_shared<base::DefaultTimeSource>(), "", log);
  model::UIEvent message = queue->NewEventWithTime("message");
  message.Parameters = model::StringMap{{"id", "m-1"}, {"text", "Please restart"}, {"icon", "message"}};
  ASSERT_TRUE(queue->EnQueue(message));

  plugin::EventQueue events = base::MakeChannel<std::string>(10000);
  plugin::Flag flag;
  std::promise<net::Endpoint> bound;
  plugin::ExchangeServerOptions options;
  // Port 0 lets the system choose a free port; the listening callback reports the one it got.
  options.port = 0;
  options.readTimeout = 100ms;
  options.retryWait = 100ms;
  // The owner lookup answers kAccount for any port it is given.
  options.portOwners = plugin::EachPort([](std::uint16_t) -> base::Result<std::string> { return std::string(kAccount); });
  // call_once keeps a second report of the listening endpoint from setting the promise twice,
  // which would throw std::future_error.
  options.listening = [&bound, once = std::make_shared<std::once_flag>()](const net::Endpoint& at) {
    std::call_once(*once, [&] { bound.set_value(at); });
  };
  std::optional<plugin::AgentCoreConfig> agentCore;
  std::thread server([&] { plugin::ServerStart(queue, events, flag, log, agentCore, options); });
  // The server loop watches the flag; the thread must be joined before the std::thread object is
  // destroyed, or std::terminate is called.
  auto stop = [&] {
    flag.Set();
    server.join();
  };

  auto at = bound.get_future();
  ASSERT_EQ(at.wait_for(10s), std::future_status::ready);
  ExchangeClient client = Client(at.get());
  // The first poll serves the queued message with IsNew set and no extra event, because this user
  // has not been served it before.
  ASSERT_EQ(client.Cycle(Recorder()), ExchangeClient::Outcome::kReplied);
  ASSERT_EQ(handled_.size(), 1u);
  ASSERT_EQ(handled_[0].size(), 1u);
  EXPECT_TRUE(handled_[0][0].IsNew);
  EXPECT_EQ(*handled_[0][0].FindParameter("id"), "m-1");
  EXPECT_FALSE(extras_[0].has_value());

  // The reply goes on the outgoing queue; the next cycle carries it to the server.
  ASSERT_TRUE(outgoing_->Send(Reply("m-1", "OK")));
  ASSERT_EQ(client.Cycle(Recorder()), ExchangeClient::Outcome::kReplied);
  // The same message is served again, now with IsNew false.
  EXPECT_FALSE(handled_[1][0].IsNew) << "served before";
  // The server passes the reply on to the events channel as a JSON array holding the one event.
  auto passedOn = events->TryReceive();
  ASSERT_TRUE(passedOn.has_value());
  EXPECT_EQ(base::json::Read<std::vector<model::UIEvent>>(*passedOn).value(), std::vector{Reply("m-1", "OK")});
  // Pending 0 shows the reply left the client's queue.
  EXPECT_EQ(client.Pending(), 0u);
  stop();
}

}  // namespace
}  // namespace brivel::tray
