// platform-brivel-tray: the tray application of one signed-in user. Logs to
// the user's Tessivar folder, loads its configuration, keeps one copy per
// account, brings up the main window with its icon, polls the plugin
// service and ends through Quit (the menu, the stop event, a restart, a
// second copy) or the end of the session.
#include "brivel-tray/ui/common/win32.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "brivel-tray/config/chat_token.h"
#include "brivel-tray/config/configuration.h"
#include "brivel-tray/config/download.h"
#include "brivel-tray/config/resources.h"
#include "brivel-tray/events/events.h"
#include "brivel-tray/events/menu.h"
#include "brivel-tray/events/quit.h"
#include "brivel-tray/main/startup.h"
#include "brivel-tray/main/stop_event.h"
#include "brivel-tray/network/client.h"
#include "brivel-tray/events/global_timer.h"
#include "brivel-tray/network/transaction.h"
#include "brivel-tray/ui/common/fonts.h"
#include "brivel-tray/ui/common/window.h"
#include "brivel-tray/ui/hosted/hosted_factory.h"
#include "brivel-tray/ui/mainwindow/main_window.h"
#include "common/base/file.h"
#include "common/base/utf.h"
#include "common/sys/com.h"
#include "common/sys/folders.h"
#include "common/sys/process.h"
#include "common/sys/thread_name.h"

