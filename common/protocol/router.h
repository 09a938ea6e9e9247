// The path router: templates made of literal text and variables, each
// variable written "{name}" (one path segment: one or more characters other
// than "/") or "{name:pattern}" (whatever the ECMAScript regular expression
// `pattern` matches, "/" included). A template must match the whole path:
// nothing is cleaned, a trailing "/" counts, "//" is not "/", and letter
// case counts. The first template added that matches wins. Templates with
// variables only match paths of up to kMaxPatternPathBytes; no real route
// is longer, and the pattern engine's time grows with the path.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace brivel::protocol {

inline constexpr std::size_t kMaxPatternPathBytes = 8 * 1024;

using PathParams = std::map<std::string, std::string>;

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Adds a template and returns its index, counted from 0 in the order of
  // successful adds. Fails, and adds nothing, for a template whose braces do
  // not pair up, whose variable has no name or repeats a name, or whose
  // pattern is not a valid regular expression.
  [[nodiscard]] base::Result<std::size_t> Add(std::string_view path_template);

  struct Match {
    std::size_t index = 0;
    PathParams params;
  };
  // The first template matching `path` (already percent-decoded, without
  // the query), with the values of its variables.
  [[nodiscard]] std::optional<Match> Find(std::string_view path) const;

  [[nodiscard]] std::size_t Size() const;

 private:
  struct Compiled;
  std::vector<std::unique_ptr<Compiled>> routes_;
};

}  // namespace brivel::protocol
