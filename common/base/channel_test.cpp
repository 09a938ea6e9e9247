#include "common/base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace brivel::base {
namespace {

using namespace std::chrono_literals;

// How long a check that something stays blocked watches it. It can only pass
// wrongly (a bug shows up late), never fail wrongly.
constexpr auto kStillBlocked = 20ms;

TEST(ChannelTest, HandOverReturnsOnlyAfterTheReceiverHasTheValue) {
  Channel<int> ch(0);
  EXPECT_FALSE(ch.TrySend(1)) << "nobody is receiving, so nothing may be accepted";
  EXPECT_EQ(ch.Size(), 0u);

  std::atomic<bool> returned = false;
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(7));
    returned = true;
  });
  // TryReceive succeeds only once the sender is parked; until we take the
  // value its Send must not have returned.
  std::optional<int> got;
  bool returnedEarly = false;
  while (!got) {
    returnedEarly |= returned.load();
    got = ch.TryReceive();
    std::this_thread::yield();
  }
  sender.join();
  EXPECT_FALSE(returnedEarly);
  EXPECT_EQ(got, 7);
  EXPECT_FALSE(ch.TryReceive());
}

TEST(ChannelTest, HandOverToAWaitingReceiver) {
  Channel<std::string> ch(0);
  auto receiver = std::async(std::launch::async, [&] { return ch.Receive(); });
  // TrySend fails until the receiver is parked, then hands straight to it.
  while (!ch.TrySend("hello")) std::this_thread::yield();
  EXPECT_EQ(receiver.get(), "hello");
}

TEST(ChannelTest, BufferedSendBlocksOnlyWhenFullAndKeepsOrder) {
  Channel<int> ch(2);
  EXPECT_EQ(ch.Capacity(), 2u);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_TRUE(ch.Send(2));
  EXPECT_FALSE(ch.TrySend(99));
  EXPECT_EQ(ch.Size(), 2u);

  auto blocked = std::async(std::launch::async, [&] { return ch.Send(3); });
  EXPECT_EQ(blocked.wait_for(kStillBlocked), std::future_status::timeout);
  EXPECT_EQ(ch.Receive(), 1);
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(ch.TryReceive(), 2);
  EXPECT_EQ(ch.TryReceive(), 3);
  EXPECT_EQ(ch.TryReceive(), std::nullopt);
}

TEST(ChannelTest, FailedSendsLeaveTheValueWithTheCaller) {
  Channel<std::unique_ptr<int>> full(1);
  ASSERT_TRUE(full.TrySend(std::make_unique<int>(1)));
  auto p = std::make_unique<int>(2);
  EXPECT_FALSE(full.TrySend(std::move(p)));
  ASSERT_NE(p, nullptr);

  Channel<std::unique_ptr<int>> unbuffered(0);
  EXPECT_FALSE(unbuffered.TrySend(std::move(p)));
  ASSERT_NE(p, nullptr);

  full.Close();
  EXPECT_FALSE(full.Send(std::move(p)));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 2);
}

TEST(ChannelTest, CloseDrainsBufferThenReportsEmpty) {
  Channel<int> ch(3);
  ASSERT_TRUE(ch.Send(1));
  ASSERT_TRUE(ch.Send(2));
  ch.Close();
  ch.Close();
  EXPECT_TRUE(ch.Closed());
  EXPECT_FALSE(ch.Send(3));
  EXPECT_FALSE(ch.TrySend(3));
  EXPECT_EQ(ch.Receive(), 1);
  EXPECT_EQ(ch.TryReceive(), 2);
  EXPECT_EQ(ch.Receive(), std::nullopt);
  EXPECT_EQ(ch.ReceiveFor(1h), std::nullopt);
  EXPECT_EQ(ch.Size(), 0u);
}

