// The transaction text that the plugin service passes to its log calls. It
// starts as kDefaultTransactionID; the message and close-notification
// requests replace it with their request ID, so that the lines that follow
// (from every task) can be matched to the agent core's request.
#pragma once

#include <string>
#include <string_view>

namespace brivel::plugin {

inline constexpr std::string_view kDefaultTransactionID = "brivel-plugin";

// Written on the main task, read by every task: both are safe to call from any
// thread, and a reader sees either the old or the new text, never a mix.
[[nodiscard]] std::string PluginTransactionID();
void SetPluginTransactionID(std::string id);

}  // namespace brivel::plugin
