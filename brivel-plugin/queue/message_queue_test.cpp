#include "brivel-plugin/queue/message_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base/test_support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/sys/file_replace.h"
#include "common/logger/test_support.h"

namespace brivel::plugin {
namespace {

using logger::testing::MemoryWriter;
using logger::testing::ReadFile;
using logger::testing::TempDir;
using logger::testing::WriteFile;
using model::BaseUIMessage;
using model::DateTime;
using model::StringMap;
using model::UIEvent;
using ::testing::HasSubstr;

constexpr std::int64_t kStart = 1700000000;  // seconds; 2023-11-14T22:13:20Z

using base::testing::ScopedTimeZone;

UIEvent Message(const std::string& id, const std::string& text = "hello") {
  return {.Name = "message", .Parameters = StringMap{{"id", id}, {"text", text}, {"title", "T"}, {"icon", "info"}}};
}

BaseUIMessage Body(const std::string& expiration, std::optional<std::string> start = std::nullopt) {
  BaseUIMessage body;
  body.ExpirationDate = *DateTime::Parse(expiration);
  if (start) body.StartDate = *DateTime::Parse(*start);
  return body;
}

// "0000-01-01T01:00:00Z": one hour from when it is enqueued.
std::string FromNow(int hours, int minutes = 0) {
  char text[32];
  std::snprintf(text, sizeof text, "0000-01-01T%02d:%02d:00Z", hours, minutes);
  return text;
}

std::vector<std::string> Names(const std::vector<UIEvent>& events) {
  std::vector<std::string> names;
  for (const UIEvent& e : events) names.push_back(e.FindParameter("id") ? *e.FindParameter("id") : e.Name);
  return names;
}

std::vector<std::int64_t> Keys(const MessageQueueState& state) {
  std::vector<std::int64_t> keys;
  for (const auto& [key, message] : state.MessageMap) keys.push_back(key);
  return keys;
}

// "a,b*{bob=Yes}": the ids in order, * marking those new to the user, then
// the replies recorded.
std::string Listed(const std::vector<UIEvent>& events) {
  std::string text;
  for (const UIEvent& e : events) {
    if (!text.empty()) text += ",";
    text += e.FindParameter("id") ? *e.FindParameter("id") : e.Name;
    if (e.IsNew) text += "*";
    if (e.Replies) {
      text += "{";
      for (const auto& [user, rc] : *e.Replies) text += user + "=" + rc;
      text += "}";
    }
  }
  return text;
}

std::optional<std::string> Listed(const std::optional<StampedList>& list) {
  return list ? std::optional(Listed(list->events)) : std::nullopt;
}

// Every queue in these tests runs on a test clock (both the validity clock
// and the key clock), logs at DEBUG into memory, and keeps its file in a
// fresh folder. Saves are counted.
class MessageQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger::Config config;
    config.Name = "queue-test";
    config.ServiceName = "QUEUE-TEST";
    config.Destination = logger::Destination::kDiscard;
    config.LogLevel = logger::LogLevel::kDebug;
    auto log = logger::Update(config);
    ASSERT_TRUE(log) << log.error().Text();
    log_ = *log;
    log_.SetWriter(memory_);
  }

  std::unique_ptr<MessageQueue> Create(std::int64_t expiration = 60, int size = 0, std::optional<std::string> file = {}) {
    MessageQueueSeams seams;
    seams.keyClock = [this] { return clockMs_.load(); };
    seams.beforeReplace = [this] {
      ++saves_;
      return !interrupt_.load();
    };
    seams.readFile = [this](const std::filesystem::path& path) {
      ++reads_;
      using Outcome = sys::ServiceFileRead::Outcome;
      if (held_) return sys::ServiceFileRead{Outcome::kUnreadable, "", base::Error("open: the file is in use")};
      if (foreign_) return sys::ServiceFileRead{Outcome::kUntrusted, "", base::Error("owned by someone else")};
      return sys::ReadServiceFile(path);
    };
    return CreateMessageQueue(expiration, size, time_, file.value_or(File()), log_, seams);
  }

  void Advance(std::int64_t seconds) {
    time_->Advance(std::chrono::seconds(seconds));
    clockMs_ += seconds * 1000;
  }

  [[nodiscard]] std::string File() const { return dir_.Text("brivelMq.json"); }

