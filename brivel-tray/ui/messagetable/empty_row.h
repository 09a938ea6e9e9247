// The history's only row while it has no messages: a bitmap and two lines
// in the middle of the list.
#pragma once

#include "brivel-tray/ui/common/bitmap.h"
#include "brivel-tray/ui/messagetable/message_table.h"
#include "brivel-tray/ui/messagetable/row_style.h"

namespace brivel::tray::ui {

class MessageTableNoMessagesItem final : public MessageItem {
 public:
  MessageTableNoMessagesItem(const MessageRowStyle& style, const Bitmap& icon);
  int Measure(int width, int listHeight) override;
  void Draw(HDC dc, const RECT& row) override;
  [[nodiscard]] int GetHeight() const override { return height_; }
  [[nodiscard]] std::wstring SpokenText() const override;

 private:
  const MessageRowStyle& style_;
  const Bitmap& icon_;
  int bitmapOffsetX_ = 0;
  int bitmapOffsetY_ = 0;
  RECT bigFontTextRect_{};
  RECT smallFontTextRect_{};
  int height_ = 0;
};

}  // namespace brivel::tray::ui
