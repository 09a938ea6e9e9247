// A pipe connection serves the protocol as its byte stream: one request and
// one response cross it, and its failures read as the protocol expects.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "common/namedpipes/namedpipes.h"
#include "common/namedpipes/pipe_stream.h"
#include "common/namedpipes/test_support.h"
#include "common/protocol/protocol.h"

namespace brivel::namedpipes {
namespace {

using namespace std::chrono_literals;

// Each test runs once per transport; the parameter is a function that returns the transport rather
// than the transport itself.
class OverPipes : public ::testing::TestWithParam<Transport* (*)()> {
 protected:
  struct Streams {
    std::unique_ptr<Listener> listener;
    std::unique_ptr<protocol::Stream> server;
    std::unique_ptr<protocol::Stream> client;
  };
  // Both ends come from the same transport. An empty Streams comes back if either end is missing,
  // which is why every test first checks client && server. The listener is held with the two
  // streams, so it is destroyed only with them.
  Streams Connect(std::string_view tag) {
    Transport& transport = *GetParam()();
    auto pair = testing::Connect(transport, transport, tag);
    if (!pair.client || !pair.server) return {};
    return {std::move(pair.listener), AsStream(std::move(pair.server)), AsStream(std::move(pair.client))};
  }
};

TEST_P(OverPipes, OneRequestAndOneResponse) {
  auto streams = Connect("protocol");
  ASSERT_TRUE(streams.client && streams.server);

  // The server side runs on its own thread while the client drives this one. Any failure to
  // receive, send or close comes back through the future and is reported by served.get().
  auto served = std::async(std::launch::async, [&]() -> base::Result<protocol::Request> {
    protocol::serverHTTP server(*streams.server, *streams.server);
    auto request = server.ReceiveRequest();
    if (!request) return request;
    auto body = protocol::ReadAll(*request->Body, 1024);
    protocol::Response response;
    // The request's X-Request-Id is copied into the response, so the client should get "id-1"
    // back.
    response.TransactionID = request->Headers.GetKeyValue("X-Request-Id");
    // The response echoes the body with a prefix: "hello" becomes "SENT hello". If the body cannot
    // be read, "?" is used, so the client's comparison fails visibly.
    response.Body = protocol::BytesBody("SENT " + body.value_or("?"));
    if (auto sent = server.SendResponse(response); !sent) return std::unexpected(sent.error());
    if (auto closed = streams.server->Close(); !closed) return std::unexpected(closed.error());
    return request;
  });

  protocol::Request request;
  request.Path = "/sendMessage";
  request.Headers.SetKeyValue("X-Request-Id", "id-1");
  request.Headers.SetKeyValue("User-Agent", "longRunningPlugin");
  request.Body = protocol::BytesBody("hello");
  ASSERT_TRUE(protocol::SendRequest(*streams.client, request));
  const auto response = protocol::responseDeserializeRaw(*streams.client);
  ASSERT_TRUE(response.has_value()) << response.error().Text();
  EXPECT_EQ(response->Status, 200);
  EXPECT_EQ(response->TransactionID, "id-1");
  ASSERT_NE(response->Body, nullptr);
  EXPECT_EQ(protocol::ReadAll(*response->Body, 1024).value_or("?"), "SENT hello");

  const auto received = served.get();
  ASSERT_TRUE(received.has_value()) << received.error().Text();
  EXPECT_EQ(received->Path, "/sendMessage");
}

TEST_P(OverPipes, FailuresInTheProtocolsTerms) {
  auto streams = Connect("stream-errors");
  ASSERT_TRUE(streams.client && streams.server);
  char buffer[16];

  // A deadline one second in the past makes the read fail as a timeout at once. It is cleared
  // afterwards so the next read waits for end of stream instead.
  ASSERT_TRUE(streams.client->SetReadDeadline(std::chrono::steady_clock::now() - 1s));
  const auto late = streams.client->Read(buffer);
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(protocol::IsTimeout(late.error())) << late.error().Text();
  ASSERT_TRUE(streams.client->SetReadDeadline(std::nullopt));

  // Once the server closes, a second Close still succeeds, and both a read and a write on the
  // client count as end of stream.
  ASSERT_TRUE(streams.server->Close());
  EXPECT_TRUE(streams.server->Close()) << "closing twice is harmless";
  const auto ended = streams.client->Read(buffer);
  ASSERT_FALSE(ended.has_value());
  EXPECT_TRUE(protocol::IsEndOfStream(ended.error())) << ended.error().Text();
  const auto toNobody = streams.client->Write("late");
  ASSERT_FALSE(toNobody.has_value());
  EXPECT_TRUE(protocol::IsEndOfStream(toNobody.error())) << toNobody.error().Text();
}

INSTANTIATE_TEST_SUITE_P(BothTransports, OverPipes,
                         ::testing::Values([] { return &CompletionPortTransport(); },
                                           [] { return &EventBasedTransport(); }),
                         [](const ::testing::TestParamInfo<Transport* (*)()>& info) {
                           // Names follow the order of the Values list: index 0 is the
                           // completion-port transport.
                           return info.index == 0 ? "CompletionPort" : "EventBased";
                         });

}  // namespace
}  // namespace brivel::namedpipes
