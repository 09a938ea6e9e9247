/*
 * Tests ServiceTrust through fake seams. The fixture's table_, processes_ and now_ are what the
 * seams return, and listed_ counts the reads of the process list. The process list holds the
 * service as LocalSystem, the same name in other letter case, another program, the service name
 * under a user SID, and one with no SID; IDs 800 and 900 are absent. Each case in the first test
 * gets a new ServiceTrust, while the caching and log-interval tests reuse one to see what it keeps
 * between checks.
 */
#include "brivel-tray/network/service_trust.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/logger/test_support.h"

namespace brivel::tray {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kLoopback = 0x7f000001;
constexpr std::uint16_t kPort = 49151;
constexpr std::string_view kUserSid = "S-1-5-21-1-2-3-1001";

class ServiceTrustTest : public ::testing::Test {
 protected:
  // The seams capture this, so changes to table_, processes_ or now_ after Make are seen by the
  // next Check.
  ServiceTrust Make(TrustPolicy policy = {}) {
    return ServiceTrust(std::move(policy), capture_.Logger(),
                        TrustSeams{.udpOwners = [this] { return table_; },
                                   .processes =
                                       [this] {
                                         ++listed_;
                                         return processes_;
                                       },
                                   .clock = [this] { return now_; }});
  }

  logger::testing::LogCapture capture_;
  base::Result<std::vector<sys::UdpOwner>> table_ = std::vector<sys::UdpOwner>{};
  base::Result<std::vector<sys::ProcessAccount>> processes_ = std::vector<sys::ProcessAccount>{
      {400, "platform-brivel-plugin.exe", "S-1-5-18"},
      {401, "Platform-Brivel-Plugin.EXE", "S-1-5-18"},
      {500, "listener.exe", "S-1-5-18"},
      {600, "platform-brivel-plugin.exe", std::string(kUserSid)},
      {700, "platform-brivel-plugin.exe", ""},
  };
  int listed_ = 0;
  std::chrono::steady_clock::time_point now_{};
};

TEST_F(ServiceTrustTest, OnlyTheServiceProgramAsLocalSystemIsTrusted) {
  struct Case {
    const char* name;
    std::vector<sys::UdpOwner> table;
    Trust trust;
    const char* line;  // in the ERROR line, or nothing logged
  };
  const Case cases[] = {
      {"the service", {{kLoopback, kPort, 400}}, Trust::kService, nullptr},
      {"its name in other letter case", {{kLoopback, kPort, 401}}, Trust::kService, nullptr},
      {"nobody", {{kLoopback, 5000, 500}}, Trust::kNobody, nullptr},
      {"another program", {{kLoopback, kPort, 500}}, Trust::kOther, "listener.exe (process 500, account S-1-5-18)"},
      {"the program as another account", {{kLoopback, kPort, 600}}, Trust::kOther, "account S-1-5-21-1-2-3-1001"},
      {"an account that cannot be told", {{kLoopback, kPort, 700}}, Trust::kOther, "account unknown"},
      {"an owner gone", {{kLoopback, kPort, 800}}, Trust::kOther, "process 800, which has ended"},
      {"one outside the system's list", {{kLoopback, kPort, 0}}, Trust::kOther, "without an ID"},
      // The socket bound to the address itself receives before one bound to any.
      {"the service, another bound to any", {{0, kPort, 500}, {kLoopback, kPort, 400}}, Trust::kService, nullptr},
      {"another bound to any alone", {{0, kPort, 500}}, Trust::kOther, "listener.exe"},
      {"the service sharing it with another", {{kLoopback, kPort, 400}, {kLoopback, kPort, 500}}, Trust::kOther,
       "listener.exe"},
  };
  for (const Case& c : cases) {
    capture_.Clear();
    table_ = c.table;
    // A new ServiceTrust for each case, so no kept verdict or last complaint time carries over
    // between cases.
    ServiceTrust trust = Make();
    EXPECT_EQ(trust.Check(kPort), c.trust) << c.name;
    if (c.line) {
      EXPECT_EQ(capture_.Count("ExchangePeerNotTrusted"), 1u) << c.name;
      EXPECT_TRUE(capture_.Has(c.line)) << c.name;
    } else {
      EXPECT_FALSE(capture_.Has("ExchangePeerNotTrusted")) << c.name;
    }
  }

  capture_.Clear();
  // A failed owner table and a failed process list both end in kOther.
  table_ = base::Fail("no table");
  EXPECT_EQ(Make().Check(kPort), Trust::kOther) << "what cannot be checked is not trusted";
  EXPECT_TRUE(capture_.Has("does not tell (no table)"));
  table_ = std::vector<sys::UdpOwner>{{kLoopback, kPort, 400}};
  processes_ = base::Fail("no list");
  EXPECT_EQ(Make().Check(kPort), Trust::kOther);
}

// The process list is read once for a holder, and again when the port
// changes hands; a holder that could not be looked up is looked up again.
TEST_F(ServiceTrustTest, TheAnswerIsKeptForTheHoldingProcess) {
  ServiceTrust trust = Make();
  table_ = std::vector<sys::UdpOwner>{{kLoopback, kPort, 400}};
  // Five checks by the same holder read the process list once.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(trust.Check(kPort), Trust::kService);
  EXPECT_EQ(listed_, 1);

  table_ = std::vector<sys::UdpOwner>{{kLoopback, kPort, 500}};
  EXPECT_EQ(trust.Check(kPort), Trust::kOther);
  // The second check uses the kept verdict for process 500, so the count rises only to 2.
  EXPECT_EQ(trust.Check(kPort), Trust::kOther);
  EXPECT_EQ(listed_, 2);

  table_ = std::vector<sys::UdpOwner>{{kLoopback, kPort, 900}};  // not listed yet
  // Process 900 is absent, so its verdict is not kept; the next check reads the list again and
  // finds it, making four reads in all.
  EXPECT_EQ(trust.Check(kPort), Trust::kOther);
  processes_->push_back({900, "platform-brivel-plugin.exe", "S-1-5-18"});
  EXPECT_EQ(trust.Check(kPort), Trust::kService);
  EXPECT_EQ(listed_, 4);
}

TEST_F(ServiceTrustTest, AnotherHolderIsLoggedOnceAMinute) {
  ServiceTrust trust = Make();
  table_ = std::vector<sys::UdpOwner>{{kLoopback, kPort, 500}};
  for (int second = 0; second < 150; ++second) {
    // One check per second for 150 seconds against the fake clock.
    now_ = std::chrono::steady_clock::time_point(std::chrono::seconds(second));
    EXPECT_EQ(trust.Check(kPort), Trust::kOther);
  }
  EXPECT_EQ(capture_.Count("ExchangePeerNotTrusted"), 3u) << "at 0, 60 and 120 seconds";
}

// Under Wine every program runs as the one account: the setting for test
// set-ups adds the tray's own account, and nothing else.
TEST_F(ServiceTrustTest, TheTestSettingAddsTheTraysOwnAccount) {
  table_ = std::vector<sys::UdpOwner>{{kLoopback, kPort, 600}};
  // With the user SID in the policy, the service program running under that account is accepted.
  EXPECT_EQ(Make(TrustPolicy{.accounts = {"S-1-5-18", std::string(kUserSid)}}).Check(kPort), Trust::kService);
  table_ = std::vector<sys::UdpOwner>{{kLoopback, kPort, 500}};
  EXPECT_EQ(Make(TrustPolicy{.accounts = {"S-1-5-18", std::string(kUserSid)}}).Check(kPort), Trust::kOther)
      << "another program still is not the service";

  const std::string setting(kTrustOwnAccountSetting);
#ifdef _WIN32
  // The setting is cleared first, so the policy is LocalSystem alone.
  _putenv_s(setting.c_str(), "");
#else
  unsetenv(setting.c_str());
#endif
  EXPECT_EQ(SystemTrustPolicy(capture_.Logger(), "tid").accounts, std::vector<std::string>{"S-1-5-18"});
#ifdef _WIN32
  _putenv_s(setting.c_str(), "1");
  const auto own = sys::CurrentAccountSid();
  ASSERT_TRUE(own) << own.error().Text();
  // With the setting at "1", the tray's own SID follows LocalSystem and a warning is logged.
  EXPECT_EQ(SystemTrustPolicy(capture_.Logger(), "tid").accounts, (std::vector<std::string>{"S-1-5-18", *own}));
  EXPECT_TRUE(capture_.Has("meant for test set-ups only"));
  // Cleared again so that later tests see the default policy.
  _putenv_s(setting.c_str(), "");
#endif
}

}  // namespace
}  // namespace brivel::tray
