#include "brivel-plugin/service.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "brivel-plugin/agentcore.h"
#include "brivel-plugin/deploy/deploy.h"
#include "brivel-plugin/deploy/launch.h"
#include "brivel-plugin/handler/agent_client.h"
#include "brivel-plugin/handler/request_server.h"
#include "brivel-plugin/handler/tray_supervisor.h"
#include "brivel-plugin/interrupt.h"
#include "brivel-plugin/scheduler/scheduler.h"
#include "brivel-plugin/serviceinit.h"
#include "brivel-plugin/stop_event.h"
#include "brivel-plugin/transaction.h"
#include "brivel-plugin/uiserver/uiserver.h"
#include "common/app/app.h"
#include "common/sys/process.h"

namespace brivel::plugin {
namespace {

constexpr std::chrono::seconds kDialLimit{kPipeDialLimitSeconds};

// The deploy module's operations on this machine: its processes, its
// sessions, and the agent core's service entry in its registry. The tray
// start is serialized here, once, because the scheduler shares it with the
// request server.
TrayDeployment SystemTrayDeployment() {
  const ImagePathSource imagePath = ReadAgentCoreImagePath;
  TrayDeployment deployment;
  deployment.install = [imagePath] {
    const psProcessList processes;
    const osProcessManager manager;
    return installBrivelTray(processes, manager, imagePath);
  };
  deployment.uninstall = [] { return UnInstallBrivelTray(); };
  deployment.createConfig = [imagePath] { return createTrayConfig(imagePath); };
  deployment.configExists = [imagePath] { return trayConfigExists(imagePath); };
  deployment.addToAutorun = [imagePath](const logger::Log& log) { AddTrayToAutorun(log, imagePath); };
  deployment.removeFromAutorun = [imagePath](const logger::Log& log) { RemoveTrayFromAutorun(log, imagePath); };
  deployment.start =
      SerializedTrayStart([imagePath, sessions = SystemSessions()] { return startBrivelTray(sessions, imagePath); });
  return deployment;
}

// Starts the scheduled tray start, which runs on tasks of its own for the
// life of the process.
void startScheduler(const logger::Log& log, const Config& config, TrayStart start) {
  static Scheduler scheduler(log, config.Scheduler.Interval, std::move(start));
  scheduler.Start();
}

}  // namespace

void EndProcess(int status) {
  (void)logger::Get().Sync();
  std::fflush(stdout);
  std::fflush(stderr);
  sys::EndThisProcess(status);
}

std::unique_ptr<ConnectionListener> connectAgentToPluginPipe(const logger::Log& log, const Config& config) {
  ListenOptions options;
  if (config.EnableSecDescOnNamedPipe) options.securityDescriptor = std::string(kAgentPipeSecurityDescriptor);
  const ProcessArgs args = GetProcessArgs();
  const PipeTransport pipes = SystemPipes();
  auto listener = pipes.listen(args.agentToPluginPipe, options);
  if (listener) return std::move(*listener);

  const std::string failure = listener.error().Text();
  log.Error(PluginTransactionID(), failure, "Error while creating pipe");
  // The agent core learns why its plugin is gone before the process ends.
  if (auto connection = pipes.dial(args.pluginToAgentPipe, kDialLimit)) {
    (void)(*connection)->SetDeadline(std::chrono::steady_clock::now() + kAgentExchangeLimit);
    auto response = SendRequest(config.AgentPath.Data, failure, **connection, kErrorsBrokerPath);
    log.Info(PluginTransactionID(), "sent error to agent: %s, got response: %s",
             response ? std::string("<nil>") : response.error().Text(),
             response ? base::Format("%v", *response) : std::string("<nil>"));
    if (auto closed = (*connection)->Close(); !closed) {
      log.Error(PluginTransactionID(), closed.error().Text(), "Error while closing pipes");
    }
  }
  std::cerr << failure << std::flush;
  EndProcess(kExitListenerFailed);
}

base::Result<void> ServiceBody(const std::vector<std::string>& /*args*/) {
  // The flag, the wait group and the service's objects live as long as the
  // process: the accept loop never returns, and the process ends through
  // EndProcess.
  static Flag flag;
  static GlobalWait wait;
  auto watcher = InterruptWatcher::Start(flag);

  const ProcessArgs resolved = GetProcessArgs();
  GetServiceInit().SetupOsArgs(resolved.configFilePath, resolved.logFilePath, app::Arguments(), kConfigPathArg,
                               kLogPathArg);
  const logger::Log log = logger::Get();
  log.Info(PluginTransactionID(), "executeMain", "channel");

  auto config = LoadConfig(GetServiceInit().GetConfigPath());
  if (!config) {
    log.Error(PluginTransactionID(), "ConfigLoadFailed", "failed to load config with error: %v", config.error());
    if (watcher) (*watcher)->Stop();
    EndProcess(kExitConfigLoadFailed);
  }

  const PipeTransport pipes = SystemPipes();
  // Held open for the life of the process: the agent core watches it.
  static base::Result<Connection> loggerPipe = pipes.dial(resolved.loggerPipe, kDialLimit);
  if (!loggerPipe) {
    if (watcher) (*watcher)->Stop();
    flag.Set();
    wait.Wait();
    return base::Fail(loggerPipe.error());
  }

  // Before any tray starts: a tray waits on the event the service made.
  HoldStopEvent(log);
  static std::unique_ptr<ConnectionListener> listener = connectAgentToPluginPipe(log, **config);
  log.Info(PluginTransactionID(), "executeMainPipe", "pipe created");
  const TrayDeployment deployment = SystemTrayDeployment();
  if ((*config)->Scheduler.Enable) startScheduler(log, **config, deployment.start);

  static const ReloadQueue reload = base::MakeChannel<ReloadSignal>(kReloadQueueCapacity);
  static const TrayEventQueue trayEvents = base::MakeChannel<std::string>(kTrayEventQueueCapacity);
  static const std::shared_ptr<MessageQueue> queue = CreateMessageQueue(
      (*config)->BrivelTray.MessageQueueExpirationTime, (*config)->BrivelTray.MessageQueueSize,
      std::make_shared<base::DefaultTimeSource>(), std::string(kMessageQueueFileName), log);
  {
    // The queue's size, not its content, which can run to megabytes.
    const MessageQueueState state = queue->Snapshot();
    log.Info(PluginTransactionID(), "Tray message", "mq: %v",
             base::Format("{Messages:%d FutureMessages:%d Users:%d}", state.MessageMap.size(),
                          state.FutureMessages.size(), state.UserMapping.size()));
  }
  static const std::optional<AgentCoreConfig> agentCore = ReadAgentCoreConfig();

  static TraySupervisor tray(log, deployment, queue);
  static AgentClient client(log, *config, pipes.dial, resolved.pluginToAgentPipe, reload, trayEvents, queue, tray,
                            flag);
  static RequestServer server(RequestServer::Parts{
      .config = *config,
      .log = log,
      .flag = flag,
      .wait = wait,
      .queue = queue,
      .reload = reload,
      .clientStopped = client.Stopped(),
      .tray = tray,
      .exitProcess = [](int status) { EndProcess(status); },
  });
  ExchangeServerOptions exchangeOptions;
  exchangeOptions.allowUnidentifiedSenders = (*config)->AllowUnidentifiedTraySenders;
  if (exchangeOptions.allowUnidentifiedSenders) {
    log.Warn(PluginTransactionID(),
             "allowUnidentifiedTraySenders is on: the tray exchange serves senders that cannot be identified, under "
             "the user name they give. This is meant for test set-ups only.");
  }
  // The menu the trays have now: the one the last reload wrote for them.
  exchangeOptions.configuredTasks = [] {
    const std::shared_ptr<const Config> current = sConfig().Get();
    return ConfiguredTasks(current ? std::string_view(current->BrivelTray.ConfigSource) : std::string_view());
  };
  server.Process(*listener, client, [log, exchangeOptions] {
    ServerStart(queue, trayEvents, flag, log, agentCore, exchangeOptions);
  });
}

}  // namespace brivel::plugin