TEST(ChannelTest, CloseReleasesBlockedSendersAndReceivers) {
  Channel<int> full(1);
  ASSERT_TRUE(full.Send(1));
  Channel<int> unbuffered(0);
  Channel<int> empty(4);

  auto sender1 = std::async(std::launch::async, [&] { return full.Send(2); });
  auto sender2 = std::async(std::launch::async, [&] { return unbuffered.Send(2); });
  auto receiver = std::async(std::launch::async, [&] { return empty.Receive(); });
  auto timed = std::async(std::launch::async, [&] { return empty.ReceiveFor(1h); });
  EXPECT_EQ(sender1.wait_for(kStillBlocked), std::future_status::timeout);

  full.Close();
  unbuffered.Close();
  empty.Close();
  EXPECT_FALSE(sender1.get());
  EXPECT_FALSE(sender2.get());
  EXPECT_EQ(receiver.get(), std::nullopt);
  EXPECT_EQ(timed.get(), std::nullopt);
  // The value buffered before the close survives; the refused one was not added.
  EXPECT_EQ(full.Receive(), 1);
  EXPECT_EQ(full.Receive(), std::nullopt);
}

TEST(ChannelTest, ReceiveForTimesOutOrGetsTheValue) {
  Channel<int> ch(0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ch.ReceiveFor(10ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10ms);
  EXPECT_EQ(ch.ReceiveFor(-5s), std::nullopt);
  EXPECT_FALSE(ch.Closed());

  // Waits far too long to add to the clock must mean "no deadline", not an overflow.
  for (const auto wait : {std::chrono::nanoseconds(10s), std::chrono::nanoseconds::max()}) {
    std::thread sender([&] { ch.Send(5); });
    EXPECT_EQ(ch.ReceiveFor(wait), 5);
    sender.join();
  }
  std::thread sender([&] { ch.Send(6); });
  EXPECT_EQ(ch.ReceiveFor(std::chrono::hours::max()), 6);
  sender.join();
}

TEST(SelectTest, PicksEveryReadyChannelOverManyRounds) {
  Channel<int> a(1), b(1);
  int fromA = 0, fromB = 0;
  constexpr int kRounds = 1000;
  for (int i = 0; i < kRounds; ++i) {
    // Both always ready: whichever was taken is refilled.
    a.TrySend(1);
    b.TrySend(2);
    const int picked = Select()
                           .Receive(a, [&](std::optional<int> v) { fromA += v == 1; })
                           .Receive(b, [&](std::optional<int> v) { fromB += v == 2; })
                           .Wait();
    ASSERT_TRUE(picked == 0 || picked == 1);
  }
  EXPECT_EQ(fromA + fromB, kRounds);
  // A fair coin falls below 300 of 1000 with negligible probability.
  EXPECT_GT(fromA, 300);
  EXPECT_GT(fromB, 300);
}

TEST(SelectTest, DefaultRunsOnlyWhenNothingIsReady) {
  Channel<int> idle(0), ready(1);
  bool ranDefault = false;
  EXPECT_EQ(Select().Receive(idle, [](auto) { FAIL(); }).Default([&] { ranDefault = true; }).Wait(),
            Select::kDefault);
  EXPECT_TRUE(ranDefault);

  ready.Send(4);
  std::optional<int> got;
  EXPECT_EQ(Select()
                .Receive(idle, [](auto) { FAIL(); })
                .Receive(ready, [&](std::optional<int> v) { got = v; })
                .Default([] { FAIL(); })
                .Wait(),
            1);
  EXPECT_EQ(got, 4);

  // A send case on a full channel is not ready either.
  ASSERT_TRUE(ready.TrySend(9));
  EXPECT_EQ(Select().Send(ready, 1).Send(ready, 2).Default().Wait(), Select::kDefault);
  EXPECT_EQ(ready.TryReceive(), 9);
}

TEST(SelectTest, TimeoutFiresWhenNothingArrives) {
  Channel<int> idle(0);
  bool timedOut = false;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Select().Receive(idle, [](auto) { FAIL(); }).Timeout(15ms, [&] { timedOut = true; }).Wait(),
            Select::kTimeout);
  EXPECT_TRUE(timedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms);
  // Nothing of the timed-out Select stays behind in the channel.
  EXPECT_FALSE(idle.TrySend(1));
}

