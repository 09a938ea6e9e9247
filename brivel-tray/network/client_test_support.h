// What the tests of the exchange client share: the account it polls for,
// the process that holds the port as the trust check sees it, and a client
// set up against any server.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brivel-tray/network/client.h"
#include "common/logger/test_support.h"

namespace brivel::tray::testing {

using namespace std::chrono_literals;

inline constexpr std::string_view kAccount = "ACME\\John Smith";
inline constexpr std::uint32_t kServiceProcess = 400;
inline constexpr std::uint32_t kOtherProcess = 500;

inline model::UIEvent Reply(std::string messageID, std::string rc) {
  return {.Name = "MessageRC",
          .Parameters = model::StringMap{{"MessageId", std::move(messageID)}, {"UserName", std::string(kAccount)},
                                         {"RC", std::move(rc)}}};
}

class ClientTest : public ::testing::Test {
 protected:
  ExchangeClient Client(const net::Endpoint& server, std::chrono::milliseconds pause = 1h,
                        std::chrono::milliseconds timeout = 5s) {
    port_ = server.port;
    return ExchangeClient(std::string(kAccount), outgoing_, quit_, values_, trust_, capture_.Logger(),
                          {.server = server, .pause = pause, .readTimeout = timeout});
  }
  // Records each call of the handler.
  EventHandler Recorder() {
    return [this](std::vector<model::UIEvent> events, std::optional<model::UIEvent> extra) {
      std::lock_guard lock(mu_);
      handled_.push_back(std::move(events));
      extras_.push_back(std::move(extra));
    };
  }

  logger::testing::LogCapture capture_;
  // Who holds the server's port as the tray's check sees it: the plugin
  // service, another program, or nobody (0).
  std::atomic<std::uint32_t> holder_{kServiceProcess};
  std::atomic<std::uint16_t> port_{0};
  ServiceTrust trust_{TrustPolicy{}, capture_.Logger(),
                      TrustSeams{.udpOwners = [this]() -> base::Result<std::vector<sys::UdpOwner>> {
                                   if (holder_ == 0) return std::vector<sys::UdpOwner>{};
                                   return std::vector<sys::UdpOwner>{{0x7f000001, port_, holder_}};
                                 },
                                 .processes = []() -> base::Result<std::vector<sys::ProcessAccount>> {
                                   return std::vector<sys::ProcessAccount>{
                                       {kServiceProcess, "platform-brivel-plugin.exe", "S-1-5-18"},
                                       {kOtherProcess, "listener.exe", "S-1-5-21-1-2-3-1001"}};
                                 }}};
  OutgoingQueue outgoing_ = base::MakeChannel<model::UIEvent>(kOutgoingQueueCapacity);
  QuitQueue quit_ = base::MakeChannel<bool>(kQuitQueueCapacity);
  PollValues values_;
  std::mutex mu_;  // guards handled_ and extras_
  std::vector<std::vector<model::UIEvent>> handled_;
  std::vector<std::optional<model::UIEvent>> extras_;
};

}  // namespace brivel::tray::testing