  [[nodiscard]] std::vector<std::string> Lines(std::string_view level) const {
    std::vector<std::string> lines;
    for (const std::string& line : memory_->Writes()) {
      if (line.find(std::string(level) + " ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  // What saving after every operation would have written is what the file holds.
  void ExpectFileMirrors(const MessageQueue& queue) const {
    EXPECT_EQ(ReadFile(File()), QueueFileText(queue.Snapshot()));
  }

  TempDir dir_;
  std::shared_ptr<base::FixedTimeSource> time_ =
      std::make_shared<base::FixedTimeSource>(base::TimePoint(std::chrono::seconds(kStart)));
  std::atomic<std::int64_t> clockMs_{kStart * 1000 + 250};
  std::atomic<int> saves_{0};
  std::atomic<bool> interrupt_{false};
  // Reading the file: counted; "held" by another program, or "foreign",
  // owned by another account.
  int reads_ = 0;
  bool held_ = false;
  bool foreign_ = false;
  std::shared_ptr<MemoryWriter> memory_ = std::make_shared<MemoryWriter>();
  logger::Log log_;
};

TEST_F(MessageQueueTest, ControlEventIsDeliveredUpToItsLastSecond) {
  auto queue = Create(60);
  ASSERT_EQ(Lines("ERROR").size(), 1u);
  EXPECT_THAT(Lines("ERROR")[0], HasSubstr("MessageQueueLoad ReadFile error"));
  EXPECT_FALSE(std::filesystem::exists(File()));

  const UIEvent close = queue->NewEventWithTime("close");
  ASSERT_TRUE(queue->EnQueue(close).has_value());
  EXPECT_TRUE(std::filesystem::exists(File()));
  const auto state = queue->Snapshot();
  ASSERT_EQ(state.MessageMap.size(), 1u);
  const auto& [key, stored] = *state.MessageMap.begin();
  EXPECT_EQ(key, kStart * 1000 + 250);
  EXPECT_EQ(stored.Event.Date, key);
  EXPECT_EQ(stored.ValidFrom, kStart);
  EXPECT_EQ(stored.ValidTo, kStart + 60);

  Advance(60);
  auto events = queue->DeQueue("alice");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Name, "close");
  EXPECT_TRUE(events[0].IsNew);

  Advance(1);
  EXPECT_TRUE(queue->BuildMessageList("bob").empty());
  EXPECT_TRUE(queue->Snapshot().MessageMap.empty());
  ASSERT_EQ(Lines("DEBUG").size(), 1u);
  EXPECT_THAT(Lines("DEBUG")[0], HasSubstr("Expired by time: " + std::to_string(key)));
  ExpectFileMirrors(*queue);
}

TEST_F(MessageQueueTest, KeysAreUniqueAndGrowInInsertionOrderWhateverTheClockDoes) {
  auto queue = Create();
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(queue->EnQueue(Message(id)).has_value());  // one millisecond
  clockMs_ -= 5000;  // the clock steps back
  ASSERT_TRUE(queue->EnQueue(Message("d")).has_value());
  clockMs_ += 60000;
  ASSERT_TRUE(queue->EnQueue(Message("e")).has_value());

  const std::int64_t base = kStart * 1000 + 250;
  const auto state = queue->Snapshot();
  EXPECT_EQ(Keys(state), (std::vector<std::int64_t>{base, base + 1, base + 2, base + 3, base + 55000}));
  for (const auto& [key, message] : state.MessageMap) EXPECT_EQ(message.Event.Date, key);
  EXPECT_EQ(Names(queue->DeQueue("u")), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST_F(MessageQueueTest, FutureMessageWaitsForItsStart) {
  auto queue = Create();
  ASSERT_TRUE(queue->EnQueue(Message("later"), Body(FromNow(3), FromNow(1))).has_value());
  // Its window closes before any poll sees it open: dropped without a line.
  ASSERT_TRUE(queue->EnQueue(Message("never"), Body(FromNow(2, 30), FromNow(2))).has_value());
  auto state = queue->Snapshot();
  EXPECT_TRUE(state.MessageMap.empty());
  ASSERT_EQ(state.FutureMessages.size(), 2u);
  EXPECT_EQ(state.FutureMessages[0].ValidFrom, kStart + 3600);
  EXPECT_EQ(state.FutureMessages[0].ValidTo, kStart + 3 * 3600);

  Advance(3599);
  EXPECT_TRUE(queue->BuildMessageList("alice").empty());
  EXPECT_EQ(queue->Snapshot().FutureMessages.size(), 2u);

  Advance(7200);  // past the second one's end too
  const std::int64_t activation = clockMs_;
  auto events = queue->BuildMessageList("alice");
  ASSERT_EQ(Names(events), std::vector<std::string>{"later"});
  EXPECT_EQ(events[0].Date, activation);
  EXPECT_TRUE(events[0].IsNew);
  state = queue->Snapshot();
  EXPECT_TRUE(state.FutureMessages.empty());
  EXPECT_EQ(Keys(state), std::vector<std::int64_t>{activation});
  EXPECT_TRUE(Lines("DEBUG").empty());
  ExpectFileMirrors(*queue);
}

TEST_F(MessageQueueTest, MessageDatesAreReadAsLocalWallClockTime) {
  ScopedTimeZone zone("EST5");
  const std::int64_t now = kStart;
  struct Case {
    std::string date;
    std::int64_t seconds;
  };
  const std::vector<Case> cases = {
      {"0000-01-01T02:30:00Z", now + 9000},
      {"0000-07-15T00:45:59Z", now + 45 * 60},         // day, month and seconds of an offset do not count
      {"2024-05-01T10:00:00Z", 1714557600 + 5 * 3600},  // 10:00 in EST5 whatever the designator says
      {"2024-05-01T10:00:00+09:00", 1714557600 + 5 * 3600},
      {"2024-05-01T10:00:00.999-03:00", 1714557600 + 5 * 3600},
  };
  for (const auto& c : cases) EXPECT_EQ(DateToSeconds(*DateTime::Parse(c.date), now), c.seconds) << c.date;
  // The zero date of a body without an expiration lies long before anything.
  EXPECT_LT(DateToSeconds(DateTime(), now), -62135596800 + 86400);
}

TEST_F(MessageQueueTest, MessageWithoutExpirationIsDroppedBeforeAnyDelivery) {
  auto queue = Create();
  BaseUIMessage body;
  ASSERT_TRUE(queue->EnQueue(Message("m"), body).has_value());
  EXPECT_EQ(queue->Snapshot().MessageMap.size(), 1u);
  EXPECT_TRUE(queue->DeQueue("alice").empty());
  EXPECT_TRUE(queue->Snapshot().MessageMap.empty());
  EXPECT_EQ(Lines("DEBUG").size(), 1u);
}

TEST_F(MessageQueueTest, DeQueueServesEachUserOnce) {
  auto queue = Create();
  ASSERT_TRUE(queue->EnQueue(Message("one")).has_value());
  ASSERT_TRUE(queue->EnQueue(Message("two")).has_value());

  auto first = queue->DeQueue("alice");
  EXPECT_EQ(Names(first), (std::vector<std::string>{"one", "two"}));
  for (const auto& e : first) EXPECT_TRUE(e.IsNew);
  EXPECT_TRUE(queue->DeQueue("alice").empty());
  EXPECT_EQ(Names(queue->DeQueue("bob")), (std::vector<std::string>{"one", "two"}));

  ASSERT_TRUE(queue->EnQueue(Message("three")).has_value());
  EXPECT_EQ(Names(queue->DeQueue("alice")), std::vector<std::string>{"three"});
  // The stored events stay as they were.
  for (const auto& [key, message] : queue->Snapshot().MessageMap) EXPECT_FALSE(message.Event.IsNew);
  ExpectFileMirrors(*queue);
}

TEST_F(MessageQueueTest, BuildMessageListMarksNewAndAddsValidTo) {
  auto queue = Create(60);
  ASSERT_TRUE(queue->EnQueue(Message("one")).has_value());
  ASSERT_EQ(queue->DeQueue("alice").size(), 1u);
  ASSERT_TRUE(queue->EnQueue(Message("two")).has_value());
  ASSERT_TRUE(queue->EnQueue(queue->NewEventWithTime("refreshConfig")).has_value());

  auto list = queue->BuildMessageList("alice");
  ASSERT_EQ(Names(list), (std::vector<std::string>{"one", "two", "refreshConfig"}));
  EXPECT_FALSE(list[0].IsNew);
  EXPECT_TRUE(list[1].IsNew);
  EXPECT_TRUE(list[2].IsNew);
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(list[i].FindParameter("ValidTo"), nullptr);
    EXPECT_EQ(*list[i].FindParameter("ValidTo"), std::to_string(kStart + 60));
  }
  EXPECT_EQ(list[2].Parameters->size(), 2u);  // "created" and "ValidTo"
  EXPECT_TRUE(queue->DeQueue("alice").empty());

  // The parameter stays in the stored message, and so reaches a later DeQueue.
  auto forBob = queue->DeQueue("bob");
  ASSERT_EQ(forBob.size(), 3u);
  EXPECT_NE(forBob[0].FindParameter("ValidTo"), nullptr);

  // An event without parameters gets none.
  ASSERT_TRUE(queue->EnQueue(UIEvent{.Name = "close"}).has_value());
  list = queue->BuildMessageList("alice");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_FALSE(list[3].Parameters.has_value());
  EXPECT_TRUE(list[3].IsNew);
  ExpectFileMirrors(*queue);
}

TEST_F(MessageQueueTest, SizeLimitDropsTheOldestAfterTimeExpiry) {
  auto queue = Create(60, 3);
  for (const char* id : {"1", "2", "3", "4", "5"}) ASSERT_TRUE(queue->EnQueue(Message(id)).has_value());
  EXPECT_EQ(queue->Snapshot().MessageMap.size(), 5u);  // only polls clean up
  const auto keys = Keys(queue->Snapshot());

  EXPECT_EQ(Names(queue->BuildMessageList("alice")), (std::vector<std::string>{"3", "4", "5"}));
  const auto debug = Lines("DEBUG");
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_THAT(debug[0], HasSubstr("Expired by size: " + std::to_string(keys[0])));
  EXPECT_THAT(debug[1], HasSubstr("Expired by size: " + std::to_string(keys[1])));

  // Expired messages do not count against the limit.
  ASSERT_TRUE(queue->EnQueue(Message("6"), Body(FromNow(0, 1))).has_value());
  Advance(61);
  ASSERT_TRUE(queue->EnQueue(Message("7")).has_value());
  EXPECT_EQ(Names(queue->DeQueue("bob")), std::vector<std::string>{"7"});
}

TEST_F(MessageQueueTest, SizeNotPositiveKeepsTenThousand) {
  for (int size : {0, -5}) {
    auto queue = Create(60, size, "");
    for (int i = 0; i < kDefaultMessageQueueSize + 2; ++i) ASSERT_TRUE(queue->EnQueue(UIEvent{.Name = "close"}).has_value());
    EXPECT_EQ(queue->DeQueue("alice").size(), static_cast<std::size_t>(kDefaultMessageQueueSize)) << size;
  }
  EXPECT_EQ(saves_, 0);  // no file name: nothing is ever written
}

TEST_F(MessageQueueTest, RepliesAreRecordedPerUserInCurrentMessages) {
  auto queue = Create();
  ASSERT_TRUE(queue->EnQueue(Message("m-1")).has_value());
  ASSERT_TRUE(queue->EnQueue(Message("m-2"), Body(FromNow(5), FromNow(1))).has_value());  // future
  const int before = saves_;

  queue->RegisterMessageReturnCode({{"MessageId", "m-1"}, {"RC", "Yes"}, {"UserName", "alice"}}, log_);
  queue->RegisterMessageReturnCode({{"MessageId", "m-1"}, {"RC", "No"}, {"UserName", "bob"}}, log_);
  queue->RegisterMessageReturnCode({{"MessageId", "m-1"}, {"RC", "Later"}, {"UserName", "alice"}}, log_);
  EXPECT_EQ(saves_, before + 3);
  const UIEvent stored = queue->Snapshot().MessageMap.begin()->second.Event;
  EXPECT_EQ(stored.Replies, (StringMap{{"alice", "Later"}, {"bob", "No"}}));
  ExpectFileMirrors(*queue);
  // The same reply again changes nothing and writes nothing.
  queue->RegisterMessageReturnCode({{"MessageId", "m-1"}, {"RC", "Later"}, {"UserName", "alice"}}, log_);
  EXPECT_EQ(saves_, before + 3);
  EXPECT_TRUE(Lines("ERROR").size() == 1u);  // the missing file at start-up

  struct Case {
    StringMap parameters;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"RC", "Yes"}, {"UserName", "alice"}}, "RegisterMessageReturnCode MessageId is missing"},
      {{{"MessageId", "m-1"}, {"UserName", "alice"}}, "RegisterMessageReturnCode RC is missing for messageId m-1"},
      {{{"MessageId", "m-1"}, {"RC", "Yes"}}, "RegisterMessageReturnCode UserName is missing for messageId m-1"},
      {{{"MessageId", "m-2"}, {"RC", "Yes"}, {"UserName", "alice"}}, "RegisterMessageReturnCode message m-2 not found"},
  };
  for (const auto& c : cases) {
    const auto errors = Lines("ERROR").size();
    queue->RegisterMessageReturnCode(c.parameters, log_);
    ASSERT_EQ(Lines("ERROR").size(), errors + 1);
    EXPECT_THAT(Lines("ERROR").back(), HasSubstr(c.error));
  }
  EXPECT_EQ(saves_, before + 3);
  EXPECT_FALSE(queue->Snapshot().FutureMessages[0].Event.Replies.has_value());
}

// Every user is served their own answer and nobody else's, in both kinds
// of list; the queue keeps them all.
TEST_F(MessageQueueTest, EachUserIsServedTheirOwnAnswerOnly) {
  auto queue = Create();
  ASSERT_TRUE(queue->EnQueue(Message("m-1")));
  ASSERT_TRUE(queue->EnQueue(Message("m-2")));
  queue->RegisterMessageReturnCode({{"MessageId", "m-1"}, {"RC", "Yes"}, {"UserName", "HOST\\alice"}}, log_);
  queue->RegisterMessageReturnCode({{"MessageId", "m-1"}, {"RC", "No"}, {"UserName", "HOST\\bob"}}, log_);
  queue->RegisterMessageReturnCode({{"MessageId", "m-2"}, {"RC", "Later"}, {"UserName", "HOST\\bob"}}, log_);

  struct Case {
    std::string user;
    std::optional<StringMap> m1, m2;
  };
  const Case cases[] = {
      {"HOST\\alice", StringMap{{"HOST\\alice", "Yes"}}, std::nullopt},
      {"HOST\\bob", StringMap{{"HOST\\bob", "No"}}, StringMap{{"HOST\\bob", "Later"}}},
      {"HOST\\carol", std::nullopt, std::nullopt},
      // Served by the name as polled; a tray always sends its account the same way.
      {"host\\ALICE", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Braces evaluate in order: the new-only list comes while both are new.
    for (const auto& list : {queue->DeQueue(c.user), queue->BuildMessageList(c.user)}) {
      ASSERT_EQ(list.size(), 2u) << c.user;
      EXPECT_EQ(list[0].Replies, c.m1) << c.user;
      EXPECT_EQ(list[1].Replies, c.m2) << c.user;
    }
  }
  const auto state = queue->Snapshot();
  EXPECT_EQ(state.MessageMap.begin()->second.Event.Replies,
            (StringMap{{"HOST\\alice", "Yes"}, {"HOST\\bob", "No"}}));
  ExpectFileMirrors(*queue);
}

TEST_F(MessageQueueTest, AnswersAreBounded) {
  auto queue = Create();
  ASSERT_TRUE(queue->EnQueue(Message("m-1")));
  const std::string longest(kMaxReplyTextBytes, 'r');
  const std::string longestName(kMaxReplyUserNameBytes, 'u');
  struct Case {
    std::string user, rc;
    bool kept;
  };
  const Case cases[] = {
      {longestName, "Yes", true},
      {longestName + "u", "Yes", false},
      {"alice", longest, true},
      {"bob", longest + "r", false},
  };
  for (const Case& c : cases) {
    const auto warnings = Lines("WARN").size();
    queue->RegisterMessageReturnCode({{"MessageId", "m-1"}, {"RC", c.rc}, {"UserName", c.user}}, log_);
    const auto replies = queue->Snapshot().MessageMap.begin()->second.Event.Replies;
    EXPECT_EQ(replies && replies->contains(c.user), c.kept) << c.user.size() << " " << c.rc.size();
    EXPECT_EQ(Lines("WARN").size(), warnings + (c.kept ? 0 : 1));
  }

  // One message keeps the answers of so many accounts; those it keeps may
  // still change their answer.
  for (std::size_t i = 2; i < kMaxReplyAccountsPerMessage; ++i) {
    queue->RegisterMessageReturnCode({{"MessageId", "m-1"}, {"RC", "Yes"}, {"UserName", "user" + std::to_string(i)}},
                                     log_);
  }
  ASSERT_EQ(queue->Snapshot().MessageMap.begin()->second.Event.Replies->size(), kMaxReplyAccountsPerMessage);
  const auto warnings = Lines("WARN").size();
  queue->RegisterMessageReturnCode({{"MessageId", "m-1"}, {"RC", "Yes"}, {"UserName", "one-too-many"}}, log_);
  queue->RegisterMessageReturnCode({{"MessageId", "m-1"}, {"RC", "No"}, {"UserName", "alice"}}, log_);
  const auto replies = *queue->Snapshot().MessageMap.begin()->second.Event.Replies;
  EXPECT_EQ(replies.size(), kMaxReplyAccountsPerMessage);
  EXPECT_FALSE(replies.contains("one-too-many"));
  EXPECT_EQ(replies.at("alice"), "No");
  ASSERT_EQ(Lines("WARN").size(), warnings + 1);
  EXPECT_THAT(Lines("WARN").back(), HasSubstr("the answer of one-too-many is not kept"));
}

TEST_F(MessageQueueTest, DeleteMessageWithdrawsCurrentOrFutureMessages) {
  auto queue = Create();
  ASSERT_TRUE(queue->EnQueue(Message("dup")).has_value());
  ASSERT_TRUE(queue->EnQueue(Message("dup")).has_value());
  ASSERT_TRUE(queue->EnQueue(Message("keep")).has_value());
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(queue->EnQueue(Message("f"), Body(FromNow(5), FromNow(1))).has_value());
  ASSERT_TRUE(queue->EnQueue(Message("g"), Body(FromNow(5), FromNow(1))).has_value());

  queue->DeleteMessage("dup");  // one current message per call
  EXPECT_EQ(queue->Snapshot().MessageMap.size(), 2u);
  ExpectFileMirrors(*queue);
  queue->DeleteMessage("f");  // every future message with the id
  auto state = queue->Snapshot();
  EXPECT_EQ(state.MessageMap.size(), 2u);
  ASSERT_EQ(state.FutureMessages.size(), 1u);
  EXPECT_EQ(*state.FutureMessages[0].Event.FindParameter("id"), "g");
  ExpectFileMirrors(*queue);

  const int before = saves_;
  queue->DeleteMessage("unknown");
  EXPECT_EQ(saves_, before);
  EXPECT_EQ(Names(queue->DeQueue("alice")), (std::vector<std::string>{"dup", "keep"}));
}

TEST_F(MessageQueueTest, NewEventWithTimeCarriesOnlyItsCreationTime) {
  auto queue = Create();
  clockMs_ = 1700000123999;
  const UIEvent event = queue->NewEventWithTime("refreshConfig");
  EXPECT_EQ(event, (UIEvent{.Name = "refreshConfig",
                            .Date = 1700000123999,
                            .IsNew = false,
                            .Replies = std::nullopt,
                            .Parameters = StringMap{{"created", "1700000123"}}}));
  EXPECT_TRUE(queue->Snapshot().MessageMap.empty());
}

TEST_F(MessageQueueTest, PollThatChangesNothingWritesNothing) {
  auto queue = Create();
  ASSERT_TRUE(queue->EnQueue(Message("m")).has_value());
  EXPECT_EQ(queue->BuildMessageList("alice").size(), 1u);
  const int after = saves_;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(queue->BuildMessageList("alice").size(), 1u);
    EXPECT_TRUE(queue->DeQueue("alice").empty());
  }
  EXPECT_EQ(saves_, after);
  // The shutdown save writes whatever the state.
  queue->Save();
  EXPECT_EQ(saves_, after + 1);
}

TEST_F(MessageQueueTest, FileAlwaysHoldsTheStateAfterEveryOperation) {
  auto queue = Create(30, 2);
  const std::vector<std::function<void()>> steps = {
      [&] { (void)queue->EnQueue(Message("a")); },
      [&] { (void)queue->DeQueue("alice"); },
      [&] { (void)queue->EnQueue(Message("b"), Body(FromNow(2), FromNow(1))); },
      [&] { (void)queue->EnQueue(Message("c")); },
      [&] { (void)queue->EnQueue(Message("d")); },
      [&] { (void)queue->DeQueue("bob"); },  // size limit
      [&] { queue->RegisterMessageReturnCode({{"MessageId", "d"}, {"RC", "ok"}, {"UserName", "bob"}}, log_); },
      [&] { Advance(3600); },
      [&] { (void)queue->BuildMessageList("carol"); },  // activation, time expiry
      [&] { queue->DeleteMessage("b"); },
      [&] { Advance(7200); },
      [&] { (void)queue->DeQueue("alice"); },  // everything expired
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i]();
    SCOPED_TRACE("after step " + std::to_string(i));
    if (std::filesystem::exists(File())) ExpectFileMirrors(*queue);
  }
  EXPECT_TRUE(queue->Snapshot().MessageMap.empty());
}

