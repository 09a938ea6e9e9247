#include "common/namedpipes/win32_support.h"

#include <chrono>

#include "common/base/utf.h"

namespace brivel::namedpipes::detail {
namespace {

// Waits longer than this are split into several, so that no computed wait
// reaches INFINITE by accident.
constexpr DWORD kLongestWaitMs = 0x7FFFFFFF;

template <class Function>
Function Lookup(HMODULE module, const char* name) {
  // FARPROC to void(*)() first: GCC accepts that cast without a warning, and
  // from there to the real signature.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

const OptionalKernelFunctions& Kernel() {
  static const OptionalKernelFunctions functions = [] {
    OptionalKernelFunctions f;
    if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
      f.cancelIoEx = Lookup<CancelIoExFunction>(kernel, "CancelIoEx");
      f.setFileCompletionNotificationModes =
          Lookup<SetCompletionModesFunction>(kernel, "SetFileCompletionNotificationModes");
    }
    return f;
  }();
  return functions;
}

IoResult<std::wstring> WidePath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(IoError::InvalidArgument());
  auto wide = base::Utf8ToWide(path);
  if (!wide) return std::unexpected(IoError::InvalidArgument());
  return std::move(*wide);
}

IoError LastError() {
  const DWORD err = GetLastError();
  return err == ERROR_SUCCESS ? IoError::InvalidArgument() : IoError::System(err);
}

bool PipeHadInstancesBefore(HANDLE firstInstance) {
  DWORD instances = 0;
  if (!GetNamedPipeHandleStateW(firstInstance, nullptr, &instances, nullptr, nullptr, nullptr, 0)) return false;
  return instances > 1;
}

void CancelUntilNoneInFlight(HANDLE handle, base::WaitGroup& inFlight) {
  // Short against the wait for a peer that never reads; long against a
  // busy loop.
  constexpr std::chrono::milliseconds kCancelAgainAfter(20);
  const CancelIoExFunction cancelIoEx = Kernel().cancelIoEx;
  if (cancelIoEx == nullptr) {
    inFlight.Wait();
    return;
  }
  do {
    cancelIoEx(handle, nullptr);
  } while (!inFlight.WaitFor(kCancelAgainAfter));
}

DWORD MillisecondsUntil(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms >= kLongestWaitMs ? kLongestWaitMs : static_cast<DWORD>(ms);
}

}  // namespace brivel::namedpipes::detail
