/*
 * Non-Windows builds get a SystemActions whose four actions all fail with the same message. The
 * core can therefore be built and tested there, while any real start or open reports an error.
 */
#include "brivel-tray/events/system_actions.h"

namespace brivel::tray {

SystemActions DefaultSystemActions() {
  const auto unavailable = [] { return base::Fail("the tray's system actions need Windows"); };
  return {
      .runCommand = [=](const std::string&) -> base::Result<void> { return unavailable(); },
      .openUrl = [=](const std::string&) -> base::Result<void> { return unavailable(); },
      .executablePath = [=]() -> base::Result<std::filesystem::path> { return unavailable(); },
      .startProgram = [=](const std::filesystem::path&, const std::string&) -> base::Result<void> {
        return unavailable();
      },
  };
}

}  // namespace brivel::tray
