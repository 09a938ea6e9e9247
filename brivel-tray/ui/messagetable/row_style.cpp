/*
 * Loads the five list bitmaps from their files in a fixed order and stops at the first load that
 * fails, returning its error; bitmaps loaded before it stay loaded.
 */
#include "brivel-tray/ui/messagetable/row_style.h"


namespace brivel::tray::ui {

base::Result<void> ListBitmaps::LoadImages(HINSTANCE instance, const Resources& resources) {
  const std::pair<Bitmap*, const char*> files[] = {{&message, "message_ring.bmp"},
                                                   {&empty, "No_Notifications.bmp"},
                                                   {&reply, "reply.bmp"},
                                                   {&warning, "Warning_HList.bmp"},
                                                   {&replyWarning, "replyWarning.bmp"}};
  for (const auto& [bitmap, file] : files) {
    if (auto loaded = bitmap->Load(instance, resources, file); !loaded) return loaded;
  }
  return {};
}

}  // namespace brivel::tray::ui
