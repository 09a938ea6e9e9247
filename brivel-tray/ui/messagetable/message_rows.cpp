/*
 * Rebuilds the history in a single replacement from a model that is already grouped. An item with
 * header text becomes a group header, and every other item becomes a message row, with the warning
 * bitmaps when its icon is the warning icon. A model with no items yields just the empty-state
 * row.
 */
#include "brivel-tray/ui/messagetable/message_rows.h"

#include <memory>

namespace brivel::tray::ui {

base::Result<void> MessageViewTable::SetRows(const std::vector<MessageListItem>& model) {
  std::vector<std::unique_ptr<MessageItem>> rows;
  if (model.empty()) rows.push_back(std::make_unique<MessageTableNoMessagesItem>(style_, bitmaps_.empty));
  // Reserving after the empty-state row is pushed keeps that row, since it is 0 here.
  rows.reserve(model.size());
  for (const MessageListItem& item : model) {
    if (!item.HeaderText.empty()) {
      rows.push_back(
          std::make_unique<MessageTableHeader>(style_, item.HeaderText, item.ShowSeparator, colour::kSeparator));
    } else {
      const bool warning = item.Icon == kWarningIcon;
      rows.push_back(std::make_unique<MessageTableItem>(table_, style_, item,
                                                        warning ? bitmaps_.warning : bitmaps_.message,
                                                        warning ? bitmaps_.replyWarning : bitmaps_.reply));
    }
  }
  return table_.Replace(std::move(rows));
}

}  // namespace brivel::tray::ui
