/*
 * Checks both JSON forms of the log records against exact text, and how GetResourceFromContext and
 * Context find their values. At builds a time point from nanoseconds since the epoch, and
 * Structured renders any record through its WriteStructured overload.
 */
#include "common/logger/event.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/base/json.h"

namespace brivel::logger {
namespace {

base::TimePoint At(std::int64_t nanos) {
  return base::TimePoint(std::chrono::duration_cast<base::TimePoint::duration>(std::chrono::nanoseconds(nanos)));
}

std::string Structured(const auto& record) {
  base::json::Writer writer;
  WriteStructured(writer, record);
  return writer.TakeText();
}

TEST(EventJson, StandardFormLeavesOutWhatIsEmptyAndKeepsFieldOrder) {
  LogContent content;
  // This is 1700000000.1234 s; the written fraction keeps only its significant digits, ".1234".
  content.Event.Date = At(1'700'000'000'123'400'000);
  content.Event.LogLevel = "WARN";
  content.Event.Message = "a<b";
  content.Event.Duration = 15;
  content.Event.Error = EventError{"E1", "broken", "", ""};
  content.Event.Data["b"] = 2;
  content.Event.Data["a"] = "x";
  content.Resource.EndpointID = "ep";
  content.Resource.ClientID = "cl";
  auto text = base::json::Write(content);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text,
            R"({"Event":{"Date":"2023-11-14T22:13:20.1234Z","Type":"WARN","Message":"a\u003cb","Duration":15,)"
            R"("Error":{"Id":"E1","Message":"broken"},"Data":{"a":"x","b":2}},)"
            R"("Resource":{"ClientID":"cl","EndpointID":"ep"}})");

  // An empty content still has its date and an (empty) resource.
  EXPECT_EQ(*base::json::Write(LogContent{}), R"({"Event":{"Date":"1970-01-01T00:00:00Z"},"Resource":{}})");
}

TEST(EventJson, StructuredFormSpreadsDataAndUsesItsOwnNames) {
  Event event;
  // 1.5e9 ns is 1.5 s after the epoch, written with the fraction ".5".
  event.Date = At(1'500'000'000);
  event.Source = "src";
  event.ID = "id-1";
  event.Error = EventError{"E2", "", "fatal", ""};
  event.Data["z"] = base::json::Value::object({{"k", 1}});
  event.Data["n"] = 3;
  event.Audit = base::json::Value::object({{"who", "me"}});
  EXPECT_EQ(Structured(event),
            R"({"Date":"1970-01-01T00:00:01.5Z","Source":"src","Id":"id-1","Error":{"ID":"E2","Type":"fatal"},)"
            R"("n":3,"z":{"k":1},"Audit":{"who":"me"}})");

  Resource resource;
  resource.RequestID = "rq";
  resource.ClientID = "cl";
  resource.CorrelationID = "co";
  resource.UserID = "us";
  // The members follow the writer's order, not the struct's: RequestID is fourth in Resource but
  // is written last.
  EXPECT_EQ(Structured(resource), R"({"ClientId":"cl","CorrelationId":"co","UserId":"us","RequestId":"rq"})");
  EXPECT_EQ(Structured(Host{"pc"}), R"({"HostName":"pc"})");
  EXPECT_EQ(Structured(Service{"svc", "", "", "", "abc", "", ""}), R"({"Name":"svc","CommitId":"abc"})");
}

TEST(GetResourceFromContext, TakesIdsFromTheContextAndTheTransactionWhenItHasNone) {
  EXPECT_EQ(base::json::WriteText(GetResourceFromContext(nullptr, "tx")), R"({"CorrelationID":"tx"})");

  ContextData data;
  data.PartnerID = "p";
  data.RequestID = "r";
  // The unrelated "other" value sits below the correlation data; Value skips it by key, and the
  // context's empty TransactionID lets "tx" through.
  const Context withData = WithCorrelation(Context{}.WithValue("other", 5), data);
  EXPECT_EQ(base::json::WriteText(GetResourceFromContext(&withData, "tx")),
            R"({"PartnerID":"p","CorrelationID":"tx","RequestID":"r"})");

  data.TransactionID = "own";
  const Context withOwn = WithCorrelation(Context{}, data);
  EXPECT_EQ(GetResourceFromContext(&withOwn, "tx").CorrelationID, "own");

  // Something else under the correlation key counts as no data at all.
  const Context wrongType = Context{}.WithValue(std::string(kCorrelationKey), std::string("not a record"));
  EXPECT_EQ(base::json::WriteText(GetResourceFromContext(&wrongType, "tx")), R"({"CorrelationID":"tx"})");
}

TEST(Context, NewerValuesHideOlderOnesWithoutChangingThem) {
  const Context base = Context{}.WithValue("k", 1);
  const Context top = base.WithValue("k", 2);
  ASSERT_NE(top.Value("k"), nullptr);
  EXPECT_EQ(std::any_cast<int>(*top.Value("k")), 2);
  EXPECT_EQ(std::any_cast<int>(*base.Value("k")), 1);
  EXPECT_EQ(Context{}.Value("k"), nullptr);
}

}  // namespace
}  // namespace brivel::logger
