/*
 * Looks up a key in an optional text map; a missing map or key gives null.
 */
#include "model/ui_event.h"

namespace brivel::model {

const std::string* FindValue(const std::optional<StringMap>& map, std::string_view key) {
  if (!map) return nullptr;
  const auto it = map->find(std::string(key));
  return it == map->end() ? nullptr : &it->second;
}

}  // namespace brivel::model
