/*
 * Keeps the keyboard's row in the history table and works out where each key moves it. Target only
 * computes a row, though Page Up and Down already scroll the table. Mark then stores the row and
 * scrolls it into view. Settle and Find set row_ again after the table changes. MessageRow skips
 * every row that does not take focus.
 */
#include "brivel-tray/ui/mainwindow/history_keyboard.h"

#include "brivel-tray/ui/messagetable/message_row.h"

namespace brivel::tray::ui {

int HistoryKeyboard::Settle() {
  // MessageRow(row_, +1) gives row_ back only when that row still takes focus; otherwise the
  // keyboard moves to the first message.
  if (row_ < 0 || MessageRow(row_, +1) != row_) row_ = MessageRow(0, +1);
  return row_;
}

void HistoryKeyboard::Find(const std::string& message) {
  row_ = -1;
  // An empty ID finds nothing and skips the scan. With duplicates, the last matching row wins.
  for (int i = 0; static_cast<std::size_t>(i) < table_.Count() && !message.empty(); ++i) {
    if (RowMessage(i) == message) row_ = i;
  }
}

std::string HistoryKeyboard::RowMessage(int row) const {
  if (row < 0) return {};
  // Rows that are not message items give an empty ID.
  const auto* item = dynamic_cast<const MessageTableItem*>(table_.Item(static_cast<std::size_t>(row)));
  return item != nullptr ? item->MessageId() : std::string();
}

int HistoryKeyboard::MessageRow(int from, int step) const {
  // The loop stops at either end of the table, so a start out of range gives -1 at once.
  for (int i = from; i >= 0 && static_cast<std::size_t>(i) < table_.Count(); i += step) {
    if (table_.Item(static_cast<std::size_t>(i))->TakesFocus()) return i;
  }
  return -1;
}

int HistoryKeyboard::Target(WPARAM key, bool inHistory) {
  const int last = static_cast<int>(table_.Count()) - 1;
  const bool onHistory = inHistory && row_ >= 0;
  // A stale or missing row counts as the first message, so Home, End and the page keys start from
  // a real row.
  const int current = row_ >= 0 && MessageRow(row_, +1) == row_ ? row_ : MessageRow(0, +1);
  int target = current;
  switch (key) {
    case VK_UP:
      // Before the keyboard is on a history row, the arrows leave the target at current.
      if (onHistory) target = MessageRow(row_ - 1, -1);
      break;
    case VK_DOWN:
      if (onHistory) target = MessageRow(row_ + 1, +1);
      break;
    case VK_HOME:
      target = MessageRow(0, +1);
      break;
    case VK_END:
      target = MessageRow(last, -1);
      break;
    default: {
      // A page as the scroll bar pages, and the mark on the first message
      // now in view; at either end, the first or last message.
      const bool down = key == VK_NEXT;
      const int top = table_.TopIndex();
      if (down) {
        table_.PageDown();
      } else {
        table_.PageUp();
      }
      const int moved = table_.TopIndex();
      // The top did not move, so the list could go no further that way; the target jumps to the
      // end message in that direction.
      if (moved == top) {
        target = down ? MessageRow(last, -1) : MessageRow(0, +1);
      } else {
        target = MessageRow(moved, +1);
        // When no message lies at or below the new top, the target falls back to the nearest
        // message above it.
        if (target < 0) target = MessageRow(moved, -1);
      }
      break;
    }
  }
  // With no message found, the row stays at current, which is -1 on a table with no messages.
  return target >= 0 ? target : current;
}

bool HistoryKeyboard::Mark(int row) {
  if (row < 0) return false;
  row_ = row;
  // A heading comes into view with the first message under it.
  if (row > 0 && !table_.Item(static_cast<std::size_t>(row) - 1)->TakesFocus()) table_.ScrollIntoView(row - 1);
  table_.ScrollIntoView(row);
  return true;
}

}  // namespace brivel::tray::ui
