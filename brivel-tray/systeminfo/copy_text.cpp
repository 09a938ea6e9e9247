/*
 * Turns key-value entries into plain text, one "key value" line each, with a heading's marker
 * stripped and an empty line on each side of it.
 */
#include "brivel-tray/systeminfo/copy_text.h"

#include <string_view>

namespace brivel::tray {
namespace {

constexpr std::string_view kHeadingMarker = "##";

}  // namespace

std::string ListViewCopyText(const std::vector<model::KeyValue>& lines) {
  std::string out;
  for (const model::KeyValue& line : lines) {
    const bool heading = line.Key.starts_with(kHeadingMarker);
    // The check compares addresses, so only the entry at the front skips the leading empty line.
    if (heading && &line != &lines.front()) out += '\n';
    out += heading ? std::string_view(line.Key).substr(kHeadingMarker.size()) : std::string_view(line.Key);
    out += ' ';
    out += line.Value;
    out += '\n';
    if (heading) out += '\n';
  }
  return out;
}

}  // namespace brivel::tray
