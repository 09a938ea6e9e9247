// SIGINT for the native build, where the portable parts of the service are
// tested. A signal handler may not take locks, so it only writes a byte into
// a pipe, and the watcher's task does the rest.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "brivel-plugin/interrupt.h"
#include "common/base/format.h"

namespace brivel::plugin {
namespace {

constexpr char kInterruptByte = 'i';
constexpr char kStopByte = 's';

// The pipe lives as long as the process: a handler that started just before
// Stop restored the previous action may still write to it, and must never
// hit a closed (or reused) descriptor.
struct Pipe {
  int read = -1;
  int write = -1;
};

std::mutex g_mu;  // guards g_pipe creation and g_active
Pipe g_pipe;
bool g_active = false;
std::atomic<int> g_handlerFd{-1};  // read by the handler: lock-free by requirement
static_assert(std::atomic<int>::is_always_lock_free);

void OnInterrupt(int) {
  const int savedErrno = errno;
  const int fd = g_handlerFd.load();
  // A full pipe already holds an unread interrupt; losing this one is fine.
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(fd, &kInterruptByte, 1);
  }
  errno = savedErrno;
}

base::Result<void> EnsurePipeLocked() {
  if (g_pipe.read >= 0) return {};
  int fds[2];
  if (::pipe(fds) != 0) return base::Fail(base::Format("interrupt pipe: %s", std::strerror(errno)));
  for (const int fd : fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  g_pipe = {fds[0], fds[1]};
  return {};
}

void DrainLocked() {
  char buffer[64];
  while (::read(g_pipe.read, buffer, sizeof buffer) > 0) {
  }
}

// Waits for the first byte: an interrupt sets the flag, the stop byte ends
// the wait without it.
void Watch(Flag& flag, int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    char byte = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n != 1) return;
    if (byte == kInterruptByte) flag.Set();
    return;
  }
}

}  // namespace

struct InterruptWatcher::State {
  struct sigaction previous {};
  std::thread task;
  bool stopped = false;
};

base::Result<std::unique_ptr<InterruptWatcher>> InterruptWatcher::Start(Flag& flag) {
  std::lock_guard lock(g_mu);
  if (g_active) return base::Fail("interrupt watcher: already running");
  if (auto made = EnsurePipeLocked(); !made) return base::Fail(made.error());
  DrainLocked();

  auto state = std::make_unique<State>();
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  g_handlerFd.store(g_pipe.write);
  if (::sigaction(SIGINT, &action, &state->previous) != 0) {
    g_handlerFd.store(-1);
    return base::Fail(base::Format("interrupt watcher: sigaction: %s", std::strerror(errno)));
  }
  try {
    state->task = std::thread(Watch, std::ref(flag), g_pipe.read);
  } catch (const std::system_error& e) {
    ::sigaction(SIGINT, &state->previous, nullptr);
    g_handlerFd.store(-1);
    return base::Fail(base::Format("interrupt watcher: %s", e.what()));
  }
  g_active = true;
  return std::unique_ptr<InterruptWatcher>(new InterruptWatcher(std::move(state)));
}

InterruptWatcher::InterruptWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

InterruptWatcher::~InterruptWatcher() { Stop(); }

void InterruptWatcher::Stop() {
  std::lock_guard lock(g_mu);
  if (state_->stopped) return;
  state_->stopped = true;
  ::sigaction(SIGINT, &state_->previous, nullptr);
  g_handlerFd.store(-1);
  // The task may have ended on an interrupt already; then nobody reads this
  // byte and the next Start drains it.
  [[maybe_unused]] const ssize_t n = ::write(g_pipe.write, &kStopByte, 1);
  state_->task.join();
  g_active = false;
}

}  // namespace brivel::plugin
