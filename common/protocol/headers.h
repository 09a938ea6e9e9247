// Header maps of requests and responses.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/format.h"

namespace brivel::protocol {

using HeaderKey = std::string;

// A map from key to a list of values. Keys are compared exactly, letter case
// included: the reader stores every key in canonical form (CanonicalKey), so
// lookups of headers that came from the wire use that form, while headers
// set by our own code keep the keys they were given. Iteration is in
// ascending byte order of the keys, which is also the order they are written.
class Headers {
 public:
  using Map = std::map<HeaderKey, std::vector<std::string>, std::less<>>;

  Headers() = default;
  Headers(std::initializer_list<Map::value_type> entries) : map_(entries) {}

  // The key's list becomes the one value.
  void SetKeyValue(const HeaderKey& key, std::string value) { map_[key] = {std::move(value)}; }
  // The key's list is replaced.
  void SetKeyValues(const HeaderKey& key, std::vector<std::string> values) { map_[key] = std::move(values); }
  // The first value; empty when the key is missing or its list is empty.
  [[nodiscard]] std::string GetKeyValue(std::string_view key) const;
  // The list; empty when the key is missing.
  [[nodiscard]] std::vector<std::string> GetKeyValues(std::string_view key) const;

  // Appends a value to the key's list.
  void Add(const HeaderKey& key, std::string value) { map_[key].push_back(std::move(value)); }
  [[nodiscard]] bool Has(std::string_view key) const { return map_.find(key) != map_.end(); }
  void Remove(std::string_view key);

  [[nodiscard]] const Map& All() const { return map_; }
  [[nodiscard]] bool Empty() const { return map_.empty(); }
  auto begin() const { return map_.begin(); }
  auto end() const { return map_.end(); }

  friend bool operator==(const Headers&, const Headers&) = default;

 private:
  Map map_;
};

// Prints as a map: map[Content-Type:[text/json] X-Request-Id:[abc]].
void Describe(base::Describer& d, const Headers& headers);

// The canonical form of a header name: the first letter and every letter
// after a "-" in upper case, all other letters in lower case
// ("x-request-ID" becomes "X-Request-Id"). Names that are not HTTP tokens
// are returned unchanged, as there is no sensible form for them.
[[nodiscard]] std::string CanonicalKey(std::string_view key);

// Whether `name` is an HTTP token: the characters a header name may hold.
[[nodiscard]] bool IsToken(std::string_view name);

}  // namespace brivel::protocol
