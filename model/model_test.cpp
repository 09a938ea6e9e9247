#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/format.h"
#include "common/base/json.h"
#include "model/base_ui_message.h"
#include "model/tray_config.h"
#include "model/ui_event.h"

namespace brivel::model {
namespace {

namespace json = base::json;

TEST(UIEvent, WritesMembersInOrderWithNullForAbsentMaps) {
  UIEvent event{.Name = "close", .Date = 1700000000123, .IsNew = true};
  // Replies and Parameters are unset here and are written as null, not left out.
  EXPECT_EQ(json::WriteText(event),
            R"({"Name":"close","Date":1700000000123,"IsNew":true,"Replies":null,"Parameters":null})");

  event.Replies = StringMap{};
  event.Parameters = StringMap{{"title", "<b>Tom & Jerry</b>"}, {"icon", "info"}};
  // An empty map is written as {} rather than null. Map keys come out sorted, icon before title,
  // whatever order they were inserted in. <, > and & are escaped.
  EXPECT_EQ(json::WriteText(event),
            R"({"Name":"close","Date":1700000000123,"IsNew":true,"Replies":{},)"
            R"("Parameters":{"icon":"info","title":"\u003cb\u003eTom \u0026 Jerry\u003c/b\u003e"}})");
}

TEST(UIEvent, ReadsBackWhatItWritesAndIgnoresCaseOfMembers) {
  // The default event, one with both maps filled, and one with an empty Replies beside an absent
  // Parameters must each survive a round trip unchanged.
  const std::vector<UIEvent> events = {
      {},
      {"message", 5, false, StringMap{{"bob", "Yes"}}, StringMap{{"id", "m1"}, {"text", "line\nnext"}}},
      {"close", -1, true, StringMap{}, std::nullopt},
  };
  for (const UIEvent& event : events) {
    auto back = json::Read<UIEvent>(json::WriteText(event));
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(*back, event) << json::WriteText(event);
  }

  // Member names match whatever their case and the unknown "Other" is skipped. Keys inside
  // Parameters stay exact: "RC" is found and "rc" is not.
  auto loose = json::Read<UIEvent>(R"({"name":"MessageRC","DATE":7,"parameters":{"RC":"Ok"},"Other":1})");
  ASSERT_TRUE(loose.has_value()) << loose.error().Text();
  EXPECT_EQ(loose->Name, "MessageRC");
  EXPECT_EQ(loose->Date, 7);
  ASSERT_NE(loose->FindParameter("RC"), nullptr);
  EXPECT_EQ(*loose->FindParameter("RC"), "Ok");
  EXPECT_EQ(loose->FindParameter("rc"), nullptr);
  EXPECT_FALSE(loose->Replies.has_value());

  auto wrong = json::Read<UIEvent>(R"({"Date":"soon"})");
  ASSERT_FALSE(wrong.has_value());
  // The error text is compared in full, so its wording is part of what callers see.
  EXPECT_EQ(wrong.error().Text(), "json: cannot unmarshal string into Go struct field UIEvent.Date of type int64");
}

TEST(UIMessage, CompactFormWithNullForNoEvents) {
  UIMessage reply{.EndpointID = "ep-1", .HelpDeskChatAuth = "a&b"};
  // An empty Events list is written as null.
  EXPECT_EQ(json::WriteText(reply), R"({"Events":null,"EndpointID":"ep-1","HelpDeskChatAuth":"a\u0026b"})");

  reply.Events.push_back({.Name = "refreshConfig", .Date = 2, .Parameters = StringMap{{"created", "1"}}});
  const std::string text = json::WriteText(reply);
  EXPECT_EQ(text, R"({"Events":[{"Name":"refreshConfig","Date":2,"IsNew":false,"Replies":null,)"
                  R"("Parameters":{"created":"1"}}],"EndpointID":"ep-1","HelpDeskChatAuth":"a\u0026b"})");
  auto back = json::Read<UIMessage>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, reply);
}

TEST(DateTime, KeepsFieldsAndOffsetAsWritten) {
  struct Case {
    std::string text;
    std::string written;  // what Text gives back
  };
  // +00:00 comes back as Z, .120 as .12 (the shortest exact fraction), and year 0000 is accepted
  // and kept.
  const std::vector<Case> cases = {
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00+00:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00.120-05:30", "2024-05-01T10:00:00.12-05:30"},
      {"0000-01-01T02:30:00Z", "0000-01-01T02:30:00Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto parsed = DateTime::Parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().Text();
    EXPECT_EQ(parsed->Text(), c.written);
  }
  auto offset = DateTime::Parse("2024-05-01T10:00:00.120-05:30");
  // -05:30 is stored as -19800 seconds and .120 as 120000000 nanoseconds.
  EXPECT_EQ(offset->Fields(), (base::CivilTime{2024, 5, 1, 10, 0, 0, 120000000, -(5 * 3600 + 30 * 60)}));
  EXPECT_TRUE(DateTime().IsZero());
  EXPECT_EQ(DateTime().Text(), "0001-01-01T00:00:00Z");
  // The epoch seen at +3600 seconds reads as one o'clock on the same day, with the offset printed.
  EXPECT_EQ(DateTime::At(base::TimePoint{}, 3600).Text(), "1970-01-01T01:00:00+01:00");
  EXPECT_EQ(base::Format("%v", DateTime()), "0001-01-01T00:00:00Z");
}

TEST(BaseUIMessage, ReadsTheRequestBody) {
  // Names are matched whatever their case (Title, MessageId), extra is ignored, and year 0 in
  // expirationDate is kept as written.
  auto message = json::Read<BaseUIMessage>(R"({
    "Title": "Patch day", "icon": "warning", "message": "Reboot <tonight>", "MessageId": "m-7",
    "startDate": "2030-01-02T03:04:05+02:00", "expirationDate": "0000-01-01T02:30:00Z",
    "requiresReply": true, "replyOptions": ["Now", "Later"], "extra": {"ignored": 1}})");
  ASSERT_TRUE(message.has_value()) << message.error().Text();
  EXPECT_EQ(message->Title, "Patch day");
  EXPECT_EQ(message->Icon, "warning");
  EXPECT_EQ(message->Message, "Reboot <tonight>");
  EXPECT_EQ(message->MessageID, "m-7");
  ASSERT_TRUE(message->StartDate.has_value());
  EXPECT_EQ(message->StartDate->Text(), "2030-01-02T03:04:05+02:00");
  EXPECT_EQ(message->ExpirationDate.Fields().year, 0);
  EXPECT_TRUE(message->RequiresReply);
  EXPECT_EQ(message->ReplyOptions, (std::vector<std::string>{"Now", "Later"}));

  // Written in the record's member order, and read back unchanged.
  const std::string text = json::WriteText(*message);
  // Output uses the second name of each Field, such as messageID, never the spelling that was read
  // in.
  EXPECT_EQ(text, R"({"title":"Patch day","icon":"warning","message":"Reboot \u003ctonight\u003e",)"
                  R"("messageID":"m-7","startDate":"2030-01-02T03:04:05+02:00",)"
                  R"("expirationDate":"0000-01-01T02:30:00Z","requiresReply":true,"replyOptions":["Now","Later"]})");
  auto back = json::Read<BaseUIMessage>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, *message);
}

