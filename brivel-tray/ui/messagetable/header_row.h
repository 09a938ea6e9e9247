// A group header of the history ("Today", "Last 30 days (12)"), with a
// rule above and below when the group is not the first.
#pragma once

#include <string>

#include "brivel-tray/ui/messagetable/message_table.h"
#include "brivel-tray/ui/messagetable/row_style.h"

namespace brivel::tray::ui {

class MessageTableHeader final : public MessageItem {
 public:
  MessageTableHeader(const MessageRowStyle& style, std::string text, bool showSeparator, COLORREF separatorColour);
  int Measure(int width, int listHeight) override;
  void Draw(HDC dc, const RECT& row) override;
  [[nodiscard]] int GetHeight() const override { return height_; }
  [[nodiscard]] const std::string& Text() const { return text_; }
  [[nodiscard]] std::wstring SpokenText() const override;

 private:
  const MessageRowStyle& style_;
  std::string text_;
  bool showSeparator_;
  COLORREF separatorColour_;
  int height_ = 0;
};

}  // namespace brivel::tray::ui
