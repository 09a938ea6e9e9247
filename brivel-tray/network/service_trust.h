// Whom the tray talks to: before it sends a request (its answers and
// tickets must not reach anyone else) and before it acts on a reply, it
// checks that the plugin service holds the exchange port. Any local
// program can bind 127.0.0.1:49151 while the service is away; the reply
// itself proves nothing.
//
// The holder is read from the system's UDP owner table, and its program and
// account from the session API's process list, which a standard user may
// read (the service's own process they usually may not open). The answer
// is kept for the holding process and looked up again when another holds
// the port, so that the idle poll stays cheap.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/logger/logger.h"
#include "common/sys/process.h"
#include "common/sys/udp_owners.h"

namespace brivel::tray {

inline constexpr std::string_view kServiceProgram = "platform-brivel-plugin.exe";
inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";
// A port held by another program is logged once a minute.
inline constexpr std::chrono::seconds kUntrustedLogInterval{60};
// For test set-ups only, where the service cannot run as LocalSystem: Wine
// runs every program as the one account. Set to "1", a plugin service that
// runs as the tray's own account is trusted too.
inline constexpr std::string_view kTrustOwnAccountSetting = "BRIVEL_TRAY_TRUST_SERVICE_OF_OWN_ACCOUNT";

struct TrustPolicy {
  std::string program{kServiceProgram};  // compared without regard to ASCII case
  std::vector<std::string> accounts{std::string(kLocalSystemSid)};  // SIDs in text form
};

// The system's facilities, replaceable in tests.
struct TrustSeams {
  std::function<base::Result<std::vector<sys::UdpOwner>>()> udpOwners = sys::ListUdpOwners;
  std::function<base::Result<std::vector<sys::ProcessAccount>>()> processes = sys::ListProcessAccounts;
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

enum class Trust {
  kService,  // the plugin service holds the port
  kNobody,   // nobody does: the service is not running
  kOther,    // another program does, or it cannot be told who
};

// Used by the polling loop only.
class ServiceTrust {
 public:
  ServiceTrust(TrustPolicy policy, const logger::Log& log, TrustSeams seams = {});

  // Who receives what is sent to 127.0.0.1:`port` now. kOther is logged
  // (ERROR "ExchangePeerNotTrusted", naming the holder) once a minute.
  [[nodiscard]] Trust Check(std::uint16_t port);

 private:
  struct Verdict {
    bool trusted = false;
    std::string holder;  // for the log line
    bool lasting = true;  // may be kept for these processes
  };

  [[nodiscard]] Verdict Judge(const std::vector<std::uint32_t>& holders);
  [[nodiscard]] bool Accepted(const sys::ProcessAccount& process) const;
  void Complain(std::uint16_t port, const std::string& holder);

  TrustPolicy policy_;
  const logger::Log log_;
  TrustSeams seams_;
  std::vector<std::uint32_t> keptFor_;
  std::optional<Verdict> kept_;
  std::optional<std::chrono::steady_clock::time_point> lastComplaint_;
};

// This tray's policy: LocalSystem, and its own account too when the setting
// for test set-ups is on (which is logged).
[[nodiscard]] TrustPolicy SystemTrustPolicy(const logger::Log& log, std::string_view transactionID);

}  // namespace brivel::tray