TEST(BaseUIMessage, MissingOrNullDatesAndBadBodies) {
  // A null startDate leaves it absent, and a missing expirationDate stays the zero time. On output
  // the absent optional becomes null, the zero time its text, and the empty list null.
  auto bare = json::Read<BaseUIMessage>(R"({"message":"hi","startDate":null})");
  ASSERT_TRUE(bare.has_value()) << bare.error().Text();
  EXPECT_FALSE(bare->StartDate.has_value());
  EXPECT_TRUE(bare->ExpirationDate.IsZero());
  EXPECT_EQ(json::WriteText(*bare),
            R"({"title":"","icon":"","message":"hi","messageID":"","startDate":null,)"
            R"("expirationDate":"0001-01-01T00:00:00Z","requiresReply":false,"replyOptions":null})");

  struct Case {
    std::string body;
    std::string error;
  };
  // Each body fails at a different stage. The empty body fails in the JSON parser. A number fails
  // in DateTime's ReadJson. "tomorrow" fails while parsing the date text. A string for a bool
  // fails in the record reader.
  const std::vector<Case> cases = {
      {"", "json: unexpected end of input"},
      {R"({"expirationDate": 5})", "Time.UnmarshalJSON: input is not a JSON string"},
      {R"({"startDate": "tomorrow"})", "expected 4 digits at offset 0"},
      {R"({"requiresReply": "yes"})", "json: cannot unmarshal string into Go struct field BaseUIMessage.requiresReply of type bool"},
  };
  for (const auto& c : cases) {
    auto read = json::Read<BaseUIMessage>(c.body);
    ASSERT_FALSE(read.has_value()) << c.body;
    EXPECT_NE(read.error().Text().find(c.error), std::string::npos) << read.error().Text();
  }
}

