/*
 * Wraps each transport's listen and dial functions behind the Transport interface and keeps one
 * process-wide instance of each. The process's choice between them is stored under a mutex and is
 * made once, by the first call to SelectedTransport or ForceEventBasedTransport. A kernel that
 * offers CancelIoEx gets the completion-port transport. GetPipeServer and GetPipeClient both go
 * through SelectedTransport, so every pipe then uses the same transport.
 */
#include "common/namedpipes/namedpipes.h"

#include <mutex>
#include <optional>

#include "common/namedpipes/eventpipe.h"
#include "common/namedpipes/portpipe.h"
#include "common/namedpipes/win32_support.h"

namespace brivel::namedpipes {
namespace {

class CompletionPortPipes final : public Transport {
 public:
  [[nodiscard]] TransportKind Kind() const override { return TransportKind::kCompletionPort; }
  [[nodiscard]] std::string_view Name() const override { return "completion port"; }

  [[nodiscard]] IoResult<std::unique_ptr<Listener>> CreatePipe(std::string_view path,
                                                               const PipeConfig& config) override {
    auto listener = portpipe::ListenPipe(path, config);
    // Errors pass through unchanged, and the concrete listener is handed back as its Listener
    // base.
    if (!listener) return std::unexpected(listener.error());
    return std::unique_ptr<Listener>(std::move(*listener));
  }

  [[nodiscard]] IoResult<std::unique_ptr<Conn>> DialPipe(std::string_view path,
                                                         std::optional<Clock::duration> timeout) override {
    return portpipe::DialPipe(path, timeout);
  }
};

class EventBasedPipes final : public Transport {
 public:
  [[nodiscard]] TransportKind Kind() const override { return TransportKind::kEventBased; }
  [[nodiscard]] std::string_view Name() const override { return "event based"; }

  [[nodiscard]] IoResult<std::unique_ptr<Listener>> CreatePipe(std::string_view path,
                                                               const PipeConfig& config) override {
    auto listener = eventpipe::Listen(path, config);
    if (!listener) return std::unexpected(listener.error());
    return std::unique_ptr<Listener>(std::move(*listener));
  }

  [[nodiscard]] IoResult<std::unique_ptr<Conn>> DialPipe(std::string_view path,
                                                         std::optional<Clock::duration> timeout) override {
    auto conn = eventpipe::DialTimeout(path, timeout);
    if (!conn) return std::unexpected(conn.error());
    return std::unique_ptr<Conn>(std::move(*conn));
  }
};

std::mutex g_choiceMu;  // guards g_choice
std::optional<TransportKind> g_choice;

// The caller must hold g_choiceMu. g_choice is set only while it is empty, here and in
// ForceEventBasedTransport, so the first answer stands for the rest of the process.
TransportKind ChooseLocked() {
  if (!g_choice) {
    g_choice = detail::Kernel().cancelIoEx ? TransportKind::kCompletionPort : TransportKind::kEventBased;
  }
  return *g_choice;
}

Transport& TransportOf(TransportKind kind) {
  return kind == TransportKind::kCompletionPort ? CompletionPortTransport() : EventBasedTransport();
}

}  // namespace

Transport& CompletionPortTransport() {
  // A function-local static is built once on first use, even under concurrent calls, and lives
  // until exit, so the references handed out stay valid.
  static CompletionPortPipes transport;
  return transport;
}

Transport& EventBasedTransport() {
  static EventBasedPipes transport;
  return transport;
}

TransportKind SelectedTransport() {
  std::lock_guard lock(g_choiceMu);
  return ChooseLocked();
}

PipeServer& GetPipeServer() { return TransportOf(SelectedTransport()); }

PipeClient& GetPipeClient() { return TransportOf(SelectedTransport()); }

bool ForceEventBasedTransport() {
  std::lock_guard lock(g_choiceMu);
  // The choice is set only while none has been made. If the completion-port transport was chosen
  // first, it stays, and the false result tells the caller so.
  if (!g_choice) g_choice = TransportKind::kEventBased;
  return *g_choice == TransportKind::kEventBased;
}

}  // namespace brivel::namedpipes