TEST(SelectTest, TimeoutDoesNotPreemptAValueThatArrives) {
  Channel<int> ch(0);
  std::thread sender([&] { ch.Send(8); });
  std::optional<int> got;
  EXPECT_EQ(Select().Receive(ch, [&](std::optional<int> v) { got = v; }).Timeout(1h).Wait(), 0);
  sender.join();
  EXPECT_EQ(got, 8);
}

TEST(SelectTest, ReceiveMatchesUnbufferedSendersInBothOrders) {
  Channel<int> a(0), b(0);
  // A sender that is already parked is taken by the Select's first look.
  std::thread early([&] { a.Send(1); });
  while (true) {
    std::optional<int> got;
    if (Select().Receive(a, [&](std::optional<int> v) { got = v; }).Default().Wait() == 0) {
      EXPECT_EQ(got, 1);
      break;
    }
    std::this_thread::yield();
  }
  early.join();

  // A sender that comes later finds the Select parked on both channels.
  auto later = std::async(std::launch::async, [&] {
    while (!b.TrySend(2)) std::this_thread::yield();
  });
  std::optional<int> got;
  EXPECT_EQ(Select().Receive(a, [](auto) { FAIL(); }).Receive(b, [&](std::optional<int> v) { got = v; }).Wait(),
            1);
  later.get();
  EXPECT_EQ(got, 2);
  // The Select's entry on `a` went away with it.
  EXPECT_FALSE(a.TrySend(3));
}

TEST(SelectTest, SendCaseHandsOverToAReceiver) {
  auto ch = MakeChannel<std::string>(0);
  auto receiver = std::async(std::launch::async, [&] { return ch->Receive(); });
  bool sent = false;
  EXPECT_EQ(Select().Send(ch, "payload", [&](bool ok) { sent = ok; }).Wait(), 0);
  EXPECT_TRUE(sent);
  EXPECT_EQ(receiver.get(), "payload");
}

TEST(SelectTest, ClosedAndNullChannels) {
  auto closed = MakeChannel<int>(0);
  closed->Close();
  std::shared_ptr<Channel<int>> off;

  // A closed channel is ready: receive gets empty, send reports false.
  bool gotEmpty = false;
  EXPECT_EQ(Select().Receive(off, [](auto) { FAIL(); }).Receive(closed, [&](std::optional<int> v) {
              gotEmpty = !v;
            }).Wait(),
            1);
  EXPECT_TRUE(gotEmpty);
  bool sendOk = true;
  EXPECT_EQ(Select().Send(closed, 1, [&](bool ok) { sendOk = ok; }).Wait(), 0);
  EXPECT_FALSE(sendOk);

  // A null channel is never ready; with nothing else to wait for Select
  // returns at once instead of hanging.
  EXPECT_EQ(Select().Receive(off, [](auto) { FAIL(); }).Default().Wait(), Select::kDefault);
  EXPECT_EQ(Select().Receive(off, [](auto) { FAIL(); }).Wait(), Select::kNothing);
  EXPECT_EQ(Select().Wait(), Select::kNothing);
  EXPECT_EQ(Select().Timeout(1ms).Wait(), Select::kTimeout);
  EXPECT_EQ(Select().Receive(off, [](auto) { FAIL(); }).Timeout(std::chrono::hours::max()).Wait(),
            Select::kNothing);
}

TEST(SelectTest, CloseWakesAParkedSelect) {
  Channel<int> stop(0), work(0);
  auto waiting = std::async(std::launch::async, [&] {
    return Select().Receive(work, [](auto) { FAIL(); }).Receive(stop, [] {}).Wait();
  });
  EXPECT_EQ(waiting.wait_for(kStillBlocked), std::future_status::timeout);
  stop.Close();
  EXPECT_EQ(waiting.get(), 1);
}