TEST_F(MessageQueueTest, RestartKeepsKeysWindowsRepliesAndPositions) {
  auto first = Create();
  ASSERT_TRUE(first->EnQueue(Message("m-1", "<b>Tom & Jerry</b>")).has_value());
  ASSERT_TRUE(first->EnQueue(Message("m-2"), Body(FromNow(4))).has_value());
  ASSERT_TRUE(first->EnQueue(Message("m-3"), Body(FromNow(9), FromNow(2))).has_value());
  ASSERT_EQ(first->DeQueue("alice").size(), 2u);
  first->RegisterMessageReturnCode({{"MessageId", "m-2"}, {"RC", "Yes"}, {"UserName", "alice"}}, log_);
  const MessageQueueState before = first->Snapshot();
  const std::string text = ReadFile(File());
  first.reset();

  auto second = Create();
  EXPECT_EQ(second->Snapshot(), before);
  second->Save();
  EXPECT_EQ(ReadFile(File()), text);
  // Keys go on growing after the restart, and alice's position still counts.
  clockMs_ -= 100000;
  ASSERT_TRUE(second->EnQueue(Message("m-4")).has_value());
  EXPECT_GT(Keys(second->Snapshot()).back(), Keys(before).back());
  EXPECT_EQ(Names(second->DeQueue("alice")), std::vector<std::string>{"m-4"});
}

