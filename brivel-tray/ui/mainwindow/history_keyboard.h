// Where the keyboard is in the main window's history: on one message row,
// which the arrows, Page Up and Down, Home and End move between (headings
// and the empty state are passed over), and which stays with its message
// when the history is replaced. Window thread only.
#pragma once

#include <string>

#include "brivel-tray/ui/common/win32.h"
#include "brivel-tray/ui/messagetable/message_table.h"

namespace brivel::tray::ui {

class HistoryKeyboard {
 public:
  explicit HistoryKeyboard(MessageTable& table) : table_(table) {}

  // The keyboard's row; -1 when none.
  [[nodiscard]] int Row() const { return row_; }
  // Puts the keyboard on a message: its own row while that still is one,
  // the first message otherwise. Gives the row; -1 when there is none.
  int Settle();
  // The message of the keyboard's row, to find it again after the history
  // was replaced; empty when none.
  [[nodiscard]] std::string Message() const { return RowMessage(row_); }
  // The keyboard goes to the row of `message`; with no such row, to none.
  void Find(const std::string& message);

  // The row that `key` moves to: the arrows only once the keyboard is in
  // the history (`inHistory`), the others from anywhere. Page Up and Down
  // page the list as its scroll bar does, and go to the first message then
  // in view. Past the first or last message the row stays where it is.
  [[nodiscard]] int Target(WPARAM key, bool inHistory);
  // Puts the keyboard on `row` and brings it into view, with the heading
  // above it when there is one. False for no row.
  bool Mark(int row);

 private:
  // The message rows: the first at or after `from` in the direction of
  // `step` (+1 or -1); -1 when there is none.
  [[nodiscard]] int MessageRow(int from, int step) const;
  [[nodiscard]] std::string RowMessage(int row) const;

  MessageTable& table_;
  int row_ = -1;
};

}  // namespace brivel::tray::ui
