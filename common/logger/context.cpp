/*
 * Each WithValue puts a new node over the old chain without changing it, so older contexts keep
 * their values; Value walks from the top down, so the newest value under a key wins.
 */
#include "common/logger/context.h"

#include <utility>

namespace brivel::logger {

Context Context::WithValue(std::string key, std::any value) const {
  Context out;
  out.top_ = std::make_shared<const Node>(Node{top_, std::move(key), std::move(value)});
  return out;
}

const std::any* Context::Value(std::string_view key) const {
  for (const Node* node = top_.get(); node != nullptr; node = node->parent.get()) {
    if (node->key == key) return &node->value;
  }
  return nullptr;
}

Context WithCorrelation(const Context& parent, ContextData data) {
  return parent.WithValue(std::string(kCorrelationKey), std::move(data));
}

}  // namespace brivel::logger
