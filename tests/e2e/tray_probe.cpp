// tray-probe: the tray application's core (exchange client, event
// processing, the menu model) without its windows, for the whole-program
// tests. It polls the plugin service as the account it runs under, answers
// each popup it is asked to show with the reply given on its command line
// and then closes it (the read mark), and ends once it has answered the
// number of popups asked for and the answers have left.
//
//   tray-probe --resources DIR [--reply TEXT] [--answers N] [--limit-s S]
//
// Prints one line per thing the windows were asked to do: "shown <id>
// <icon> <title>", "list <rows>", "quit". Exit status 0 when every popup
// was answered within the time limit, 1 otherwise, 2 for a usage error.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brivel-tray/config/download.h"
#include "brivel-tray/events/events.h"
#include "brivel-tray/events/null_windows.h"
#include "common/base/file.h"
#include "common/base/utf.h"
#include "common/sys/process.h"

namespace brivel::tray {
namespace {

struct Settings {
  std::filesystem::path resources;
  std::string reply = "OK";
  int answers = 1;
  int limitSeconds = 60;
};

void Say(const std::string& line) {
  static std::mutex mu;  // one line at a time from every task
  std::lock_guard lock(mu);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class ProbeWindows final : public NullWindows {
 public:
  explicit ProbeWindows(const Settings& settings) : settings_(settings) {}

  void Connect(PopoverQueue popover) { popover_ = std::move(popover); }
  [[nodiscard]] int Answered() const { return answered_; }

  void SetMessageList(std::vector<MessageListItem> items) override {
    Say("list " + std::to_string(items.size()));
  }
  base::Result<void> MessageBoxShow(const MessageBoxRequest& request) override {
    Say("shown " + request.MessageID + " " + request.Icon + " " + request.Title);
    // As a user would: answer, then close the popup, which lets the next one up.
    (void)popover_->TrySend({.Action = MessageType::MessageTypeReply, .MessageID = request.MessageID,
                             .ReplyText = settings_.reply});
    (void)popover_->TrySend(
        {.Action = MessageType::MessageTypeReply, .MessageID = request.MessageID, .ReplyText = std::string(kReadMark)});
    ++answered_;
    return {};
  }
  void Quit() override { Say("quit"); }

 private:
  const Settings& settings_;
  PopoverQueue popover_;
  std::atomic<int> answered_{0};
};

int Usage(const std::string& why) {
  std::fprintf(stderr, "tray-probe: %s\nusage: tray-probe --resources DIR [--reply TEXT] [--answers N] [--limit-s S]\n",
               why.c_str());
  return 2;
}

int Run(const std::vector<std::string>& args) {
  Settings settings;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return Usage(args[i] + " needs a value");
    const std::string& value = args[++i];
    if (args[i - 1] == "--resources") {
      settings.resources = base::PathFromUtf8(value);
    } else if (args[i - 1] == "--reply") {
      settings.reply = value;
    } else if (args[i - 1] == "--answers") {
      settings.answers = std::atoi(value.c_str());
    } else if (args[i - 1] == "--limit-s") {
      settings.limitSeconds = std::atoi(value.c_str());
    } else {
      return Usage("unknown option " + args[i - 1]);
    }
  }
  if (settings.resources.empty()) return Usage("name the resource folder with --resources");

  logger::Config config;
  config.ServiceName = "TRAY_PROBE";
  config.Destination = logger::Destination::kStderr;
  auto log = logger::Create(config);
  if (!log) return Usage(log.error().Text());

  auto account = sys::ProcessOwner(sys::CurrentProcessID());
  if (!account) {
    std::fprintf(stderr, "tray-probe: the account of this program is unknown: %s\n", account.error().Text().c_str());
    return 1;
  }
  // A configuration to reload when the chat's availability changes.
  const Resources resources(settings.resources / "user", settings.resources);
  std::error_code ignored;
  std::filesystem::create_directories(resources.UserFolder(), ignored);
  if (!std::filesystem::exists(resources.ConfigurationPath())) {
    std::FILE* file = _wfopen(resources.ConfigurationPath().c_str(), L"wb");
    if (file) {
      std::fputs("{}", file);
      std::fclose(file);
    }
  }

  ProbeWindows windows(settings);
  PollValues values;
  OutgoingQueue outgoing = base::MakeChannel<model::UIEvent>(kOutgoingQueueCapacity);
  QuitQueue quit = base::MakeChannel<bool>(kQuitQueueCapacity);
  base::DefaultTimeSource clock;
  const ChatKey chatKey;
  Quitter quitter(windows, quit, *log);
  Menu menu(windows, resources, values, outgoing, quitter, chatKey, *account, DefaultSystemActions(), clock, *log);
  EventOptions options;
  options.fetch = [](std::string_view url, const std::filesystem::path& target) { return DownloadFile(url, target); };
  EventProcessor events(windows, menu, quitter, values, outgoing, resources, *account, DefaultSystemActions(), clock,
                        *log, options);
  windows.Connect(events.Popover());
  menu.Refresh({});
  events.StartMessageHandler();
  events.StartPopoverTask();
  // The tray's own check of who holds the port; the test sets the setting
  // that trusts a service of this account, as Wine has no other.
  ServiceTrust trust(SystemTrustPolicy(*log, "tray-probe"), *log);
  ExchangeClient client(*account, outgoing, quit, values, trust, *log);

  std::atomic<bool> done{false};
  std::thread watch([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(settings.limitSeconds);
    while (!done && std::chrono::steady_clock::now() < until) {
      if (windows.Answered() >= settings.answers && outgoing->Size() == 0) {
        // A few more polls carry the answers out.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    quitter.Quit();
  });
  client.clientLoop([&](std::vector<model::UIEvent> polled, std::optional<model::UIEvent> extra) {
    events.ProcessEvents(std::move(polled), std::move(extra));
  });
  done = true;
  watch.join();
  const bool ok = windows.Answered() >= settings.answers && client.Pending() == 0;
  Say(ok ? "done" : "not done: " + std::to_string(windows.Answered()) + " answered");
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace brivel::tray

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(brivel::base::WideToUtf8Lossy(argv[i]));
  return brivel::tray::Run(args);
}
