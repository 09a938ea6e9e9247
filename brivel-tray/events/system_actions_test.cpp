/*
 * Checks IsOpenableAddress and QuoteArgument against tables of inputs on every platform. On
 * Windows only, it also checks the real actions: running programs by name or path, finding the
 * tray's own path, refusing file addresses and failing to start a missing program.
 */
#include "brivel-tray/events/system_actions.h"

#include <gtest/gtest.h>

namespace brivel::tray {
namespace {

TEST(SystemActions, AddressesWithASchemeOpenAndFilesAndPathsDoNot) {
  struct Case {
    std::string url;
    bool opens;
  };
  // The blank before " https" and the digit in "1http" fail the scheme check. "mailto:" has
  // nothing after its colon, ":nothing" has an empty scheme, and "C:" is one letter, so it counts
  // as a drive.
  const Case cases[] = {
      {"https://help.example.com/a?b=c", true},
      {"HTTP://help.example.com", true},
      {"mailto:helpdesk@example.com?subject=Printer", true},
      {"tel:+1-555-0100", true},
      {"msteams:/l/chat/0/0?users=helpdesk@example.com", true},
      {"ms-settings:windowsupdate", true},
      {"x-help.desk+chat:start", true},
      {"file:///C:/Windows/system32/cmd.exe", false},
      {"FILE://server/share/run.exe", false},
      {"C:\\Windows\\notepad.exe", false},
      {"c:/Windows/notepad.exe", false},
      {"\\\\server\\share\\run.exe", false},
      {"\\\\?\\C:\\Windows\\notepad.exe", false},
      {"//server/share/run.exe", false},
      {"notepad.exe", false},
      {"..\\tools\\run.cmd", false},
      {" https://help.example.com", false},
      {"1http://help.example.com", false},
      {"mailto:", false},
      {":nothing", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOpenableAddress(c.url), c.opens) << c.url;
}

TEST(SystemActions, ArgumentsAreQuotedSoTheyReadBackWhole) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  // In "C:\no blanks\" the trailing backslash sits before the closing quote and is doubled. In
  // "a\"b c" the backslash before a quote becomes 1*2+1 = 3 backslashes. "back\slash" has no
  // blank, so it is returned unquoted.
  const Case cases[] = {
      {"plain", "plain"},
      {"Restarted Brivel Tray", "\"Restarted Brivel Tray\""},
      {"", "\"\""},
      {"C:\\Program Files\\Brivel\\bin\\tray.exe", "\"C:\\Program Files\\Brivel\\bin\\tray.exe\""},
      {"C:\\no blanks\\", "\"C:\\no blanks\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b c", "\"a\\\\\\\"b c\""},
      {"back\\slash", "back\\slash"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteArgument(c.argument), c.quoted) << c.argument;
}

#ifdef _WIN32
TEST(SystemActionsWindows, RunsAProgramByNameOrPathAndWaitsForIt) {
  const SystemActions actions = DefaultSystemActions();
  // "hostname" is found with the ".exe" that is added during the PATH search.
  EXPECT_TRUE(actions.runCommand("hostname.exe").has_value()) << "looked up on PATH";
  EXPECT_TRUE(actions.runCommand("hostname").has_value()) << "with .exe added";
  EXPECT_TRUE(actions.runCommand("C:\\windows\\system32\\hostname.exe").has_value());

  // A command line names no program: nothing starts.
  for (const std::string command : {"C:\\windows\\system32\\hostname.exe /?", "hostname.exe extra", "", "no-such-program"}) {
    auto ran = actions.runCommand(command);
    EXPECT_FALSE(ran.has_value()) << command;
  }
}

TEST(SystemActionsWindows, KnowsItsOwnPathAndRefusesFileAddresses) {
  const SystemActions actions = DefaultSystemActions();
  auto path = actions.executablePath();
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_EQ(path->filename(), "tray_events_test.exe");
  EXPECT_TRUE(path->is_absolute());

  auto refused = actions.openUrl("file:///C:/windows/system32/cmd.exe");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "not an address with a scheme, or a file address");
  EXPECT_FALSE(actions.startProgram("C:\\no\\such\\program.exe", "arg").has_value());
}
#endif

}  // namespace
}  // namespace brivel::tray
