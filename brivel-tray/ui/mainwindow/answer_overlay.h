// Answers the user gave in this tray that the plugin service's list does
// not carry yet. Portable, so that its rules are tested natively.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brivel-tray/events/tray_windows.h"

namespace brivel::tray::ui {

// Answers given in this tray, in a popup or in the history, that the
// plugin service's list does not show yet: the service learns of an answer
// at the next poll and the list the window is handed may be older than
// that (the window shown in between). The history shows each answer at
// once and keeps showing it until a list carries it.
class AnswerOverlay {
 public:
  // Keeps an answer (a popup's or the history's answer, a reboot choice);
  // read marks and tickets are none. True when it kept it.
  bool Record(const MessageParams& params);
  // Marks every listed message that has a kept answer and no answer of
  // its own as answered with it. A message whose list shows an answer
  // (the service has it) or that is gone is forgotten.
  void Apply(std::vector<MessageListItem>& items);
  [[nodiscard]] std::optional<std::string> AnswerFor(std::string_view id) const;
  [[nodiscard]] std::size_t Size() const { return answers_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> answers_;  // message ID to answer
};

}  // namespace brivel::tray::ui
