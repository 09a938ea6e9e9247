/*
 * Keeps answers given in the tray until the service's list carries them. Record stores each reply
 * or reboot reply under its message ID; a later answer to the same message replaces the earlier
 * one. Apply lays the kept answers onto each new list, and AnswerFor reads one.
 */
#include "brivel-tray/ui/mainwindow/answer_overlay.h"

#include <set>

namespace brivel::tray::ui {

bool AnswerOverlay::Record(const MessageParams& params) {
  // A reply whose text is only the read mark is no answer; a reboot reply always is.
  const bool answer = (params.Action == MessageType::MessageTypeReply && params.ReplyText != kReadMark) ||
                      params.Action == MessageType::MessageTypeRebootReply;
  if (!answer || params.MessageID.empty()) return false;
  answers_[params.MessageID] = params.ReplyText;
  return true;
}

void AnswerOverlay::Apply(std::vector<MessageListItem>& items) {
  std::set<std::string_view> listed;
  for (MessageListItem& item : items) {
    listed.insert(item.ID);
    const auto kept = answers_.find(item.ID);
    if (kept == answers_.end()) continue;
    if (item.ReplySent) {
      answers_.erase(kept);  // the service has it: its word from now on
      continue;
    }
    item.ReplySent = true;
    item.ReplyText = kept->second;
  }
  // Drops every kept answer whose message this list no longer holds. listed views the items' IDs
  // only during this call.
  std::erase_if(answers_, [&](const auto& entry) { return !listed.contains(entry.first); });
}

std::optional<std::string> AnswerOverlay::AnswerFor(std::string_view id) const {
  const auto kept = answers_.find(id);
  if (kept == answers_.end()) return std::nullopt;
  return kept->second;
}

}  // namespace brivel::tray::ui
