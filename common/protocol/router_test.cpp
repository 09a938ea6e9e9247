/*
 * Tests Router only through Add, Find and Size. The table test gives each case a fresh router
 * holding one template, then checks whether Find matches and which variable values it returns. The
 * other tests check that the first template added wins, that broken templates are refused without
 * growing the router, and that paths at the pattern length limit neither overflow the stack nor
 * get matched once past it.
 */
#include <gtest/gtest.h>

#include "common/protocol/router.h"

namespace brivel::protocol {
namespace {

struct MatchCase {
  const char* path_template;
  const char* path;
  bool matches;
  PathParams params;
};

TEST(Router, MatchesTheWholePathWithoutCleaningIt) {
  const MatchCase cases[] = {
      {"/brivel/sendMessage", "/brivel/sendMessage", true, {}},
      {"/brivel/sendMessage", "/brivel/sendMessage/", false, {}},
      {"/brivel/sendMessage", "/brivel//sendMessage", false, {}},
      {"/brivel/sendMessage", "/brivel/sendmessage", false, {}},
      {"/brivel/sendMessage", "/brivel/sendMessageX", false, {}},
      {"/brivel/sendMessage", "/brivel/./sendMessage", false, {}},
      {"/a.b", "/aXb", false, {}},  // literal text is not a pattern
      {"/users/{id}", "/users/42", true, {{"id", "42"}}},
      {"/users/{id}", "/users/", false, {}},
      {"/users/{id}", "/users/4/2", false, {}},
      {"/users/{id}/x", "/users//x", false, {}},
      {"/{a}-{b}", "/x-y", true, {{"a", "x"}, {"b", "y"}}},
      {"/files/{rest:.*}", "/files/a/b/c", true, {{"rest", "a/b/c"}}},
      {"/files/{rest:.*}", "/files/", true, {{"rest", ""}}},
      {"/y/{year:[0-9]{4}}", "/y/2024", true, {{"year", "2024"}}},
      {"/y/{year:[0-9]{4}}", "/y/24", false, {}},
      // Groups inside a pattern do not shift the variables after it.
      {"/{kind:(a|b)+}/{id}", "/abab/7", true, {{"kind", "abab"}, {"id", "7"}}},
  };
  // A fresh router per case keeps an earlier template from matching first and shadowing the one
  // under test.
  for (const MatchCase& c : cases) {
    Router router;
    ASSERT_TRUE(router.Add(c.path_template).has_value()) << c.path_template;
    auto m = router.Find(c.path);
    // A failed assertion here ends the test, so params are compared only for a path that matched.
    ASSERT_EQ(m.has_value(), c.matches) << c.path_template << " against " << c.path;
    if (m) {
      EXPECT_EQ(m->params, c.params) << c.path_template << " against " << c.path;
    }
  }
}

TEST(Router, FirstRegisteredWins) {
  Router router;
  // Indices count successful adds from 0. Adding the same template again at index 2 is accepted,
  // and "/items/special" at index 3 never wins, because template 1 already matches its path.
  ASSERT_EQ(router.Add("/other"), 0u);
  ASSERT_EQ(router.Add("/items/{id}"), 1u);
  ASSERT_EQ(router.Add("/items/{id}"), 2u);
  ASSERT_EQ(router.Add("/items/special"), 3u);
  EXPECT_EQ(router.Find("/items/special")->index, 1u);
  EXPECT_FALSE(router.Find("/nothing").has_value());
}

TEST(Router, RefusesBrokenTemplates) {
  // Each template fails for its own reason: an unclosed brace, an unopened one, an empty name, an
  // empty name before a pattern, a repeated name, an unclosed bracket, an empty pattern, and a
  // back-reference, which the pattern engine's flags refuse.
  const char* broken[] = {"/a/{id", "/a/id}", "/a/{}", "/a/{:x}", "/{a}/{a}", "/{a:[0-9}", "/{a:}", "/{a:(\\1)}"};
  for (const char* t : broken) {
    Router router;
    auto r = router.Add(t);
    EXPECT_FALSE(r.has_value()) << t;
    EXPECT_EQ(router.Size(), 0u) << t;
  }
}

TEST(Router, LongPathsNeitherOverflowNorStall) {
  // The pattern engine must not recurse once per character: a path of the
  // pattern limit is matched without exhausting a small thread stack.
  Router router;
  ASSERT_TRUE(router.Add("/files/{rest:.*}/end").has_value());
  // The 7 bytes of "/files/" plus the 4 of "/end" make 11, so the path is exactly
  // kMaxPatternPathBytes long. Each path checked below it is longer and is skipped without
  // matching.
  const std::string longest = "/files/" + std::string(kMaxPatternPathBytes - 11, 'a') + "/end";
  ASSERT_EQ(longest.size(), kMaxPatternPathBytes);
  EXPECT_TRUE(router.Find(longest).has_value());
  EXPECT_FALSE(router.Find(longest + "x").has_value());
  EXPECT_FALSE(router.Find("/files/" + std::string(kMaxPatternPathBytes, 'a') + "/end").has_value());

  // Literal templates have no such bound: they are compared, not matched.
  const std::string literal = "/" + std::string(1024 * 1024, 'l');
  ASSERT_TRUE(router.Add(literal).has_value());
  // The literal gets index 1 after the pattern template. At over a million bytes it is still
  // found, because it is compared as text.
  EXPECT_EQ(router.Find(literal)->index, 1u);
}

}  // namespace
}  // namespace brivel::protocol
