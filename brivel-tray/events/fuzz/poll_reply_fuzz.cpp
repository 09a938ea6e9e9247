// A poll reply as any program that holds the exchange port could send it:
// decompressed, decoded, and acted on by the tray's event processing as the
// polling loop does, with windows that only record and system actions that
// start nothing. No pause per event, and expiry timers long enough never to
// fire during a run, so that each input gives the same history and the same
// popup decisions.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <zlib.h>

#include "brivel-tray/config/chat_token.h"
#include "brivel-tray/events/events.h"
#include "brivel-tray/events/fuzz/fuzz_support.h"
#include "brivel-tray/events/null_windows.h"
#include "common/base/json.h"

namespace brivel::tray {
namespace {

using fuzz::Check;

constexpr std::string_view kAccount = "ACME\\John Smith";
constexpr std::string_view kFlushPrefix = "fuzz-flush-";

// Records the history and the popups. Each popup goes again at once (the
// user closed it) so that the next one may come; one without text cannot be
// shown, which tries the core's failure path.
class RecordingWindows final : public NullWindows {
 public:
  void SetMessageList(std::vector<MessageListItem> items) override {
    ++lists;
    lastList = std::move(items);
  }

  base::Result<void> MessageBoxShow(const MessageBoxRequest& request) override {
    Check(!request.Icon.empty() && !request.Title.empty(), "a popup has an icon and a title");
    if (request.MessageID.starts_with(kFlushPrefix)) {
      events->PopupDismissed(request.MessageID);
      std::lock_guard lock(mu_);
      flushed = request.MessageID;
      changed_.notify_all();
      return {};
    }
    {
      std::lock_guard lock(mu_);
      shown.insert(request.MessageID);
    }
    if (request.Text.empty()) return base::Fail("the popup cannot be shown");
    events->PopupDismissed(request.MessageID);
    return {};
  }

  // Waits until the message handler has put up the popup `id`: every
  // message queued before it has then been decided.
  void WaitForFlush(const std::string& id) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return flushed == id; });
  }

  std::set<std::string> TakeShown() {
    std::lock_guard lock(mu_);
    return std::exchange(shown, {});
  }

  EventProcessor* events = nullptr;
  // Used by the polling side only.
  int lists = 0;
  std::vector<MessageListItem> lastList;

 private:
  std::mutex mu_;  // guards flushed and shown
  std::condition_variable changed_;
  std::string flushed;
  std::set<std::string> shown;
};

// The core as the tray assembles it, made once for the whole run.
struct Core {
  Core()
      : folder(fuzz::RunFolder("poll_reply_fuzz")),
        resources(InitTrayConfig(folder / "profile", folder / "Brivel" / "bin" / "platform-brivel-tray.exe")) {
    std::filesystem::create_directories(resources.InstallFolder());
    // A refresh reads this configuration and rebuilds the menu.
    fuzz::WriteFile(resources.ConfigurationPath(), R"({"IconFile":"default_icon.png","IconTooltip":"Brivel",
                                                      "Menu":[{"Title":"Help Desk Chat","Action":"OpenUrl"}]})");
    windows.events = &events;
    events.StartMessageHandler();
  }

  static SystemActions Stubs() {
    return {.runCommand = [](const std::string&) -> base::Result<void> { return {}; },
            .openUrl = [](const std::string&) -> base::Result<void> { return {}; },
            .executablePath = []() -> base::Result<std::filesystem::path> {
              return std::filesystem::path("C:/Brivel/bin/platform-brivel-tray.exe");
            },
            .startProgram = [](const std::filesystem::path&, const std::string&) -> base::Result<void> {
              return {};
            }};
  }

  std::filesystem::path folder;
  logger::Log log = fuzz::RenderingLog();
  Resources resources;
  RecordingWindows windows;
  PollValues values;
  OutgoingQueue outgoing = base::MakeChannel<model::UIEvent>(kOutgoingQueueCapacity);
  QuitQueue quit = base::MakeChannel<bool>(kQuitQueueCapacity);
  base::FixedTimeSource clock{base::TimePoint(std::chrono::seconds(1765700000))};
  ChatKey chatKey;
  Quitter quitter{windows, quit, log};
  Menu menu{windows, resources, values, outgoing, quitter, chatKey, std::string(kAccount), Stubs(), clock, log};
  EventProcessor events{windows,
                        menu,
                        quitter,
                        values,
                        outgoing,
                        resources,
                        std::string(kAccount),
                        Stubs(),
                        clock,
                        log,
                        EventOptions{.eventPause = std::chrono::milliseconds(0),
                                     .timerExtension = std::chrono::hours(24),
                                     .fetch = [](std::string_view, const std::filesystem::path&)
                                         -> base::Result<void> { return base::Fail("no network"); },
                                     .popover = nullptr}};
  std::uint64_t inputs = 0;
};

