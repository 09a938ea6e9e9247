// The tray's configuration file as the plugin service could be made to
// write it: read and post-processed as loading does at start and on a
// refresh (icon fetches stubbed), the menu built from it, filtered with the chat on and
// off, and every entry's command carried out with system actions that only
// check what they are given, "OpenUrl" addresses included.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "brivel-tray/config/chat_token.h"
#include "brivel-tray/config/configuration.h"
#include "brivel-tray/events/events.h"
#include "brivel-tray/events/fuzz/fuzz_support.h"
#include "brivel-tray/events/menu.h"
#include "brivel-tray/events/null_windows.h"
#include "common/base/json.h"
#include "common/protocol/url.h"

namespace brivel::tray {
namespace {

using fuzz::Check;

constexpr std::string_view kAccount = "ACME\\John Smith";
constexpr std::string_view kChatKeyBytes = "0123456789abcdef0123456789ABCDEF";

// Hands out distinct submenu handles so that nested menus are walked as the
// real windows walk them.
class MenuWindows final : public NullWindows {
 public:
  base::Result<MenuHandle> AddMenu(MenuHandle, std::string, std::string) override { return ++submenus_; }
  void CleanMenu(std::uint64_t) override { submenus_ = kTopMenu; }

 private:
  MenuHandle submenus_ = kTopMenu;
};

SystemActions CheckingActions() {
  return {.runCommand = [](const std::string&) -> base::Result<void> { return {}; },
          .openUrl = [](const std::string& url) -> base::Result<void> {
            Check(IsOpenableAddress(url), "only addresses are opened");
            return {};
          },
          .executablePath = []() -> base::Result<std::filesystem::path> { return base::Fail("none"); },
          .startProgram = [](const std::filesystem::path&, const std::string&) -> base::Result<void> {
            return {};
          }};
}

struct Core {
  Core()
      : folder(fuzz::RunFolder("configuration_fuzz")),
        resources(InitTrayConfig(folder / "profile", folder / "Brivel" / "bin" / "platform-brivel-tray.exe")) {
    std::filesystem::create_directories(resources.InstallFolder());
    fuzz::WriteFile(resources.InstallFolder() / "default_icon.png", "png");
  }

  std::filesystem::path folder;
  logger::Log log = fuzz::RenderingLog();
  Resources resources;
  MenuWindows windows;
  PollValues values;
  OutgoingQueue outgoing = base::MakeChannel<model::UIEvent>(kOutgoingQueueCapacity);
  QuitQueue quit = base::MakeChannel<bool>(kQuitQueueCapacity);
  base::FixedTimeSource clock{base::TimePoint(std::chrono::seconds(1765700000))};
  ChatKey chatKey{crypto::SecretBytes(kChatKeyBytes)};
  Quitter quitter{windows, quit, log};
  Menu menu{windows, resources, values, outgoing, quitter, chatKey, std::string(kAccount), CheckingActions(),
            clock, log};
};

void ForEachItem(const std::vector<model::MenuItem>& items, const std::function<void(const model::MenuItem&)>& visit) {
  for (const model::MenuItem& item : items) {
    visit(item);
    ForEachItem(item.Menu, visit);
  }
}

}  // namespace
}  // namespace brivel::tray

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivel;
  using namespace brivel::tray;
  static Core* core = new Core();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A web address names a file of the download folder itself, never one
  // elsewhere.
  const std::filesystem::path& downloads = core->resources.UserFolder();
  const FetchFile fetch = [&](std::string_view url, const std::filesystem::path& target) -> base::Result<void> {
    Check(IsFetchedReference(url), "only web addresses are fetched");
    Check(target.parent_path() == downloads && target.filename() != ".." && target.filename() != ".",
          "downloads stay in the download folder");
    return base::Fail("no network");
  };
  // What loading does once the file is read (reading a file per input
  // would cost most of the run's time, and the bytes are the same).
  auto config = base::json::Read<model::Configuration>(text);
  if (!config) {
    Check(!config.error().Text().empty(), "errors say something");
    return 0;
  }
  postProcess(downloads, *config, fetch, core->log);

  // The chat comes and goes with the poll replies.
  const bool chat = size % 2 == 1;
  (void)core->values.Update("endpoint-1", chat ? "chat-auth" : "");
  core->menu.Refresh(*config);

  for (const bool available : {false, true}) {
    TicketSettings tickets;
    filterMenuItems(config->Menu, available, tickets, [&](const model::MenuItem& item) {
      const std::string* os = item.FindParameter("OS");
      Check(!os || *os == "windows", "entries for other systems are left out");
      Check(available || item.Title != kHelpDeskChatTitle, "no chat entry without the chat");
    });
  }

  const UrlValues urlValues = core->menu.CurrentUrlValues();
  ForEachItem(config->Menu, [&](const model::MenuItem& item) {
    const std::string url = buildURL(item.Parameters, urlValues, core->log);
    if (!url.empty()) Check(protocol::ParseUrl(url).has_value(), "a built address reads as an address");
    // Quitting would end the menu for the rest of the run.
    if (item.Action != model::kActionQuit) core->menu.ExecMenuCommand(item);
  });
  while (core->outgoing->TryReceive()) {
  }
  return 0;
}