TEST(Configuration, ReadsKeysInAnyCaseWithNestedMenusAndZeroValuesForAbsentKeys) {
  // Keys match in any case (iconfile, QAMODE), unknown keys are skipped, nested Menu arrays are
  // read recursively, and text after the closing brace is never looked at.
  auto config = json::Read<Configuration>(R"({
    "iconfile": "https://cdn.example.com/a/b/icon.png?v=2",
    "IconTooltip": "Help", "QAMODE": true, "NotOurs": {"x": [1, 2]},
    "Menu": [
      {"Title": "Tools", "Action": "Submenu", "Menu": [
        {"Title": "Notepad", "Action": "Run", "Parameters": {"Command": "notepad.exe", "OS": "windows"}},
        {"Title": "Empty", "Action": "Task", "Parameters": {}}]},
      {"Title": "Quit", "Action": "Quit"}],
    "ContactDetails": [{"key": "Phone", "value": "+1 555 0100"}]
  } trailing text is never read)");
  ASSERT_TRUE(config.has_value()) << config.error().Text();
  EXPECT_EQ(config->IconFile, "https://cdn.example.com/a/b/icon.png?v=2");
  EXPECT_EQ(config->IconTooltip, "Help");
  EXPECT_TRUE(config->QAMode);
  EXPECT_FALSE(config->HiddenMode);
  EXPECT_FALSE(config->ShowSystemInformation);
  EXPECT_EQ(config->RebootNotificationIconFile, "");
  ASSERT_EQ(config->Menu.size(), 2u);
  ASSERT_EQ(config->Menu[0].Menu.size(), 2u);
  EXPECT_EQ(*config->Menu[0].Menu[0].FindParameter("Command"), "notepad.exe");
  EXPECT_TRUE(config->Menu[0].Menu[1].Parameters.has_value()) << "an empty object is still parameters";
  // The Quit item has no Parameters key, so its Parameters stays absent, unlike the empty {}
  // above.
  EXPECT_FALSE(config->Menu[1].Parameters.has_value());
  // The lower-case key and value members of ContactDetails fill KeyValue.
  EXPECT_EQ(config->ContactDetails, (std::vector<KeyValue>{{"Phone", "+1 555 0100"}}));

  // The error names both the record and the field with its expected type.
  auto wrongType = json::Read<Configuration>(R"({"HiddenMode": "yes"})");
  ASSERT_FALSE(wrongType.has_value());
  EXPECT_NE(wrongType.error().Text().find("Configuration.HiddenMode of type bool"), std::string::npos)
      << wrongType.error().Text();
}

TEST(Five9Data, CompactJsonInMemberOrder) {
  // The backslash in the user name is written as \\, and members appear in declaration order.
  const Five9Data data{.Timestamp = 1765700000, .EndpointID = "ep-1", .OsUserName = "ACME\\John Smith"};
  EXPECT_EQ(json::WriteText(data), R"({"Timestamp":1765700000,"EndpointID":"ep-1","OsUserName":"ACME\\John Smith"})");
}

}  // namespace
}  // namespace brivel::model