TEST(SelectTest, DoesNotMatchItsOwnSendWithItsOwnReceive) {
  Channel<int> ch(0);
  EXPECT_EQ(Select().Send(ch, 1, [] { FAIL(); }).Receive(ch, [](auto) { FAIL(); }).Timeout(5ms).Wait(),
            Select::kTimeout);
}

// Producers and consumers, half of each through Select over an unbuffered and
// a buffered channel: every value must arrive exactly once.
TEST(SelectTest, ManyThreadsDeliverEveryValueExactlyOnce) {
  constexpr int kProducers = 8, kConsumers = 8;
#ifdef _WIN32
  // The Windows build's tests run under Wine, where every contended lock and
  // every wake-up is a round trip through the Wine server (about 100 times
  // slower than natively); fewer values still mix all the paths.
  constexpr int kPerProducer = 64;
#else
  constexpr int kPerProducer = 12'500;
#endif
  constexpr int kTotal = kProducers * kPerProducer;
  auto unbuffered = MakeChannel<int>(0);
  auto buffered = MakeChannel<int>(16);
  std::vector<std::atomic<int>> seen(kTotal);

  WaitGroup producersDone;
  producersDone.Add(kProducers);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = p * kPerProducer; i < (p + 1) * kPerProducer; ++i) {
        if (p % 2 == 0) {
          EXPECT_TRUE((i % 2 ? unbuffered : buffered)->Send(i));
        } else {
          bool ok = false;
          Select().Send(unbuffered, i, [&](bool s) { ok = s; }).Send(buffered, i, [&](bool s) { ok = s; }).Wait();
          EXPECT_TRUE(ok);
        }
      }
      producersDone.Done();
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      const auto record = [&](int v) { seen[v].fetch_add(1, std::memory_order_relaxed); };
      if (c % 2 == 0) {
        auto& ch = c % 4 ? unbuffered : buffered;
        while (auto v = ch->Receive()) record(*v);
        return;
      }
      // Switch each channel off once it is closed, as a worker loop does.
      std::shared_ptr<Channel<int>> a = unbuffered, b = buffered;
      while (a || b) {
        Select()
            .Receive(a, [&](std::optional<int> v) { v ? record(*v) : a.reset(); })
            .Receive(b, [&](std::optional<int> v) { v ? record(*v) : b.reset(); })
            .Wait();
      }
    });
  }
  producersDone.Wait();
  unbuffered->Close();
  buffered->Close();
  for (auto& t : threads) t.join();

  int wrong = 0;
  for (int v = 0; v < kTotal; ++v) wrong += seen[v].load() != 1;
  EXPECT_EQ(wrong, 0);
}

TEST(WaitGroupTest, WaitReturnsWhenEveryTaskIsDone) {
  WaitGroup wg;
  wg.Wait();  // nothing added: returns at once
  EXPECT_TRUE(wg.WaitFor(0s));

  constexpr int kTasks = 4;
  Channel<int> release(0);
  std::atomic<int> finished = 0;
  wg.Add(kTasks);
  std::vector<std::thread> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.emplace_back([&] {
      release.Receive();
      ++finished;
      wg.Done();
    });
  }
  EXPECT_FALSE(wg.WaitFor(5ms));
  for (int i = 0; i < kTasks; ++i) release.Send(i);
  wg.Wait();
  EXPECT_EQ(finished.load(), kTasks);
  for (auto& t : tasks) t.join();
}

TEST(WaitGroupTest, ExtraDoneStopsAtZero) {
  WaitGroup wg;
  wg.Add(1);
  wg.Done();
  wg.Done();
  EXPECT_TRUE(wg.WaitFor(0s));
  wg.Add(1);
  EXPECT_FALSE(wg.WaitFor(1ms)) << "the extra Done must not have left a credit";
  wg.Done();
  wg.Wait();
}

}  // namespace
}  // namespace brivel::base
