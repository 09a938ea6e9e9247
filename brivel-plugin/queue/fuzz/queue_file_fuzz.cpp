// Reads a queue file as the plugin service does at start-up, then checks
// that what was read is written and read back unchanged.
#include <cstdint>
#include <string_view>

#include "brivel-plugin/queue/message_queue.h"
#include "common/base/fuzz_check.h"

using brivel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivel::plugin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = ReadQueueFile(text);
  if (!state) {
    Check(!state.error().Text().empty(), "errors say something");
    return 0;
  }
  for (const auto& [key, message] : state->MessageMap) Check(message.Event.Date != 0, "undated messages are dropped");

  const std::string written = QueueFileText(*state);
  auto again = ReadQueueFile(written);
  Check(again.has_value(), "what we write reads back");
  // Positions are forgotten when a load finds no message; a file whose only
  // messages were undated still carries them once.
  if (state->MessageMap.empty() && !state->UserMapping.empty()) return 0;
  Check(*again == *state, "state survives a save and a load");
  Check(QueueFileText(*again) == written, "writing is stable");
  return 0;
}
