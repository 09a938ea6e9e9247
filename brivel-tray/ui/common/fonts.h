// The fonts every tray window draws with: created per DPI, installed
// privately from the resource folders when the system lacks the family.
#pragma once

#include <filesystem>
#include <string_view>

#include "brivel-tray/config/resources.h"
#include "brivel-tray/ui/common/gdi.h"
#include "brivel-tray/ui/common/win32.h"
#include "common/base/error.h"

namespace brivel::tray::ui {

// Where fonts come from: the system's families, and the private install of
// a font file. Tests replace it to see what is installed and when.
class FontCatalog {
 public:
  virtual ~FontCatalog() = default;
  [[nodiscard]] virtual bool HasFamily(std::wstring_view face) = 0;
  [[nodiscard]] virtual bool AddPrivate(const std::filesystem::path& file) = 0;
};
class SystemFonts final : public FontCatalog {
 public:
  bool HasFamily(std::wstring_view face) override;
  bool AddPrivate(const std::filesystem::path& file) override;
};

inline constexpr std::string_view kFontFace = "Roboto";

// A font of `height` logical units (at the DPI the caller scaled it to),
// installed privately from the resource folders ("<face>-Regular.ttf" or
// "<face>-Bold.ttf") when the system lacks the family.
[[nodiscard]] base::Result<UniqueFont> CreateFont(int height, std::string_view face, bool bold, bool underline,
                                                  const Resources& resources, FontCatalog& catalog);

// The fonts every window shares, created for one DPI. The three history and
// reply slots are kept empty: nothing draws with them.
struct MessageFontsDict {
  UniqueFont MessageTitleFont;
  UniqueFont MessageTextFont;
  UniqueFont MessageLinkFont;
  UniqueFont HistoryHeaderFont;
  UniqueFont HistoryTextFont;
  UniqueFont HistoryLinkFont;
  UniqueFont ReplyTextFont;
  UniqueFont TicketHeaderFont;
  UniqueFont TicketTitleFont;
  UniqueFont TicketTextFont;
};
[[nodiscard]] base::Result<MessageFontsDict> PrepareFonts(const Resources& resources, int dpi, FontCatalog& catalog);

}  // namespace brivel::tray::ui
