#include "model/ui_event.h"

namespace brivel::model {

const std::string* UIEvent::FindParameter(std::string_view key) const {
  if (!Parameters) return nullptr;
  const auto it = Parameters->find(std::string(key));
  return it == Parameters->end() ? nullptr : &it->second;
}

}  // namespace brivel::model
