#include "brivel-plugin/service.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "brivel-plugin/agentcore.h"
#include "brivel-plugin/handler/server.h"
#include "brivel-plugin/interrupt.h"
#include "brivel-plugin/scheduler/scheduler.h"
#include "brivel-plugin/serviceinit.h"
#include "brivel-plugin/transaction.h"
#include "brivel-plugin/deploy/deploy.h"
#include "brivel-plugin/uiserver/uiserver.h"
#include "common/app/app.h"

namespace brivel::plugin {
namespace {

constexpr std::chrono::seconds kDialLimit{kPipeDialLimitSeconds};

// Starts the scheduled tray start, which runs on tasks of its own for the
// life of the process. Its tray starts never overlap those of the request
// server.
void startScheduler(const logger::Log& log, const Config& config) {
  static Scheduler scheduler(log, config.Scheduler.Interval,
                             [] { return StartTraySerialized(StartBrivelTrayFunc); });
  scheduler.Start();
}

}  // namespace

void EndProcess(int status) {
  (void)logger::Get().Sync();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

std::unique_ptr<ConnectionListener> connectAgentToPluginPipe(const logger::Log& log, const Config& config) {
  ListenOptions options;
  if (config.EnableSecDescOnNamedPipe) options.securityDescriptor = std::string(kAgentPipeSecurityDescriptor);
  const ProcessArgs args = GetProcessArgs();
  auto listener = Pipes().listen(args.agentToPluginPipe, options);
  if (listener) return std::move(*listener);

  const std::string failure = listener.error().Text();
  log.Error(PluginTransactionID(), failure, "Error while creating pipe");
  // The agent core learns why its plugin is gone before the process ends.
  if (auto connection = Pipes().dial(args.pluginToAgentPipe, kDialLimit)) {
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
  // The flag, the wait group and the server live as long as the process:
  // the accept loop never returns, and the process ends through EndProcess.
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
    EndProcess(kExitConfigLoadFailed);
  }

  // Held open for the life of the process: the agent core watches it.
  static base::Result<Connection> loggerPipe = Pipes().dial(resolved.loggerPipe, kDialLimit);
  if (!loggerPipe) {
    if (watcher) (*watcher)->Stop();
    flag.Set();
    wait.Wait();
    return base::Fail(loggerPipe.error());
  }

  static std::unique_ptr<ConnectionListener> listener = connectAgentToPluginPipe(log, **config);
  log.Info(PluginTransactionID(), "executeMainPipe", "pipe created");
  if ((*config)->Scheduler.Enable) startScheduler(log, **config);

  static BrivelServer server;
  server.ReloadChan = base::MakeChannel<ReloadSignal>(kReloadQueueCapacity);
  server.UIInMessageChan = base::MakeChannel<std::string>(kTrayEventQueueCapacity);
  server.MessageQueue = CreateMessageQueue((*config)->BrivelTray.MessageQueueExpirationTime,
                                           (*config)->BrivelTray.MessageQueueSize,
                                           std::make_shared<base::DefaultTimeSource>(), std::string(kMessageQueueFileName), log);
  {
    // The queue's size, not its content, which can run to megabytes.
    const MessageQueueState state = server.MessageQueue->Snapshot();
    log.Info(PluginTransactionID(), "Tray message", "mq: %v",
             base::Format("{Messages:%d FutureMessages:%d Users:%d}", state.MessageMap.size(),
                          state.FutureMessages.size(), state.UserMapping.size()));
  }
  server.AgentCoreConfig = ReadAgentCoreConfig();

  server.Cfg = *config;
  server.Logger = log;
  server.Flag = &flag;
  server.GlobalWait = &wait;
  server.AgentToPluginPipe = resolved.agentToPluginPipe;
  server.PluginToAgentPipe = resolved.pluginToAgentPipe;
  server.exitProcess = [](int status) { EndProcess(status); };
  server.runExchangeServer = [] {
    ServerStart(server.MessageQueue, server.UIInMessageChan, exchange::kPort, *server.Flag, server.Logger,
                server.AgentCoreConfig);
  };
  server.Process(*listener);
}

}  // namespace brivel::plugin
