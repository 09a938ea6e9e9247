/*
 * Decides whether the process holding a loopback UDP port is the plugin service under a
 * TrustPolicy, reading the owner table and process list through TrustSeams. Check reads the owner
 * table on every call. The verdict Judge gives is kept for the exact list of holders, so the
 * process list is read again only when the holders change or the last verdict could not be kept.
 * Untrusted answers go through Complain, which limits the error line to once per interval by the
 * seams' clock.
 */
#include "brivel-tray/network/service_trust.h"

#include <algorithm>
#include <cstdlib>

#include "brivel-tray/network/transaction.h"
#include "common/base/format.h"
#include "common/base/utf.h"

namespace brivel::tray {
namespace {

// Empty fields read as "a program" and "unknown"; for example {500, "listener.exe", "S-1-5-18"}
// gives "listener.exe (process 500, account S-1-5-18)".
std::string HolderText(const sys::ProcessAccount& process) {
  return base::Format("%s (process %d, account %s)", process.Exe.empty() ? std::string("a program") : process.Exe,
                      process.ProcessID, process.AccountSid.empty() ? std::string("unknown") : process.AccountSid);
}

}  // namespace

ServiceTrust::ServiceTrust(TrustPolicy policy, const logger::Log& log, TrustSeams seams)
    : policy_(std::move(policy)), log_(log), seams_(std::move(seams)) {}

Trust ServiceTrust::Check(std::uint16_t port) {
  auto table = seams_.udpOwners();
  if (!table) {
    Complain(port, base::Format("a process the UDP owner table does not tell (%v)", table.error()));
    return Trust::kOther;
  }
  const std::vector<std::uint32_t> holders = sys::LoopbackReceivers(*table, port);
  if (holders.empty()) return Trust::kNobody;
  // The vectors compare element by element, so any change in the holders or their order leads to a
  // new judgement.
  if (!kept_ || holders != keptFor_) {
    // The kept verdict is dropped first so that a verdict that may not be kept leaves nothing
    // behind, and the next call judges again.
    kept_.reset();
    Verdict verdict = Judge(holders);
    if (verdict.lasting) {
      keptFor_ = holders;
      kept_ = verdict;
    } else if (!verdict.trusted) {
      Complain(port, verdict.holder);
      return Trust::kOther;
    }
  }
  // kept_ is always set here: Judge returns trusted only with lasting set, so an unkept verdict
  // has already returned.
  if (kept_->trusted) return Trust::kService;
  Complain(port, kept_->holder);
  return Trust::kOther;
}

ServiceTrust::Verdict ServiceTrust::Judge(const std::vector<std::uint32_t>& holders) {
  auto processes = seams_.processes();
  // A failed process list is not kept, so the next check tries again.
  if (!processes) return {false, base::Format("a process that cannot be told (%v)", processes.error()), false};
  // Every socket that may receive the datagram must be the service's.
  for (const std::uint32_t holder : holders) {
    // Process ID 0 never matches the list and is reported as lasting for that holder list.
    if (holder == 0) return {false, "a process the system lists without an ID (one outside it)", true};
    const auto process = std::ranges::find(*processes, holder, &sys::ProcessAccount::ProcessID);
    // Gone between the two reads: whoever holds the port next is looked up.
    if (process == processes->end()) return {false, base::Format("process %d, which has ended", holder), false};
    if (!Accepted(*process)) return {false, HolderText(*process), true};
  }
  return {true, {}, true};
}

// The program name ignores ASCII case, and an empty SID is refused even if the policy were to list
// one.
bool ServiceTrust::Accepted(const sys::ProcessAccount& process) const {
  return base::EqualFoldAscii(process.Exe, policy_.program) && !process.AccountSid.empty() &&
         std::ranges::find(policy_.accounts, process.AccountSid) != policy_.accounts.end();
}

void ServiceTrust::Complain(std::uint16_t port, const std::string& holder) {
  const auto now = seams_.clock();
  // Within 60 seconds of the last line nothing is logged; over 150 seconds of checks, lines go out
  // at 0, 60 and 120.
  if (lastComplaint_ && now - *lastComplaint_ < kUntrustedLogInterval) return;
  lastComplaint_ = now;
  log_.Error(kPollTransactionID, "ExchangePeerNotTrusted",
             "127.0.0.1:%d is held by %s, not by the plugin service %s running as LocalSystem: nothing is sent to "
             "it or taken from it",
             port, holder, policy_.program);
}

TrustPolicy SystemTrustPolicy(const logger::Log& log, std::string_view transactionID) {
  TrustPolicy policy;
  const char* setting = std::getenv(std::string(kTrustOwnAccountSetting).c_str());
  // Only the exact value "1" counts; unset or any other value leaves LocalSystem alone.
  if (setting == nullptr || std::string_view(setting) != "1") return policy;
  auto own = sys::CurrentAccountSid();
  if (!own) {
    log.Error(transactionID, "TrustSettingIgnored", "%s ignored: the account of this program is unknown: %v",
              kTrustOwnAccountSetting, own.error());
    return policy;
  }
  policy.accounts.push_back(*own);
  log.Warn(transactionID,
           "%s is set: a plugin service running as this tray's own account (%s) is trusted too. This is meant for "
           "test set-ups only.",
           kTrustOwnAccountSetting, *own);
  return policy;
}

}  // namespace brivel::tray
