// Console interrupts on Windows. The console control handler runs on a
// thread that the system creates for each event, so it may use a channel
// like any other task.
#include <windows.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "brivel-plugin/interrupt.h"
#include "common/base/channel.h"
#include "common/base/format.h"

namespace brivel::plugin {

// Outside the anonymous namespace: the watcher's state, a class with a
// name of its own, holds a queue of them.
struct ConsoleInterrupt {};
using InterruptQueue = std::shared_ptr<base::Channel<ConsoleInterrupt>>;

namespace {

// One pending interrupt is all the watcher needs to see.
constexpr std::size_t kInterruptQueueCapacity = 1;

// The queue of the running watcher, if any.
struct Subscription {
  std::mutex mu;  // guards queue
  InterruptQueue queue;
};

// Never destroyed: the system may call the handler while the process exits.
Subscription& CurrentSubscription() {
  static auto* current = new Subscription;
  return *current;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  // Closing the console, logging off and shutting down keep their default
  // handling: they are not requests to stop serving.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  Subscription& current = CurrentSubscription();
  std::lock_guard lock(current.mu);
  if (!current.queue) return FALSE;
  current.queue->TrySend(ConsoleInterrupt{});
  return TRUE;
}

}  // namespace

struct InterruptWatcher::State {
  InterruptQueue interrupts = base::MakeChannel<ConsoleInterrupt>(kInterruptQueueCapacity);
  std::shared_ptr<base::Channel<StopSignal>> stop = base::MakeChannel<StopSignal>(1);
  std::thread task;
  bool stopped = false;
};

base::Result<std::unique_ptr<InterruptWatcher>> InterruptWatcher::Start(Flag& flag) {
  auto state = std::make_unique<State>();
  Subscription& current = CurrentSubscription();
  {
    std::lock_guard lock(current.mu);
    if (current.queue) return base::Fail("interrupt watcher: already running");
    current.queue = state->interrupts;
  }
  if (!::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE)) {
    const DWORD code = ::GetLastError();
    std::lock_guard lock(current.mu);
    current.queue.reset();
    return base::Fail(base::Format("interrupt watcher: SetConsoleCtrlHandler failed with error %d", code));
  }
  try {
    state->task = std::thread([&flag, interrupts = state->interrupts, stop = state->stop] {
      base::Select().Receive(interrupts, [&] { flag.Set(); }).Receive(stop, [] {}).Wait();
    });
  } catch (const std::system_error& e) {
    ::SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    std::lock_guard lock(current.mu);
    current.queue.reset();
    return base::Fail(base::Format("interrupt watcher: %s", e.what()));
  }
  return std::unique_ptr<InterruptWatcher>(new InterruptWatcher(std::move(state)));
}

InterruptWatcher::InterruptWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

InterruptWatcher::~InterruptWatcher() { Stop(); }

void InterruptWatcher::Stop() {
  if (state_->stopped) return;
  state_->stopped = true;
  ::SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
  {
    Subscription& current = CurrentSubscription();
    std::lock_guard lock(current.mu);
    current.queue.reset();
  }
  state_->stop->TrySend(StopSignal{});
  state_->task.join();
}

}  // namespace brivel::plugin
