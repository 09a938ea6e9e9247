/*
 * Makes the GDI fonts the tray windows draw with, installing a font file for this process only
 * when the system has no family of the wanted face. CreateFont widens the face, refuses one too
 * long for a LOGFONT name and asks the catalog for the family. When the family is missing it looks
 * up "<face>-Bold.ttf" or "<face>-Regular.ttf" among the resources, installs it and asks again,
 * and only then calls CreateFontW. PrepareFonts runs CreateFont once per filled slot of
 * MessageFontsDict, at heights scaled to the DPI, and gives up at the first failure.
 */
#include "brivel-tray/ui/common/fonts.h"

#include "brivel-tray/ui/common/layout.h"
#include "common/base/format.h"
#include "common/base/utf.h"
#include "common/sys/win_support.h"

namespace brivel::tray::ui {
namespace {

// LF_FACESIZE counts the terminating null, so a face name can hold at most one unit fewer.
constexpr int kFaceNameUnits = LF_FACESIZE - 1;
constexpr int kNormalWeight = 400;
constexpr int kBoldWeight = 700;

// Called once per matching family; the caller's flag arrives through the LPARAM.
int CALLBACK FamilyFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;  // the first match is enough
}

}  // namespace

// The flag lives on the checking call's stack rather than in the process,
// so that two threads checking fonts cannot see each other's answer.
bool SystemFonts::HasFamily(std::wstring_view face) {
  WindowDc screen = GetWindowDc(nullptr);
  // Without a screen DC the family counts as missing, so CreateFont goes on to install the file.
  if (!screen) return false;
  LOGFONTW font{};
  font.lfCharSet = DEFAULT_CHARSET;
  // Copies at most kFaceNameUnits units; the last element stays zero from the value-initialized
  // LOGFONTW, so the name is always terminated.
  face.copy(font.lfFaceName, kFaceNameUnits);
  bool found = false;
  EnumFontFamiliesExW(screen.get(), &font, &FamilyFound, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

bool SystemFonts::AddPrivate(const std::filesystem::path& file) {
  return AddFontResourceExW(file.c_str(), FR_PRIVATE, nullptr) != 0;
}

base::Result<UniqueFont> CreateFont(int height, std::string_view face, bool bold, bool underline,
                                    const Resources& resources, FontCatalog& catalog) {
  const std::wstring wideFace = base::Utf8ToWideLossy(face);
  // The limit is checked on the converted UTF-16 length, which is what lfFaceName holds.
  if (wideFace.size() > static_cast<std::size_t>(kFaceNameUnits)) {
    return base::Fail(base::Format("font face %s is longer than %d characters", face, kFaceNameUnits));
  }
  if (!catalog.HasFamily(wideFace)) {
    // For a face "X", a bold font looks for "X-Bold.ttf" and any other for "X-Regular.ttf".
    const std::string fileName = std::string(face) + (bold ? "-Bold" : "-Regular") + ".ttf";
    auto file = resources.FindResourceFile(fileName);
    if (!file) return base::Fail(fileName, file.error());
    if (!catalog.AddPrivate(*file)) return base::Fail("AddFontResourceEx error");
    // Asked again because the installed file may carry a family under another name, and
    // CreateFontW would then quietly substitute a different font.
    if (!catalog.HasFamily(wideFace)) return base::Fail("could not install font");
  }
  HFONT font = CreateFontW(height, 0, 0, 0, bold ? kBoldWeight : kNormalWeight, FALSE, underline ? TRUE : FALSE,
                           FALSE, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, wideFace.c_str());
  if (font == nullptr) return base::Fail(sys::LastError("CreateFont"));
  return UniqueFont(font);
}

base::Result<MessageFontsDict> PrepareFonts(const Resources& resources, int dpi, FontCatalog& catalog) {
  MessageFontsDict fonts;
  struct Slot {
    UniqueFont* font;
    int height;
    bool bold;
    bool underline;
  };
  const Slot slots[] = {
      {&fonts.MessageTitleFont, 20, false, false}, {&fonts.MessageTextFont, 14, false, false},
      {&fonts.MessageLinkFont, 14, false, true},   {&fonts.HistoryHeaderFont, 21, true, false},
      {&fonts.TicketHeaderFont, 21, true, false},  {&fonts.TicketTitleFont, 18, false, false},
      {&fonts.TicketTextFont, 14, false, false},
  };
  for (const Slot& slot : slots) {
    // For example, a height of 20 at 144 DPI becomes 30.
    auto font = CreateFont(Scale(slot.height, dpi), kFontFace, slot.bold, slot.underline, resources, catalog);
    // Fonts already made belong to `fonts` and go with it when this return destroys it.
    if (!font) return base::Fail(font.error());
    *slot.font = std::move(*font);
  }
  return fonts;
}

}  // namespace brivel::tray::ui
