#include "common/protocol/router.h"

#include <regex>
#include <set>
#include <utility>

#include "common/base/format.h"

namespace brivel::protocol {

namespace {

// Paths come from outside and may be long. libstdc++'s default regex engine
// backtracks with one level of recursion per character matched, which
// overflows the stack on long input; the __polynomial option selects its
// automaton engine instead, whose stack depth depends on the pattern only and
// whose time grows linearly with the path. It refuses back-references, which
// route patterns have no use for.
constexpr auto kRegexFlags = std::regex::ECMAScript | std::regex_constants::__polynomial;

constexpr std::string_view kSegmentPattern = "[^/]+";

bool IsRegexSpecial(char c) {
  switch (c) {
    case '^': case '$': case '\\': case '.': case '*': case '+': case '?':
    case '(': case ')': case '[': case ']': case '{': case '}': case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

struct Router::Compiled {
  struct Variable {
    std::string name;
    std::size_t group = 0;  // index of its capture group in the whole expression
  };
  std::string literal;  // the whole template when it has no variables
  std::optional<std::regex> expression;
  std::vector<Variable> variables;
};

Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

std::size_t Router::Size() const { return routes_.size(); }

base::Result<std::size_t> Router::Add(std::string_view path_template) {
  auto fail = [&](std::string_view why) {
    return base::Fail(base::Format("route template \"%s\": %s", path_template, why));
  };
  auto compiled = std::make_unique<Compiled>();
  std::string expression;
  std::set<std::string, std::less<>> names;
  std::size_t next_group = 1;
  for (std::size_t i = 0; i < path_template.size();) {
    const char c = path_template[i];
    if (c == '}') return fail("\"}\" without \"{\"");
    if (c != '{') {
      if (IsRegexSpecial(c)) expression += '\\';
      expression += c;
      compiled->literal += c;
      ++i;
      continue;
    }
    // A variable ends at the brace that closes it; its pattern may hold
    // braces of its own, as in {id:[0-9]{4}}.
    std::size_t depth = 0;
    std::size_t end = i;
    for (; end < path_template.size(); ++end) {
      if (path_template[end] == '{') ++depth;
      if (path_template[end] == '}' && --depth == 0) break;
    }
    if (end >= path_template.size()) return fail("\"{\" without \"}\"");
    const std::string_view inside = path_template.substr(i + 1, end - i - 1);
    const std::size_t colon = inside.find(':');
    const std::string_view name = inside.substr(0, colon);
    const std::string_view pattern = colon == std::string_view::npos ? kSegmentPattern : inside.substr(colon + 1);
    if (name.empty()) return fail("a variable without a name");
    if (names.contains(name)) return fail(base::Format("variable \"%s\" appears twice", name));
    if (pattern.empty()) return fail(base::Format("variable \"%s\" has an empty pattern", name));
    std::size_t inner_groups = 0;
    try {
      inner_groups = std::regex(pattern.data(), pattern.size(), kRegexFlags).mark_count();
    } catch (const std::regex_error& e) {
      return fail(base::Format("variable \"%s\": invalid pattern: %s", name, e.what()));
    }
    names.emplace(name);
    compiled->variables.push_back({std::string(name), next_group});
    next_group += 1 + inner_groups;
    expression += '(';
    expression += pattern;
    expression += ')';
    i = end + 1;
  }
  if (!compiled->variables.empty()) {
    try {
      compiled->expression.emplace(expression.data(), expression.size(), kRegexFlags);
    } catch (const std::regex_error& e) {
      return fail(base::Format("invalid pattern: %s", e.what()));
    }
  }
  routes_.push_back(std::move(compiled));
  return routes_.size() - 1;
}

std::optional<Router::Match> Router::Find(std::string_view path) const {
  for (std::size_t index = 0; index < routes_.size(); ++index) {
    const Compiled& route = *routes_[index];
    if (!route.expression) {
      if (path == route.literal) return Match{index, {}};
      continue;
    }
    if (path.size() > kMaxPatternPathBytes) continue;
    std::match_results<std::string_view::const_iterator> m;
    bool matched = false;
    try {
      matched = std::regex_match(path.begin(), path.end(), m, *route.expression);
    } catch (const std::regex_error&) {
      // The engine gives up on inputs it finds too complex; such a path
      // matches nothing rather than ending the request.
      matched = false;
    }
    if (!matched) continue;
    Match result{index, {}};
    for (const auto& v : route.variables) result.params[v.name] = m[v.group].str();
    return result;
  }
  return std::nullopt;
}

}  // namespace brivel::protocol
