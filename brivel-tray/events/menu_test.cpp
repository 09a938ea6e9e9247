/*
 * Tests for the tray menu. Each fixture test hands a configuration to Refresh or ShowIcon and then
 * checks what the fake windows recorded: menu entries with their ids and kinds, loaded and applied
 * icons, tooltips, title and hidden mode. Clicks go through RunMenuCommand together with the
 * generation the fake windows report, so each command is tied to the menu build it came from.
 * Their effects are read back from the fake actions, the outgoing queue, the quit queue and the
 * log capture. One plain test calls buildURL directly with fixed user values and a token source.
 */
#include "brivel-tray/events/menu.h"

#include <gtest/gtest.h>

#include "brivel-tray/events/test_support.h"
#include "common/base/base64.h"
#include "common/base/json.h"
#include "common/crypto/aes_gcm.h"
#include "common/protocol/url.h"

namespace brivel::tray {
namespace {

using testing::Drain;
using testing::FakeWindows;
using Entry = FakeWindows::MenuEntry;

// Parameters stays unset when the map is empty, so an entry built without parameters has no map at
// all rather than an empty one; the ticket test depends on that difference.
model::MenuItem Item(std::string title, std::string action, model::StringMap parameters = {}) {
  model::MenuItem item{.Title = std::move(title), .Action = std::move(action)};
  if (!parameters.empty()) item.Parameters = std::move(parameters);
  return item;
}

class MenuTest : public testing::CoreFixture {
 protected:
  // The tooltip text is fixed here so tests can check that it comes back as both the window title
  // and the tooltip.
  model::Configuration Config(std::vector<model::MenuItem> menu) {
    model::Configuration config;
    config.IconTooltip = "Brivel help";
    config.Menu = std::move(menu);
    return config;
  }
  // Clicks an entry of the menu as it stands.
  void Click(int id) { menu_.RunMenuCommand({id, windows_.generation}); }
  // Only item entries match, so a separator's title is never found here. On no match it records a
  // test failure and returns -100, an id no entry in these tests has.
  int IdOf(std::string_view title) {
    for (const Entry& entry : windows_.menu) {
      if (entry.title == title && entry.kind == Entry::kItem) return entry.id;
    }
    ADD_FAILURE() << "no entry " << title;
    return -100;
  }
};

// A top-level separator is a real separator with id -1 and takes no number, so "Quit" gets id 1
// right after "Portal" with id 0.
TEST_F(MenuTest, ConfiguredEntriesOnlyAreNumberedFromZero) {
  menu_.Refresh(Config({Item("Portal", "OpenUrl", {{"URL", "https://help.example.com"}}), Item("", "Separator"),
                        Item("Quit", "Quit")}));
  EXPECT_EQ(windows_.menu, (std::vector<Entry>{{kTopMenu, "Portal", Entry::kItem, 0},
                                               {kTopMenu, "", Entry::kSeparator, -1},
                                               {kTopMenu, "Quit", Entry::kItem, 1}}));
  EXPECT_EQ(windows_.title, "Brivel help");
  EXPECT_EQ(windows_.tooltips, std::vector<std::string>{"Brivel help"});
  EXPECT_EQ(windows_.hiddenModes, std::vector<bool>{false});
  EXPECT_FALSE(menu_.RememberedHiddenMode());
}

// The contact details and system information entries come only when configured and are placed
// before the configured ones, taking ids 0 and 1. That is why Click(0) and Click(1) open the two
// list views in that order.
TEST_F(MenuTest, BuiltInEntriesComeFirstAndShowTheirWindows) {
  model::Configuration config = Config({Item("Portal", "OpenUrl")});
  config.ContactDetails = {{"Phone", "+1 555 0100"}};
  config.ShowSystemInformation = true;
  menu_.Refresh(config);
  ASSERT_EQ(windows_.menu.size(), 3u);
  EXPECT_EQ(windows_.menu[0].title, "Contact details");
  EXPECT_EQ(windows_.menu[1].title, "System information");
  EXPECT_EQ(windows_.menu[2].title, "Portal");

  Click(0);
  Click(1);
  ASSERT_EQ(windows_.listViews.size(), 2u);
  EXPECT_EQ(windows_.listViews[0], (ListViewRequest{"Contact details", "Contact info", config.ContactDetails, 0x666666}));
  EXPECT_EQ(windows_.listViews[1].Title, "System information");
  EXPECT_EQ(windows_.listViews[1].Header, "System information");
  EXPECT_EQ(windows_.listViews[1].Items, (std::vector<model::KeyValue>{{"Device", "test-host"}}));
}

// An entry with an "OS" parameter stays only when it is exactly "windows"; "linux" and the
// capitalised "Windows" drop out. "Help Desk Chat" entries, top-level or nested, appear only while
// values_ holds a nonempty auth value.
TEST_F(MenuTest, FiltersAtEveryLevel) {
  model::MenuItem tools = Item("Tools", "Submenu");
  tools.Menu = {Item("Linux only", "Run", {{"OS", "linux"}}), Item("Windows", "Run", {{"OS", "windows"}}),
                Item("Capital", "Run", {{"OS", "Windows"}}), Item("Line", "Separator"),
                Item("Help Desk Chat", "OpenUrl")};
  // Titles are collected in menu order, with a submenu's children listed right after their parent,
  // so "Tools" comes before "Windows" and "Line".
  const auto build = [&] {
    menu_.Refresh(Config({tools, Item("Help Desk Chat", "OpenUrl"), Item("Any", "Text")}));
    std::vector<std::string> titles;
    for (const Entry& entry : windows_.menu) titles.push_back(entry.title);
    return titles;
  };
  EXPECT_EQ(build(), (std::vector<std::string>{"Tools", "Windows", "Line", "Any"}));
  (void)values_.Update("ep", "auth");
  // With "auth" set, the nested "Help Desk Chat" follows "Line", and the top-level one follows it,
  // so the same title appears twice.
  EXPECT_EQ(build(), (std::vector<std::string>{"Tools", "Windows", "Line", "Help Desk Chat", "Help Desk Chat", "Any"}));
  (void)values_.Update("ep", "");
  // Setting the auth value back to empty hides both chat entries again on the next refresh.
  EXPECT_EQ(build(), (std::vector<std::string>{"Tools", "Windows", "Line", "Any"}));

  // Inside a submenu a separator is an entry that does nothing.
  EXPECT_EQ(windows_.menu[2].kind, Entry::kItem);
  // "Line" is entry index 2 and an item, not a separator, so it has a real id and can be clicked.
  Click(IdOf("Line"));
  EXPECT_TRUE(actions_.Ran().empty());
  EXPECT_TRUE(Drain(outgoing_).empty());
}

// A "HelpDeskChatTicket" value counts as true only when it is exactly "true". A parameter map
// replaces both settings, so "TRUE" with no "Keyword" gives false and an empty keyword. No map at
// all leaves the previous settings in place.
TEST_F(MenuTest, CreateTicketEntriesWithParametersSetTheTicketSettings) {
  std::vector<model::MenuItem> menu = {
      Item("Create Ticket", "Ticket", {{"HelpDeskChatTicket", "true"}, {"Keyword", "[Brivel]"}})};
  menu_.Refresh(Config(menu));
  EXPECT_TRUE(menu_.Tickets().helpDeskTicket);
  EXPECT_EQ(menu_.Tickets().keyword, "[Brivel]");
  // Without parameters the settings stay as they were.
  menu_.Refresh(Config({Item("Create Ticket", "Ticket")}));
  EXPECT_TRUE(menu_.Tickets().helpDeskTicket);
  menu_.Refresh(Config({Item("Create Ticket", "Ticket", {{"HelpDeskChatTicket", "TRUE"}})}));
  EXPECT_FALSE(menu_.Tickets().helpDeskTicket);
  EXPECT_EQ(menu_.Tickets().keyword, "");

  // The ticket entry is id 0 and opens the ticket window once.
  Click(0);
  EXPECT_EQ(windows_.ticketWindows, 1);
}

// The configured icon is a web address, which is not found among the files, so the failure is
// logged and default_icon.png from the install folder is loaded instead. Hidden mode skips the
// tooltip, but it still sets the title and records and remembers the mode.
TEST_F(MenuTest, IconFallsBackToTheDefaultAndHiddenModeSetsNoTooltip) {
  model::Configuration config = Config({});
  config.IconFile = "https://cdn.example.com/custom.png";
  config.HiddenMode = true;
  menu_.Refresh(config);
  ASSERT_EQ(windows_.loadedIcons.size(), 1u);
  EXPECT_EQ(windows_.loadedIcons[0].filename(), "default_icon.png");
  EXPECT_TRUE(capture_.Has("FindResourceFiledFailed finding custom icon file failed with err : file not found"));
  EXPECT_EQ(windows_.appliedIcons, 1);
  EXPECT_TRUE(windows_.tooltips.empty());
  EXPECT_EQ(windows_.title, "Brivel help");
  EXPECT_EQ(windows_.hiddenModes, std::vector<bool>{true});
  EXPECT_TRUE(menu_.RememberedHiddenMode());

  // A custom icon found in the user's folder is used as it is.
  base::testing::WriteFile(resources_.UserFolder() / "custom.png", "png");
  // This time custom.png is found in the user folder, so its path is loaded directly.
  menu_.Refresh(config);
  EXPECT_EQ(windows_.loadedIcons.back(), resources_.UserFolder() / "custom.png");

  // Neither icon usable: the previous image stays.
  std::filesystem::remove(resources_.InstallFolder() / "default_icon.png");
  config.IconFile = "broken.png";
  base::testing::WriteFile(resources_.UserFolder() / "broken.png", "not an icon");
  menu_.Refresh(config);
  // The count was 1 after the first refresh and 2 after the second; this third refresh loads
  // neither icon, so nothing new is applied.
  EXPECT_EQ(windows_.appliedIcons, 2);
  EXPECT_TRUE(capture_.Has("finding default icon file failed with err : file not found"));
}

// ShowIcon loads and applies the icon, sets the tooltip and hidden mode, and adds no menu entries,
// even though the configuration lists "Quit".
TEST_F(MenuTest, TheIconAloneComesWithItsImageAndNoMenu) {
  model::Configuration config = Config({Item("Quit", "Quit")});
  base::testing::WriteFile(resources_.UserFolder() / "custom.png", "png");
  config.IconFile = "custom.png";
  menu_.ShowIcon(config);
  EXPECT_EQ(windows_.loadedIcons, std::vector<std::filesystem::path>{resources_.UserFolder() / "custom.png"});
  EXPECT_EQ(windows_.appliedIcons, 1);
  EXPECT_EQ(windows_.tooltips, std::vector<std::string>{"Brivel help"});
  EXPECT_EQ(windows_.hiddenModes, std::vector<bool>{false});
  EXPECT_TRUE(windows_.menu.empty());
}

// The saved command carries the first build's generation. After the rebuild, id 0 names "Quit",
// but the stale command is refused and logged rather than quitting.
TEST_F(MenuTest, AClickOnAMenuThatHasSinceBeenRebuiltDoesNothing) {
  menu_.Refresh(Config({Item("Notepad", "Run", {{"Command", "notepad.exe"}})}));
  const MenuCommand old{0, windows_.generation};
  menu_.Refresh(Config({Item("Quit", "Quit")}));
  menu_.RunMenuCommand(old);
  EXPECT_EQ(windows_.quits, 0);
  EXPECT_TRUE(actions_.Ran().empty());
  EXPECT_TRUE(capture_.Has("menu that has since been rebuilt"));
  // With the current generation, the same id 0 quits once.
  Click(0);
  EXPECT_EQ(windows_.quits, 1);
  Click(7);  // no such entry: nothing
}

// failAdds makes the fake refuse "Tools" and "Broken". Tools' child "Inside" is then never added,
// numbering skips both refused entries, and "After" gets id 0. Only the two refused entries log a
// failure.
TEST_F(MenuTest, AnEntryTheWindowCannotAddIsLeftOutWithItsSubmenu) {
  model::MenuItem tools = Item("Tools", "Submenu");
  tools.Menu = {Item("Inside", "Text")};
  windows_.failAdds = {"Tools", "Broken"};
  menu_.Refresh(Config({tools, Item("Broken", "Text"), Item("After", "Text")}));
  ASSERT_EQ(windows_.menu.size(), 1u);
  EXPECT_EQ(windows_.menu[0].title, "After");
  EXPECT_EQ(windows_.menu[0].id, 0);
  EXPECT_EQ(capture_.Count("AddMenuItemFailed"), 2u);
}

// The ten entries get ids 0 to 9, and the loop clicks each one once in turn.
TEST_F(MenuTest, CommandsOfEachAction) {
  menu_.Refresh(Config({
      Item("Notepad", "Run", {{"Command", "notepad.exe"}}),
      Item("With arguments", "Run", {{"Command", "C:\\Program Files\\app.exe --flag"}}),
      Item("Inventory", "Task", {{"TaskId", "42"}, {"Kind", "scan"}}),
      Item("Notice", "Text", {{"Caption", "IT"}, {"Title", "Hello"}, {"Text", "Be nice"}}),
      Item("Portal", "OpenUrl", {{"URL", "https://help.example.com/"}}),
      Item("Mail", "OpenUrl", {{"URL", "mailto:helpdesk@example.com?subject=Printer"}}),
      Item("Script", "OpenUrl", {{"URL", "file:///C:/Windows/system32/cmd.exe"}}),
      Item("Nowhere", "OpenUrl"),
      Item("Unknown", "Dance"),
      Item("Quit", "Quit"),
  }));
  for (int id = 0; id < 10; ++id) Click(id);
  // Run hands the whole parameter text to runCommand. The second call fails in the fake, and the
  // failure is logged with the command text.
  EXPECT_EQ(actions_.Ran(), (std::vector<std::string>{"notepad.exe", "C:\\Program Files\\app.exe --flag"}));
  EXPECT_TRUE(capture_.Has("running C:\\Program Files\\app.exe --flag failed: no such program"));
  // A Task entry sends one outgoing event named "Task" with the entry's parameters unchanged.
  const model::UIEvent task{.Name = "Task", .Parameters = model::StringMap{{"Kind", "scan"}, {"TaskId", "42"}}};
  EXPECT_EQ(Drain(outgoing_), std::vector<model::UIEvent>{task});
  EXPECT_EQ(windows_.customMessages, (std::vector<std::vector<std::string>>{{"IT", "Hello", "Be nice"}}));
  // Only the https and mailto addresses are opened. The file: address is refused with
  // "OpenUrlRefused", "Nowhere" has no URL, and the unknown action "Dance" does nothing visible.
  EXPECT_EQ(actions_.Opened(),
            (std::vector<std::string>{"https://help.example.com/", "mailto:helpdesk@example.com?subject=Printer"}));
  EXPECT_TRUE(capture_.Has("OpenUrlRefused"));
  EXPECT_EQ(windows_.quits, 1);
  // One quit both destroys the window and puts one message on the quit queue.
  EXPECT_EQ(quit_->Size(), 1u);
}

// buildURL returns "" without parameters or without a URL, and returns the URL verbatim when
// UserData is absent or empty. Otherwise it re-encodes the query with + for spaces, adds the
// listed values and sorts by key, keeping the fragment. In the fifth case, a, endpointID, userName
// and z come out in that order, and the backslash becomes %5C. Repeated names are added again,
// while "other" and " userName" with a leading blank add nothing.
TEST(BuildUrl, AddsTheListedValuesAndSortsTheQuery) {
  logger::testing::LogCapture capture;
  // The fields are, in order, the user name, endpoint id, auth value and a chat token source, as
  // the expected URLs show.
  const UrlValues values{"ACME\\John Smith", "ep 1", "auth/+=", [] { return base::Result<std::string>("tok"); }};
  struct Case {
    std::optional<model::StringMap> parameters;
    std::string url;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {model::StringMap{{"UserData", "userName"}}, ""},
      {model::StringMap{{"URL", "https://help.example.com/a b?z=1"}}, "https://help.example.com/a b?z=1"},
      {model::StringMap{{"URL", "https://h.example.com/p?z=1&a=x%20y#top"}, {"UserData", ""}},
       "https://h.example.com/p?z=1&a=x%20y#top"},
      {model::StringMap{{"URL", "https://h.example.com/p?z=1&a=x%20y#top"}, {"UserData", "userName,endpointID"}},
       "https://h.example.com/p?a=x+y&endpointID=ep+1&userName=ACME%5CJohn+Smith&z=1#top"},
      {model::StringMap{{"URL", "https://h.example.com/"}, {"UserData", "endpointID,userName,endpointID,other, userName"}},
       "https://h.example.com/?endpointID=ep+1&endpointID=ep+1&userName=ACME%5CJohn+Smith"},
      {model::StringMap{{"URL", "https://h.example.com/chat"}, {"UserData", "five9"}},
       "https://h.example.com/chat?auth=auth%2F%2B%3D&data=tok"},
  };
  for (const Case& c : cases) EXPECT_EQ(buildURL(c.parameters, values, capture.Logger()), c.url) << c.url;
  EXPECT_FALSE(capture.Has("BuildURLFailed"));

  // A non-numeric port makes the URL unparsable, so the result is "" and the failure is logged.
  EXPECT_EQ(buildURL(model::StringMap{{"URL", "https://h.example.com:port/"}}, values, capture.Logger()), "");
  EXPECT_TRUE(capture.Has("BuildURLFailed error in parsing url"));

  // When the token source fails, "five9" adds neither data nor auth, but the other listed names
  // are still added.
  UrlValues noToken = values;
  noToken.chatToken = [] { return base::Result<std::string>(base::Fail("the chat key is not set")); };
  EXPECT_EQ(buildURL(model::StringMap{{"URL", "https://h.example.com/"}, {"UserData", "five9,userName"}}, noToken,
                     capture.Logger()),
            "https://h.example.com/?userName=ACME%5CJohn+Smith")
      << "without a token neither data nor auth";
}

// Two clicks open different addresses, so each seal uses a fresh nonce. auth carries the auth
// value as is, while data is the base64 of an AES-GCM seal of a JSON text. That text is compared
// exactly, so field order and the escaped backslash in the user name are fixed.
TEST_F(MenuTest, TheChatTokenDecryptsToTheUserAndEndpointAndChangesEveryClick) {
  (void)values_.Update("ep-7", "chat-auth");
  menu_.Refresh(Config({Item("Help Desk Chat", "OpenUrl", {{"URL", "https://chat.example.com/start"},
                                                           {"UserData", "five9"}})}));
  Click(0);
  Click(0);
  const std::vector<std::string> opened = actions_.Opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[0], opened[1]) << "a fresh nonce every time";
  auto url = protocol::ParseUrl(opened[0]);
  ASSERT_TRUE(url.has_value());
  const protocol::QueryValues query = url->Query();
  EXPECT_EQ(query.Get("auth"), "chat-auth");
  auto sealed = base::Base64Decode(query.Get("data"));
  ASSERT_TRUE(sealed.has_value());
  auto json = crypto::OpenAesGcm(testing::kTestChatKey, *sealed);
  ASSERT_TRUE(json.has_value()) << json.error().Text();
  EXPECT_EQ(*json, R"({"Timestamp":1765700000,"EndpointID":"ep-7","OsUserName":"ACME\\John Smith"})");
}

}  // namespace
}  // namespace brivel::tray
