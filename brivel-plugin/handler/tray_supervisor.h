// The tray supervision: keeps the tray application installed, configured,
// in the autostart folder and running, through the deployment operations it
// is given.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "brivel-plugin/deploy/deploy.h"
#include "brivel-plugin/queue/message_queue.h"
#include "common/base/error.h"
#include "common/logger/logger.h"

namespace brivel::plugin {

// The deployment operations that the service calls, as one value. The
// service fills it with the deploy module's functions; tests with fakes.
struct TrayDeployment {
  std::function<InstallResult()> install;
  std::function<base::Result<void>()> uninstall;
  std::function<base::Result<void>()> createConfig;
  std::function<bool()> configExists;
  std::function<void(const logger::Log&)> addToAutorun;
  std::function<void(const logger::Log&)> removeFromAutorun;
  // Errors of the sessions that could not get a tray. The service gives the
  // serialized start that it shares with the scheduler.
  std::function<std::vector<base::Error>()> start;
};

using TrayStart = std::function<std::vector<base::Error>()>;

// `start` behind a lock that is held for a whole start, so that the request
// server's starts and the scheduler's never overlap: overlapping, both could
// find no tray running and start one each in the same session.
[[nodiscard]] TrayStart SerializedTrayStart(TrayStart start);

// CheckBrivelTray and startBrivelTray are names the system documents; they
// are kept on purpose.
class TraySupervisor {
 public:
  TraySupervisor(logger::Log log, TrayDeployment deployment, std::shared_ptr<MessageQueue> queue);

  // At service start: writes the tray configuration, installs or updates
  // the tray and starts it when it was just installed, updated or given its
  // first configuration; a configuration that went away takes the autostart
  // entry with it.
  void CheckBrivelTray();
  // After a configuration reload: rewrites the tray configuration, tells the
  // trays to read it again, and follows a configuration that appeared (start,
  // autostart entry) or went away (no autostart entry).
  void ApplyReload();
  // Starts the tray in the sessions that have none; failures are logged.
  void startBrivelTray();
  // Removes the tray from the machine (the agent is being uninstalled).
  [[nodiscard]] base::Result<void> Uninstall();
  // Queues the "refreshConfig" event for the trays.
  base::Result<void> sendUICfgReloadEvent();

 private:
  // Whether the tray configuration file existed before and after it was
  // written from the current settings.
  struct ConfigChange {
    bool existedBefore = false;
    bool existsAfter = false;
  };
  ConfigChange RewriteConfig();
  void ActOnInstallResult(bool start, const InstallResult& result);

  logger::Log log_;
  TrayDeployment deployment_;
  std::shared_ptr<MessageQueue> queue_;
};

}  // namespace brivel::plugin