namespace brivel::tray {
namespace {

constexpr std::string_view kLoadingFailed = "BrivelTrayLoadingFailed";
constexpr int kBalloonMs = 3000;
// The list window's three fonts; it makes its own, but start-up checks
// that the family gives them.
constexpr int kContactDetailsFontHeights[] = {24, 18, 14};

// Ends the process without running static destructors under tasks that
// still work; the log is flushed first.
[[noreturn]] void EndProcess(int status) {
  (void)logger::Get().Sync();
  std::fflush(stdout);
  std::fflush(stderr);
  sys::EndThisProcess(status);
}

base::Result<void> CreateContactDetailsBoxFont(const Resources& resources, ui::FontCatalog& catalog) {
  for (int height : kContactDetailsFontHeights) {
    auto font = ui::CreateFont(height, ui::kFontFace, false, false, resources, catalog);
    if (!font) return base::Fail(font.error());
  }
  return {};
}

// What the popup expiry timer adds to a message's validity: ten minutes,
// unless the setting shortens it (a test that must see a popup expire).
std::chrono::milliseconds TimerExtension(const logger::Log& log, const std::string& startID) {
  const std::wstring name = base::Utf8ToWideLossy(kTimerExtensionSetting);
  // _wgetenv, not getenv: the latter hands back the ANSI code page's idea of
  // the value.
  const wchar_t* value = _wgetenv(name.c_str());
  if (value == nullptr || *value == L'\0') return kTimerExtension;
  auto extension = ParseTimerExtension(base::WideToUtf8Lossy(value));
  if (!extension) {
    log.Error(startID, "TimerExtensionInvalid", "%s ignored: %v", kTimerExtensionSetting, extension.error());
    return kTimerExtension;
  }
  log.Info(startID, "popup expiry extension set by %s: %v", kTimerExtensionSetting, *extension);
  return *extension;
}

ListTrayProcesses SystemProcesses() {
  return []() -> base::Result<std::vector<TrayProcess>> {
    auto listed = sys::ListProcesses();
    if (!listed) return base::Fail(listed.error());
    std::vector<TrayProcess> out;
    for (const sys::ProcessEntry& entry : *listed) {
      auto path = sys::ProcessPath(entry.ProcessID);
      auto owner = sys::ProcessOwner(entry.ProcessID);
      auto started = sys::ProcessStartTime(entry.ProcessID);
      if (!path || !owner || !started) continue;
      out.push_back({entry.ProcessID, std::move(*path), std::move(*owner), *started});
    }
    return out;
  };
}

int Run(const std::vector<std::string>& args) {
  const std::string startID = GetTransactionID();
  auto account = sys::ProcessOwner(sys::CurrentProcessID());
  auto localAppData = sys::FolderFromEnvironment("LOCALAPPDATA");
  std::error_code ignored;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(ignored);
  auto logPath = getLogFilePath(localAppData ? *localAppData : std::filesystem::path(), temporary,
                                account ? *account : std::string());
  auto profile = sys::FolderFromEnvironment("USERPROFILE");
  auto program = sys::CurrentProgramPath();
  const Resources resources =
      InitTrayConfig(profile ? *profile : std::filesystem::path(), program ? *program : std::filesystem::path());

  logger::Config settings;
  settings.ServiceName = std::string(kTrayServiceName);
  settings.FileName = logPath ? base::PathToUtf8(*logPath) : std::string();
  settings.MaxSize = kLogMaxSizeMegabytes;
  settings.MaxBackups = kLogMaxBackups;
  settings.Destination = logPath ? logger::Destination::kFile : logger::Destination::kStderr;
  auto created = logger::Create(settings);
  if (!created) {
    std::printf("%s\n", created.error().Text().c_str());
    return 0;
  }
  const logger::Log log = *created;
  if (!account) {
    log.Info(startID, "BrivelTray Started");
    // Polling as nobody would file the user's answers under the wrong name.
    log.Error(startID, std::string(kLoadingFailed), "the account of this program is unknown: %+v", account.error());
    EndProcess(0);
  }
  log.Info(startID, "BrivelTray Started for user: %s", *account);
  if (!profile || !program) {
    log.Error(startID, std::string(kLoadingFailed), "the profile folder or program path is unknown: %+v",
              !profile ? profile.error() : program.error());
    EndProcess(0);
  }

  const FetchFile fetch = [](std::string_view url, const std::filesystem::path& target) {
    return DownloadFile(url, target);
  };
  auto configuration = loadConfiguration(resources.UserFolder(), resources.ConfigurationPath(), fetch, log);
  if (!configuration) {
    log.Error(startID, std::string(kLoadingFailed), "error in loading brivel tray configuration %+v",
              configuration.error());
    EndProcess(0);
  }

  ui::EnablePerMonitorDpiAwareness();
  // This thread is the window thread: a single-threaded apartment, so that
  // screen readers in other processes reach the windows' parts through its
  // message loop. Without COM the windows still work, undescribed.
  const sys::ComApartment com;
  if (!com.Usable()) {
    log.Warn(startID, "COM is unusable on the window thread: %s",
             sys::ComError("CoInitializeEx", com.Result()).Text());
  }
  // The list window is start-up's own step; the main window hosts it later.
  ui::ListViewWindow listView;
  auto instance = ui::GetInstance();
  if (auto made = instance ? listView.Create(*instance, resources) : base::Result<void>(base::Fail(instance.error()));
      !made) {
    log.Error(startID, std::string(kLoadingFailed), "error in list view window init %+v", made.error());
    EndProcess(0);
  }
  const auto popover = base::MakeChannel<MessageParams>(kPopoverQueueCapacity);
  const QuitQueue quit = base::MakeChannel<bool>(kQuitQueueCapacity);
  const MenuQueue menuQueue = base::MakeChannel<MenuCommand>(kMenuQueueCapacity);
  ui::SystemFonts fonts;
  const int dpi = ui::WindowDpi(nullptr);
  auto shared = ui::PrepareFonts(resources, dpi, fonts);
  if (!shared) {
    log.Error(startID, std::string(kLoadingFailed), "error in prepare fonts %+v", shared.error());
    EndProcess(0);
  }
  const OutgoingQueue outgoing = base::MakeChannel<model::UIEvent>(kOutgoingQueueCapacity);
  if (auto listFonts = CreateContactDetailsBoxFont(resources, fonts); !listFonts) {
    log.Error(startID, std::string(kLoadingFailed), "error in prepare fonts %+v", listFonts.error());
    EndProcess(0);
  }

  // The windows are made first: the core's tasks talk to them. The core's
  // objects are reached from the windows' callbacks only once they exist.
  EventProcessor* events = nullptr;
  std::function<void()> ready;
  ui::MainWindowOptions options;
  options.fonts = std::move(*shared);
  options.ready = [&ready] { ready(); };
  options.qaMode = configuration->QAMode;
  options.menuQueue = menuQueue;
  options.popoverQueue = popover;
  options.forceUpdate = [&events] {
    if (events != nullptr) events->ForceUpdate();
  };
  options.configuration = *configuration;
  options.resources = &resources;
  options.log = log;
  ui::HostedWindowFactories hosted = ui::MakeHostedWindowFactories(
      [&events](const std::string& id) {
        if (events != nullptr) events->PopupDismissed(id);
      },
      listView, [&events](const MessageParams& ticket) { return events == nullptr || events->TicketFits(ticket); });
  options.popups = std::move(hosted.popups);
  options.infoWindows = std::move(hosted.infoWindows);
  options.dpi = 0;
  ui::MainWindow window(std::move(options));

  PollValues values;
  const base::DefaultTimeSource clock;
  const ChatKey chatKey = ChatKey::Load(log);
  Quitter quitter(window, quit, log);
  Menu menu(window, resources, values, outgoing, quitter, chatKey, *account, DefaultSystemActions(), clock, log,
            menuQueue);
  EventOptions eventOptions;
  eventOptions.fetch = fetch;
  eventOptions.popover = popover;
  eventOptions.timerExtension = TimerExtension(log, startID);
  EventProcessor processor(window, menu, quitter, values, outgoing, resources, *account, DefaultSystemActions(),
                           clock, log, eventOptions);
  events = &processor;
  processor.StartMessageHandler();
  ServiceTrust trust(SystemTrustPolicy(log, startID), log);
  ExchangeClient client(*account, outgoing, quit, values, trust, log);

  // Left running at the process end: it waits on the system without limit.
  std::thread stopListener([&] {
    sys::NameThisThread("stop event");
    SetupEventListner(startID, sys::kStopEventName, [&]() -> base::Result<void> {
      log.Info(startID, "[Callback] Brivel tray is stopping after receiving Global Named Event");
      quitter.Quit();
      return {};
    }, log);
  });
  std::thread polling;

  ready = [&] {
    const std::string id = GetTransactionID();
    const ThisCopy self{.processID = sys::CurrentProcessID(),
                        .startTime = sys::ProcessStartTime(sys::CurrentProcessID()).value_or(0),
                        .exeName = ExecutableName(base::PathToUtf8(*program)),
                        .account = *account};
    const auto pause = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    if (checkBrivelIsAlreadyRunning(self, SystemProcesses(), pause)) {
      log.Info(id, std::string(kAnotherCopyText));
      if (configuration->HiddenMode) {
        quitter.Quit();
        return;
      }
      // The notice needs an icon to appear from, and the copy ends once
      // the notice has gone (its time, or the user closed it), not with it.
      menu.ShowIcon(*configuration);
      window.ShowBalloonThen(std::string(kAnotherCopyText), "Error", kBalloonMs, BalloonIcon::kError,
                             [&quitter] { quitter.Quit(); });
      return;
    }
    menu.Refresh(*configuration);
    menu.StartMenuTask();
    processor.StartPopoverTask();
    if (!configuration->QAMode && args.size() == 2 && !configuration->HiddenMode) {
      window.ShowBalloon(args[1], "Info", kBalloonMs, BalloonIcon::kInfo);
    }
    polling = std::thread([&] {
      sys::NameThisThread("polling");
      client.clientLoop([&](std::vector<model::UIEvent> polled, std::optional<model::UIEvent> extra) {
        processor.ProcessEvents(std::move(polled), std::move(extra));
      });
    });
  };

  log.Info(startID, "BrivelTray Started in Run mode");
  if (auto ran = window.Run(); !ran) {
    log.Error(startID, std::string(kLoadingFailed), "error in creating main window %+v", ran.error());
  }
  EndProcess(0);
}

}  // namespace
}  // namespace brivel::tray

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(brivel::base::WideToUtf8Lossy(argv[i]));
  return brivel::tray::Run(args);
}