// A file in the format other versions of the plugin write.
constexpr std::string_view kStoredFile = R"({
  "UserMapping": {
    "alice": 1700000000251
  },
  "MessageMap": {
    "1700000000250": {
      "Event": {
        "Name": "message",
        "Date": 1700000000250,
        "IsNew": false,
        "Replies": {
          "alice": "Yes \u0026 no"
        },
        "Parameters": {
          "ValidTo": "1700003600",
          "id": "m-1",
          "text": "\u003cb\u003ehi\u003c/b\u003e"
        }
      },
      "ValidFrom": 1700000000,
      "ValidTo": 1700003600
    },
    "1700000000251": {
      "Event": {
        "Name": "close",
        "Date": 1700000000251,
        "IsNew": false,
        "Replies": null,
        "Parameters": {}
      },
      "ValidFrom": 1700000000,
      "ValidTo": 1700000060
    }
  },
  "FutureMessages": [
    {
      "Event": {
        "Name": "message",
        "Date": 0,
        "IsNew": false,
        "Replies": null,
        "Parameters": {
          "id": "m-9"
        }
      },
      "ValidFrom": 1800000000,
      "ValidTo": 1800003600
    }
  ]
})";

TEST_F(MessageQueueTest, StoredFileLoadsAndIsWrittenBackByteForByte) {
  WriteFile(File(), kStoredFile);
  auto queue = Create();
  EXPECT_TRUE(Lines("ERROR").empty());
  const auto state = queue->Snapshot();
  EXPECT_EQ(state.UserMapping.at("alice"), 1700000000251);
  EXPECT_EQ(state.MessageMap.at(1700000000250).Event.Replies, (StringMap{{"alice", "Yes & no"}}));
  EXPECT_EQ(state.MessageMap.at(1700000000251).Event.Parameters, StringMap{});
  ASSERT_EQ(state.FutureMessages.size(), 1u);
  EXPECT_EQ(QueueFileText(state), kStoredFile);

  // A poll that changes nothing leaves the file alone.
  EXPECT_TRUE(queue->DeQueue("alice").empty());
  EXPECT_EQ(saves_, 0);
  queue->Save();
  EXPECT_EQ(ReadFile(File()), kStoredFile);
}

