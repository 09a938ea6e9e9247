// The main window's history: the generic table with the history's rows
// (group headers, the empty state, and messages).
#pragma once

#include <vector>

#include "brivel-tray/config/resources.h"
#include "brivel-tray/events/tray_windows.h"
#include "brivel-tray/ui/messagetable/empty_row.h"
#include "brivel-tray/ui/messagetable/header_row.h"
#include "brivel-tray/ui/messagetable/message_row.h"
#include "brivel-tray/ui/messagetable/message_table.h"
#include "brivel-tray/ui/messagetable/row_style.h"
#include "common/base/error.h"

namespace brivel::tray::ui {

class MessageViewTable {
 public:
  explicit MessageViewTable(MessageRowStyle style) : style_(std::move(style)) {}

  [[nodiscard]] base::Result<void> Init(HINSTANCE instance, HWND parent, int x, int y, int width, int height) {
    return table_.Init(instance, parent, 0, x, y, width, height);
  }
  [[nodiscard]] base::Result<void> LoadImages(HINSTANCE instance, const Resources& resources) {
    return bitmaps_.LoadImages(instance, resources);
  }
  // Replaces every row: the headers and messages of `model` (already
  // grouped), or the empty state when it is empty.
  [[nodiscard]] base::Result<void> SetRows(const std::vector<MessageListItem>& model);

  [[nodiscard]] MessageTable& Table() { return table_; }
  [[nodiscard]] const MessageTable& Table() const { return table_; }
  [[nodiscard]] MessageRowStyle& Style() { return style_; }

 private:
  MessageRowStyle style_;
  ListBitmaps bitmaps_;
  MessageTable table_;  // after what its rows refer to
};

}  // namespace brivel::tray::ui
