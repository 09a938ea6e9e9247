// Texts that more than one window shows, as the system words them.
#pragma once

#include <string_view>

namespace brivel::tray::ui {

// What a reply box shows until it is first focused.
inline constexpr std::string_view kReplyPlaceholder = "Send a quick reply...";
inline constexpr std::string_view kReplySentText = "Reply Sent";

}  // namespace brivel::tray::ui