TEST_F(MessageQueueTest, LoadRules) {
  struct Case {
    std::string name;
    std::string file;
    MessageQueueState expected;
    std::string written;  // after the first operation, a poll by nobody new
  };
  const UIEvent kept{.Name = "close", .Date = 1700000000300};
  const std::vector<Case> cases = {
      {"positions are forgotten when no message is left",
       R"({"UserMapping":{"alice":5},"MessageMap":{},"FutureMessages":null})",
       {},
       "{\n  \"UserMapping\": {},\n  \"MessageMap\": {},\n  \"FutureMessages\": null\n}"},
      {"messages dated 0 are dropped, names match without regard to case",
       R"({"usermapping":{"bob":1},"MESSAGEMAP":{"7":{"Event":{"Name":"x","Date":0},"ValidTo":9999999999},)"
       R"("1700000000300":{"event":{"name":"close","date":1700000000300},"validFrom":1,"validTo":9999999999}},)"
       R"("FutureMessages":[],"Other":[1,2]})",
       {.UserMapping = {{"bob", 1}}, .MessageMap = {{1700000000300, {kept, 1, 9999999999}}}},
       ""},
      {"null maps are empty maps", R"({"UserMapping":null,"MessageMap":null})", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(File(), c.file);
    auto queue = Create();
    EXPECT_EQ(queue->Snapshot(), c.expected);
    // A file that differs from the state is rewritten by the next operation.
    (void)queue->DeQueue("bob");
    if (!c.written.empty()) {
      EXPECT_EQ(ReadFile(File()), c.written);
    }
    ExpectFileMirrors(*queue);
  }
  EXPECT_TRUE(Lines("ERROR").empty());
}

TEST_F(MessageQueueTest, CorruptFileGivesAnEmptyQueueAndIsKeptAside) {
  for (std::string_view bad : {std::string_view("{\"UserMapping\": {\"alice\": 1"), std::string_view(""),
                               std::string_view(R"({"MessageMap":{"k":{}}})")}) {
    memory_ = std::make_shared<MemoryWriter>();
    log_.SetWriter(memory_);
    WriteFile(File(), bad);
    auto queue = Create();
    EXPECT_EQ(queue->Snapshot(), MessageQueueState{});
    const auto errors = Lines("ERROR");
    ASSERT_EQ(errors.size(), 1u) << bad;
    EXPECT_THAT(errors[0], HasSubstr("MessageQueueLoad Unmarshal error json: "));
    EXPECT_EQ(ReadFile(File() + ".bad"), bad);
    // The next operation replaces the file, even one that changes nothing.
    EXPECT_TRUE(queue->DeQueue("alice").empty());
    ExpectFileMirrors(*queue);
  }
}

TEST_F(MessageQueueTest, SaveInterruptedBeforeItsRenameLeavesTheOldFileWhole) {
  auto queue = Create();
  ASSERT_TRUE(queue->EnQueue(Message("m-1")).has_value());
  const std::string whole = ReadFile(File());

  interrupt_ = true;
  ASSERT_TRUE(queue->EnQueue(Message("m-2")).has_value());
  EXPECT_EQ(ReadFile(File()), whole);
  EXPECT_THAT(Lines("ERROR").back(), HasSubstr("MessageQueueSave WriteFile error"));
  // A restart at this point finds the previous complete queue.
  auto restarted = Create();
  EXPECT_EQ(Names(restarted->DeQueue("alice")), std::vector<std::string>{"m-1"});
  restarted.reset();
  WriteFile(File(), whole);

  // The unsaved change is written by the next operation once the pause
  // after the failure is over, even one that changes nothing.
  interrupt_ = false;
  Advance(kFirstRetryPauseSeconds);
  EXPECT_EQ(queue->BuildMessageList("alice").size(), 2u);
  ExpectFileMirrors(*queue);
  EXPECT_FALSE(std::filesystem::exists(sys::TemporaryFileFor(File())));
}

// A failed save (a full disk) is tried again by polls only after a pause
// that doubles up to a minute, not on every poll under the lock; a change
// the agent was told about is tried at once. The file always holds the last
// complete save.
TEST_F(MessageQueueTest, AFailedSaveIsRetriedAfterAGrowingPause) {
  auto queue = Create(24 * 3600);
  ASSERT_TRUE(queue->EnQueue(Message("m-1")));
  const std::string whole = ReadFile(File());
  interrupt_ = true;
  ASSERT_TRUE(queue->EnQueue(Message("m-2")));
  EXPECT_THAT(Lines("ERROR").back(), HasSubstr("(tried again in 1 s)"));
  std::vector<std::int64_t> pauses = {1};
  for (int second = 0; second < 200; ++second) {
    const int before = saves_;
    (void)queue->BuildMessageList("alice");
    (void)queue->DeQueue("bob");
    if (saves_ > before) {
      EXPECT_EQ(saves_, before + 1) << "one try per pause";
      const std::string line = Lines("ERROR").back();
      pauses.push_back(std::stoll(line.substr(line.rfind("again in ") + 9)));
    }
    Advance(1);
  }
  EXPECT_EQ(pauses, (std::vector<std::int64_t>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
  EXPECT_EQ(ReadFile(File()), whole);

  const int before = saves_;
  ASSERT_TRUE(queue->EnQueue(Message("m-3")));
  EXPECT_EQ(saves_, before + 1);
  interrupt_ = false;
  queue->DeleteMessage("m-1");
  ExpectFileMirrors(*queue);
  EXPECT_EQ(Names(Create(24 * 3600)->DeQueue("carol")), (std::vector<std::string>{"m-2", "m-3"}));
}

// A message the administrator withdrew never comes back with a restart.
TEST_F(MessageQueueTest, AWithdrawalSurvivesARestart) {
  auto queue = Create();
  ASSERT_TRUE(queue->EnQueue(Message("a")));
  ASSERT_TRUE(queue->EnQueue(Message("b")));
  ASSERT_TRUE(queue->EnQueue(Message("f"), Body(FromNow(5), FromNow(1))));
  queue->DeleteMessage("a");
  queue->DeleteMessage("f");
  queue.reset();
  auto restarted = Create();
  EXPECT_EQ(Names(restarted->DeQueue("alice")), std::vector<std::string>{"b"});
  EXPECT_TRUE(restarted->Snapshot().FutureMessages.empty());
}

// A queue file that is there but cannot be read at start-up (another
// program holds it) is never written over: it is read again after a
// growing pause, and what arrived meanwhile, withdrawals and replies to its
// messages included, is merged into what it holds.
TEST_F(MessageQueueTest, AnUnreadableFileIsReadAgainAndNeverReplaced) {
  {
    auto earlier = Create(7200);
    ASSERT_TRUE(earlier->EnQueue(Message("old")));
    ASSERT_TRUE(earlier->EnQueue(Message("withdrawn")));
    ASSERT_EQ(earlier->DeQueue("alice").size(), 2u);
  }
  const std::string stored = ReadFile(File());
  memory_->Clear();
  held_ = true;
  reads_ = 0;
  saves_ = 0;
  clockMs_ += 1000;
  auto queue = Create(7200);
  ASSERT_EQ(Lines("ERROR").size(), 1u);
  EXPECT_THAT(Lines("ERROR")[0], HasSubstr("MessageQueueLoad ReadFile error open: the file is in use (read again in 1 s"));

  ASSERT_TRUE(queue->EnQueue(Message("new")));
  queue->DeleteMessage("withdrawn");
  queue->RegisterMessageReturnCode({{"MessageId", "old"}, {"RC", "Yes"}, {"UserName", "alice"}}, log_);
  EXPECT_EQ(Listed(queue->BuildMessageList("alice")), "new*");
  EXPECT_EQ(Listed(queue->BuildMessageList("bob")), "new*");
  EXPECT_EQ(reads_, 1);

  // Tried again when the pause is over, and then after a longer one.
  Advance(1);
  (void)queue->DeQueue("alice");
  EXPECT_EQ(reads_, 2);
  EXPECT_THAT(Lines("ERROR").back(), HasSubstr("(read again in 2 s"));
  Advance(1);
  (void)queue->DeQueue("alice");
  EXPECT_EQ(reads_, 2);
  // Not even the shutdown save, which tries once more, writes over it.
  queue->Save();
  EXPECT_EQ(reads_, 3);
  EXPECT_THAT(Lines("ERROR").back(), HasSubstr("is left as it is; the 1 messages queued since are not saved"));
  EXPECT_EQ(saves_, 0);
  EXPECT_EQ(ReadFile(File()), stored);

  held_ = false;
  Advance(4);
  // alice knew the file's messages and is served "new" once more; bob was
  // served only "new" meanwhile, and the file's "old" is new to him. Each
  // sees only their own answer.
  EXPECT_EQ(Listed(queue->BuildMessageList("alice")), "old{alice=Yes},new*");
  EXPECT_EQ(Listed(queue->BuildMessageList("bob")), "old*,new*");
  ExpectFileMirrors(*queue);
  EXPECT_TRUE(Lines("ERROR").back().find("not found") == std::string::npos);
  queue.reset();
  EXPECT_EQ(Listed(Create(7200)->BuildMessageList("alice")), "old{alice=Yes},new");
}

TEST_F(MessageQueueTest, AQueueFileOfAnotherAccountIsKeptAsideUnread) {
  WriteFile(File(), kStoredFile);
  foreign_ = true;
  auto queue = Create();
  EXPECT_EQ(queue->Snapshot(), MessageQueueState{});
  ASSERT_EQ(Lines("ERROR").size(), 1u);
  EXPECT_THAT(Lines("ERROR")[0], HasSubstr("MessageQueueLoad untrusted file owned by someone else; not loaded"));
  EXPECT_EQ(ReadFile(File() + ".bad"), kStoredFile);
  ASSERT_TRUE(queue->EnQueue(Message("m")));
  ExpectFileMirrors(*queue);
}

// A list is handed out again only while it would be the same list: every
// change that can alter it, the clock bringing a message in or out
// included, makes the stamp it came with stale; what cannot alter it
// (other users' polls) leaves the stamp current.
TEST_F(MessageQueueTest, AStampHoldsOnlyWhileTheListWouldBeTheSame) {
  const std::nullopt_t same = std::nullopt;
  struct Case {
    std::string change;
    std::function<void(MessageQueue&)> apply;
    std::optional<std::string> next;   // the user's next list; nullopt: not built, the same
    std::optional<std::string> after;  // and the one after that
  };
  const std::vector<Case> cases = {
      {"nothing", [](MessageQueue&) {}, same, same},
      {"the clock, up to the last second of a", [this](MessageQueue&) { Advance(7200); }, same, same},
      {"the clock, past the end of a", [this](MessageQueue&) { Advance(7201); }, "", same},
      {"the clock, to the start of f", [this](MessageQueue&) { Advance(3 * 3600); }, "f*", "f"},
      {"a new message", [](MessageQueue& q) { ASSERT_TRUE(q.EnQueue(Message("b"))); }, "a,b*", "a,b"},
      // Nothing to add ValidTo to: serving it changes only the user's position.
      {"a new event without parameters", [](MessageQueue& q) { ASSERT_TRUE(q.EnQueue(UIEvent{.Name = "close"})); },
       "a,close*", "a,close"},
      {"a withdrawn", [](MessageQueue& q) { q.DeleteMessage("a"); }, "", same},
      {"f withdrawn", [](MessageQueue& q) { q.DeleteMessage("f"); }, "a", same},
      {"the user's reply to a",
       [this](MessageQueue& q) { q.RegisterMessageReturnCode({{"MessageId", "a"}, {"RC", "Yes"}, {"UserName", "alice"}}, log_); },
       "a{alice=Yes}", same},
      // Not shown to this user; the list is made again all the same.
      {"another user's reply to a",
       [this](MessageQueue& q) { q.RegisterMessageReturnCode({{"MessageId", "a"}, {"RC", "Yes"}, {"UserName", "bob"}}, log_); },
       "a", same},
      {"other users' polls",
       [](MessageQueue& q) {
         (void)q.BuildMessageList("bob");
         (void)q.DeQueue("carol");
       },
       same, same},
      {"the user's own new-only poll, with nothing new", [](MessageQueue& q) { (void)q.DeQueue("alice"); }, same, same},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    time_->Set(base::TimePoint(std::chrono::seconds(kStart)));
    auto queue = Create(7200, 0, "");
    ASSERT_TRUE(queue->EnQueue(Message("a")));
    ASSERT_TRUE(queue->EnQueue(Message("f"), Body(FromNow(4), FromNow(3))));
    auto first = queue->BuildMessageListSince("alice", {});
    ASSERT_EQ(Listed(first), "a*");
    // Served now: the same state gives another list, without the mark.
    auto settled = queue->BuildMessageListSince("alice", first->stamp);
    ASSERT_EQ(Listed(settled), "a");

    c.apply(*queue);
    auto next = queue->BuildMessageListSince("alice", settled->stamp);
    EXPECT_EQ(Listed(next), c.next);
    const ListStamp seen = next ? next->stamp : settled->stamp;
    EXPECT_EQ(Listed(queue->BuildMessageListSince("alice", seen)), c.after);
  }
}

// The clock only matters again when a message is due: one queued for later
// after the last list makes it matter from its start.
TEST_F(MessageQueueTest, AStampEndsAtTheStartOfAMessageQueuedAfterIt) {
  auto queue = Create(7200, 0, "");
  ASSERT_TRUE(queue->EnQueue(Message("a")));
  auto list = queue->BuildMessageListSince("alice", {});
  list = queue->BuildMessageListSince("alice", list->stamp);
  ASSERT_EQ(Listed(list), "a");
  ASSERT_TRUE(queue->EnQueue(Message("g"), Body(FromNow(1), FromNow(0, 30))));
  list = queue->BuildMessageListSince("alice", list->stamp);
  ASSERT_EQ(Listed(list), "a");
  Advance(1799);
  EXPECT_FALSE(queue->BuildMessageListSince("alice", list->stamp));
  Advance(1);
  EXPECT_EQ(Listed(queue->BuildMessageListSince("alice", list->stamp)), "a,g*");
}

TEST_F(MessageQueueTest, DeQueueSinceServesEachMessageOnce) {
  auto queue = Create(7200);
  ASSERT_TRUE(queue->EnQueue(Message("a")));
  auto first = queue->DeQueueSince("alice", {});
  ASSERT_EQ(Listed(first), "a*");
  auto second = queue->DeQueueSince("alice", first->stamp);
  ASSERT_EQ(Listed(second), "");
  EXPECT_FALSE(queue->DeQueueSince("alice", second->stamp));
  ASSERT_TRUE(queue->EnQueue(Message("b")));
  EXPECT_EQ(Listed(queue->DeQueueSince("alice", second->stamp)), "b*");

  // A list not built still writes a change that could not be saved before.
  interrupt_ = true;
  (void)queue->DeQueue("bob");
  const auto settled = queue->DeQueueSince("alice", {});
  ASSERT_EQ(Listed(settled), "");
  ASSERT_NE(ReadFile(File()), QueueFileText(queue->Snapshot()));
  interrupt_ = false;
  Advance(kFirstRetryPauseSeconds);
  EXPECT_FALSE(queue->DeQueueSince("alice", settled->stamp));
  ExpectFileMirrors(*queue);
}

TEST_F(MessageQueueTest, OperationsFromSeveralTasksAreSerialised) {
  auto queue = Create(3600);
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::vector<UIEvent>> seen(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::string user = "user" + std::to_string(t);
        for (int i = 0; i < kEach; ++i) {
          (void)queue->EnQueue(Message(user + "-" + std::to_string(i)));
          for (UIEvent& e : queue->DeQueue(user)) seen[t].push_back(std::move(e));
          if (i % 10 == 0) queue->Save();
        }
      });
    }
  }
  const auto state = queue->Snapshot();
  EXPECT_EQ(state.MessageMap.size(), static_cast<std::size_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t) {
    for (UIEvent& e : queue->DeQueue("user" + std::to_string(t))) seen[t].push_back(std::move(e));
    // Each user got every message exactly once, oldest first.
    ASSERT_EQ(seen[t].size(), state.MessageMap.size());
    for (std::size_t i = 1; i < seen[t].size(); ++i) EXPECT_LT(seen[t][i - 1].Date, seen[t][i].Date);
  }
  ExpectFileMirrors(*queue);
}

}  // namespace
}  // namespace brivel::plugin
