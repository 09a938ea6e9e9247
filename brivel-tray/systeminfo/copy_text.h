// The text that the list window's "Copy" button puts on the clipboard, for
// the system report and the contact details alike.
#pragma once

#include <string>
#include <vector>

#include "model/tray_config.h"

namespace brivel::tray {

// One line per entry, "key value"; a heading (a key beginning with "##")
// loses its marker and stands apart: an empty line before it unless it comes
// first, and one after it. Lines end with a line feed.
[[nodiscard]] std::string ListViewCopyText(const std::vector<model::KeyValue>& lines);

}  // namespace brivel::tray
