/*
 * Writes the tray configuration through RewriteConfig, which reports whether the file existed
 * before and after. CheckBrivelTray and ApplyReload use that change to decide on starts and
 * autorun entries. Starts go through the deployment's start function. A configuration reload
 * reaches the trays as a refresh event queued on the shared message queue.
 */
#include "brivel-plugin/handler/tray_supervisor.h"

#include <mutex>
#include <utility>

#include "brivel-plugin/transaction.h"
#include "model/ui_event.h"

namespace brivel::plugin {

// All copies of the returned function share one mutex. An empty start yields no errors instead of
// being called, since calling an empty std::function would throw.
TrayStart SerializedTrayStart(TrayStart start) {
  auto mu = std::make_shared<std::mutex>();  // held for a whole tray start
  return [mu, start = std::move(start)] {
    std::lock_guard lock(*mu);
    return start ? start() : std::vector<base::Error>{};
  };
}

TraySupervisor::TraySupervisor(logger::Log log, TrayDeployment deployment, std::shared_ptr<MessageQueue> queue)
    : log_(std::move(log)), deployment_(std::move(deployment)), queue_(std::move(queue)) {}

TraySupervisor::ConfigChange TraySupervisor::RewriteConfig() {
  ConfigChange change;
  change.existedBefore = deployment_.configExists();
  (void)deployment_.createConfig();
  // The result of createConfig is dropped; whether it worked shows only in this second check.
  change.existsAfter = deployment_.configExists();
  return change;
}

void TraySupervisor::CheckBrivelTray() {
  const auto [existsBefore, existsAfter] = RewriteConfig();
  log_.Info(PluginTransactionID(), "brivel tray existsBefore %v , existsAfter %v", existsBefore, existsAfter);
  // Install runs every time. The start argument is true only when this rewrite created the
  // configuration file.
  ActOnInstallResult(!existsBefore && existsAfter, deployment_.install());
  if (existsBefore && !existsAfter) {
    log_.Info(PluginTransactionID(), "removing brivel tray from autorun");
    deployment_.removeFromAutorun(log_);
  }
}

void TraySupervisor::ActOnInstallResult(bool start, const InstallResult& result) {
  log_.Info(PluginTransactionID(), "checking brivel tray installation status");
  if (result.Err) {
    log_.Error(PluginTransactionID(), "InstallBrivelTrayFailure", "failed to install brivel tray %+v", *result.Err);
    return;
  }
  // An up-to-date tray only reloads its configuration. An installed or updated tray is started
  // here unless start is set; in that case the line below starts it instead, so no path starts it
  // twice.
  if (result.Code == InstallStatus::kUpToDate) {
    (void)sendUICfgReloadEvent();
  } else if ((result.Code == InstallStatus::kUpdated || result.Code == InstallStatus::kInstalled) && !start) {
    startBrivelTray();
  }
  if (start) startBrivelTray();
}

void TraySupervisor::ApplyReload() {
  const auto [existsBefore, existsAfter] = RewriteConfig();
  (void)sendUICfgReloadEvent();
  if (!existsBefore && existsAfter) {
    startBrivelTray();
    deployment_.addToAutorun(log_);
  }
  if (existsBefore && !existsAfter) deployment_.removeFromAutorun(log_);
}

void TraySupervisor::startBrivelTray() {
  log_.Debug(PluginTransactionID(), "startBrivelTray:: starting brivel tray");
  for (const base::Error& error : deployment_.start()) {
    log_.Error(PluginTransactionID(), "StartBrivelTrayFailure", "failed to start brivel tray %+v", error);
  }
}

base::Result<void> TraySupervisor::Uninstall() { return deployment_.uninstall(); }

base::Result<void> TraySupervisor::sendUICfgReloadEvent() {
  log_.Info(PluginTransactionID(), "sending refresh config event to brivel tray");
  return queue_->EnQueue(queue_->NewEventWithTime(model::kEventRefreshConfig));
}

}  // namespace brivel::plugin
