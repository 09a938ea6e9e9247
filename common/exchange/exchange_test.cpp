#include "common/exchange/exchange.h"

#include <gtest/gtest.h>

#include <string>

namespace brivel::poll {
namespace {

TEST(WireTest, RequestsSplitTheWayTheyWereMade) {
  struct Case {
    Mode mode;
    std::string user;
    std::string body;
    std::string datagram;
  };
  const Case cases[] = {
      {Mode::kList, "HOST\\alice", "[]", "/eventList/HOST\\alice\n[]"},
      {Mode::kNewOnly, "bob", "[]", "/events/bob\n[]"},
      {Mode::kList, "", "[]", "/eventList/\n[]"},  // the user with the empty name
      {Mode::kList, " spaced name ", "null", "/eventList/ spaced name \nnull"},
      {Mode::kNewOnly, "x", "[\n{\"Name\":\"MessageRC\"}\n]", "/events/x\n[\n{\"Name\":\"MessageRC\"}\n]"},
      {Mode::kNewOnly, "", "", "/events/\n"},
  };
  for (const Case& c : cases) {
    auto datagram = EncodeRequest(c.mode, c.user, c.body);
    ASSERT_TRUE(datagram) << c.datagram;
    EXPECT_EQ(*datagram, c.datagram);
    auto parts = ParseRequest(*datagram);
    ASSERT_TRUE(parts) << c.datagram;
    EXPECT_EQ(parts->mode, c.mode) << c.datagram;
    EXPECT_EQ(parts->user, c.user) << c.datagram;
    EXPECT_EQ(parts->body, c.body) << c.datagram;
  }
}

TEST(WireTest, RequestsTheServerDrops) {
  const std::string dropped[] = {
      "/eventList/alice[]",  // no line feed
      "",
      "/eventlist/alice\n[]",  // prefixes are case-sensitive
      "/event/alice\n[]",
      "/eventList\n[]",
      "/events\n[]",
      "eventList/alice\n[]",
      "\n/eventList/alice\n[]",
  };
  for (const std::string& datagram : dropped) {
    EXPECT_FALSE(ParseRequest(datagram)) << datagram;
  }
  EXPECT_EQ(ParseRequest("x").error().Text(), "request without a line feed");
}

TEST(WireTest, RequestsThatCannotBeMade) {
  auto newline = EncodeRequest(Mode::kList, "alice\nbob", "[]");
  ASSERT_FALSE(newline);
  EXPECT_NE(newline.error().Text().find("line feed"), std::string::npos);

  const std::string prefixAndLineFeed = std::string(kListPrefix) + "u\n";
  EXPECT_TRUE(EncodeRequest(Mode::kList, "u", std::string(kRequestLimitBytes - prefixAndLineFeed.size(), ' ')));
  auto tooLong = EncodeRequest(Mode::kList, "u", std::string(kRequestLimitBytes - prefixAndLineFeed.size() + 1, ' '));
  ASSERT_FALSE(tooLong);
  EXPECT_NE(tooLong.error().Text().find("10001 bytes"), std::string::npos) << tooLong.error().Text();
}

TEST(WireTest, RepliesAreBareGzipAtLevelNine) {
  const std::string json = R"({"Events":null,"EndpointID":"ep-1","HelpDeskChatAuth":""})";
  auto reply = EncodeReply(json);
  ASSERT_TRUE(reply);
  ASSERT_GE(reply->size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>((*reply)[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>((*reply)[1]), 0x8b);
  EXPECT_EQ((*reply)[3], 0) << "no file name or other optional header fields";
  EXPECT_EQ((*reply)[8], 2) << "the header's mark of the best compression";
  auto back = DecodeReply(*reply);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, json);

  auto empty = DecodeReply("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "zero length response");
  auto plain = DecodeReply(json);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text().rfind("decompressing the reply: ", 0), 0u) << plain.error().Text();
}

}  // namespace
}  // namespace brivel::poll
