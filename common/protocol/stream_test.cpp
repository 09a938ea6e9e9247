#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/protocol/memory_stream.h"
#include "common/protocol/stream.h"

namespace brivel::protocol {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(ReadAll, StopsAtTheLimitWithoutTrustingAnyLength) {
  MemoryStream exact(std::string(100, 'x'));
  exact.SetMaxReadBytes(7);
  auto all = ReadAll(exact, 100);
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  EXPECT_EQ(all->size(), 100u);

  MemoryStream over(std::string(101, 'x'));
  auto too_much = ReadAll(over, 100);
  ASSERT_FALSE(too_much.has_value());
  EXPECT_EQ(too_much.error().Text(), "more than 100 bytes");
  EXPECT_EQ(over.Consumed(), 101u) << "reads no further than one byte past the limit";
}

TEST(ReadAll, PassesOnAStreamError) {
  MemoryStream broken("abc");
  broken.FailReadsAt(2, Timeout());
  auto all = ReadAll(broken, 100);
  ASSERT_FALSE(all.has_value());
  EXPECT_TRUE(IsTimeout(all.error()));
}

TEST(StreamErrors, EndOfStreamIsOnlyTheBareError) {
  EXPECT_TRUE(IsEndOfStream(EndOfStream()));
  EXPECT_FALSE(IsEndOfStream(Error::Wrap("reading body", EndOfStream())));
  EXPECT_TRUE(IsTimeout(Error::Wrap("reading request line", Timeout())));
  EXPECT_FALSE(IsTimeout(EndOfStream()));
}

TEST(PipePair, CarriesBytesBothWaysAndEndsAfterClose) {
  auto [a, b] = MakePipePair(8);
  std::thread writer([&, &a = a] {
    ASSERT_TRUE(a->Write(std::string(100, 'a')).has_value());  // more than the capacity: waits for the reader
    ASSERT_TRUE(a->Close().has_value());
  });
  auto all = ReadAll(*b, 1000);
  writer.join();
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  EXPECT_EQ(*all, std::string(100, 'a'));

  auto write = b->Write("to nobody");
  ASSERT_FALSE(write.has_value());
  EXPECT_TRUE(IsEndOfStream(write.error()));
  char c;
  EXPECT_FALSE(a->Read(std::span(&c, 1)).has_value()) << "a closed end cannot be read";
}

TEST(PipePair, DeadlinesFailBlockedAndLaterCalls) {
  auto [a, b] = MakePipePair(4);
  char c;
  ASSERT_TRUE(a->SetReadDeadline(steady_clock::now() - milliseconds(1)).has_value());
  ASSERT_TRUE(b->Write("x").has_value());
  auto past = a->Read(std::span(&c, 1));
  ASSERT_FALSE(past.has_value()) << "a passed deadline wins over waiting data";
  EXPECT_TRUE(IsTimeout(past.error()));

  ASSERT_TRUE(a->SetReadDeadline(std::nullopt).has_value());
  ASSERT_TRUE(a->Read(std::span(&c, 1)).has_value());

  ASSERT_TRUE(a->SetReadDeadline(steady_clock::now() + milliseconds(50)).has_value());
  auto blocked = a->Read(std::span(&c, 1));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(IsTimeout(blocked.error()));

  ASSERT_TRUE(b->SetWriteDeadline(steady_clock::now() + milliseconds(50)).has_value());
  auto full = b->Write("12345");
  ASSERT_FALSE(full.has_value()) << "nobody reads, so the fifth byte never fits";
  EXPECT_TRUE(IsTimeout(full.error()));
}

TEST(PipePair, CloseUnblocksAPendingRead) {
  auto [a, b] = MakePipePair();
  std::thread closer([&, &a = a] {
    std::this_thread::sleep_for(milliseconds(20));
    (void)a->Close();
  });
  char c;
  auto r = a->Read(std::span(&c, 1));
  closer.join();
  EXPECT_FALSE(r.has_value());
}

}  // namespace
}  // namespace brivel::protocol