// The text as a gzip member of stored blocks: what the reader sees is a
// valid datagram, and the run does not pay for a compressor's set-up on
// every input.
std::string StoredGzip(std::string_view text) {
  constexpr std::size_t kBlockBytes = 65535;
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  std::size_t at = 0;
  do {
    const std::size_t take = std::min(kBlockBytes, text.size() - at);
    out.push_back(at + take == text.size() ? 1 : 0);  // the last block says so
    put(static_cast<std::uint32_t>(take), 2);
    put(static_cast<std::uint32_t>(~take & 0xFFFF), 2);
    out.append(text.substr(at, take));
    at += take;
  } while (at < text.size());
  put(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))), 4);
  put(static_cast<std::uint32_t>(text.size()), 4);
  return out;
}

bool IsListed(const model::UIEvent& event) {
  const std::string* icon = event.FindParameter("icon");
  return event.Name == model::kEventMessage && icon && (*icon == kIconMessage || *icon == kIconWarning);
}

}  // namespace
}  // namespace brivel::tray

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivel;
  using namespace brivel::tray;
  static Core* core = new Core();  // never destroyed: its tasks run until the process ends
  if (size == 0) return 0;

  // The first byte chooses what the rest is: odd, the datagram as it
  // arrives; even, the reply's text, compressed here, so that mutations
  // reach the decoder and the event processing instead of the gzip checks.
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto text = unzipData(data[0] % 2 == 0 ? StoredGzip(rest) : std::string(rest));
  if (!text) return 0;
  auto reply = base::json::Read<model::UIMessage>(*text);
  if (!reply) {
    Check(!reply.error().Text().empty(), "errors say something");
    (void)LoggableReply(*text);
    return 0;
  }

  std::optional<model::UIEvent> extra;
  if (core->values.Update(reply->EndpointID, reply->HelpDeskChatAuth)) {
    extra = model::UIEvent{.Name = std::string(model::kEventRefreshConfig)};
  }
  std::set<std::string> newMessages;
  std::vector<std::int64_t> listedDates;
  for (const model::UIEvent& event : reply->Events) {
    if (event.IsNew && event.Name == model::kEventMessage) {
      const std::string* id = event.FindParameter("id");
      newMessages.insert(id ? *id : std::string());
    }
    if (IsListed(event)) listedDates.push_back(event.Date);
  }

  // The main window is open: the history is handed over whatever changed.
  core->events.ForceUpdate();
  core->events.ProcessEvents(reply->Events, extra);
  Check(core->windows.lists > 0, "an open window gets the history");
  Check(core->windows.lastList.size() == listedDates.size(), "the history lists exactly the listed messages");
  for (std::size_t i = 0; i < listedDates.size(); ++i) {
    Check(core->windows.lastList[i].Date == listedDates[i], "the history keeps the reply's order");
  }

  // The same reply again, served before: nothing new, nothing handed over.
  const int lists = core->windows.lists;
  for (model::UIEvent& event : reply->Events) event.IsNew = false;
  core->events.ProcessEvents(reply->Events, std::nullopt);
  Check(core->windows.lists == lists, "a repeated reply changes nothing");

  // Every popup asked for belongs to a new message of this reply.
  const std::string flush = std::string(kFlushPrefix) + std::to_string(++core->inputs);
  core->events.processEvent(model::UIEvent{.Name = std::string(model::kEventMessage),
                                           .Parameters = model::StringMap{{"id", flush}, {"text", "-"}}});
  core->windows.WaitForFlush(flush);
  for (const std::string& id : core->windows.TakeShown()) {
    Check(newMessages.contains(id), "popups come from new messages only");
  }

  // An empty reply ends the run's state: the next input starts afresh.
  core->events.ProcessEvents({}, std::nullopt);
  Check(core->windows.lastList.empty() || listedDates.empty(), "messages that went leave the history");
  (void)core->values.Update({}, {});
  core->windows.lastList.clear();
  while (core->outgoing->TryReceive()) {
  }
  return 0;
}
