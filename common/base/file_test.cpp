#include "common/base/file.h"

#include <gtest/gtest.h>

namespace brivel::base {
namespace {

// The settings the plugin service joins to folders pass only as plain names
// below their folder; each refusal says why.
TEST(PlainRelativePath, AcceptsPlainNamesOnly) {
  const struct {
    const char* value;
    const char* joined;  // null: refused
  } cases[] = {
      {"BrivelTray", "BrivelTray"},
      {"Brivel\\Tray", "Brivel/Tray"},
      {"Brivel/Tray v2", "Brivel/Tray v2"},
      {"configuration.json", "configuration.json"},
      {"console.json", "console.json"},
      {"COM10", "COM10"},
      {"", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"..\\..\\Users", nullptr},
      {"a/../b", nullptr},
      {"a/./b", nullptr},
      {"\\Windows", nullptr},
      {"/etc", nullptr},
      {"\\\\server\\share", nullptr},
      {"a\\", nullptr},
      {"a//b", nullptr},
      {"C:\\Windows", nullptr},
      {"C:tray", nullptr},
      {"tray.exe:stream", nullptr},
      {"NUL", nullptr},
      {"con.figuration.json", nullptr},  // Windows takes it for CON
      {"Lpt1", nullptr},
      {"tray.", nullptr},
      {"tray ", nullptr},
      {"tray*", nullptr},
      {"a\tb", nullptr},
  };
  for (const auto& c : cases) {
    auto path = PlainRelativePath(c.value);
    if (c.joined == nullptr) {
      ASSERT_FALSE(path) << "'" << c.value << "' was accepted as " << path->generic_string();
      EXPECT_FALSE(path.error().Text().empty()) << c.value;
    } else {
      ASSERT_TRUE(path) << c.value << ": " << path.error().Text();
      EXPECT_EQ(path->generic_string(), c.joined);
      EXPECT_TRUE(path->is_relative());
    }
  }
}

}  // namespace
}  // namespace brivel::base
