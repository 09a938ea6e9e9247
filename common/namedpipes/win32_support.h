// Small helpers that both transports share: optional system functions,
// path conversion, thread names and waits in whole milliseconds.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/base/channel.h"
#include "common/namedpipes/io_error.h"
#include "common/namedpipes/pipe.h"

namespace brivel::namedpipes::detail {

// Functions that older Windows lacks, looked up once. Linking them directly
// would keep the program from starting there at all.
using CancelIoExFunction = BOOL(WINAPI*)(HANDLE, LPOVERLAPPED);
using SetCompletionModesFunction = BOOL(WINAPI*)(HANDLE, UCHAR);
struct OptionalKernelFunctions {
  CancelIoExFunction cancelIoEx = nullptr;
  SetCompletionModesFunction setFileCompletionNotificationModes = nullptr;
};
[[nodiscard]] const OptionalKernelFunctions& Kernel();

// The path as the W functions take it. A path holding a NUL character would
// name a different pipe, so it is refused.
[[nodiscard]] IoResult<std::wstring> WidePath(std::string_view path);

// The calling thread's last error; the invalid-argument error when a call
// failed without setting one.
[[nodiscard]] IoError LastError();

// Whether the pipe of a just-created first instance had instances already,
// that is, whether another server owns the name. The first-instance flag
// should refuse such a creation, but Wine ignores the flag.
[[nodiscard]] bool PipeHadInstancesBefore(HANDLE firstInstance);


// Cancels the operations on `handle` until `inFlight` counts none: an
// operation that enters the system just after a cancel (a flush, which no
// event of ours reaches) is missed by that cancel, so it is repeated. Waits
// only, where the system has no CancelIoEx.
void CancelUntilNoneInFlight(HANDLE handle, base::WaitGroup& inFlight);

// Whole milliseconds until deadline, rounded up so that a wait never ends
// before it, at least 1 and short of INFINITE; 0 once it has passed.
[[nodiscard]] DWORD MillisecondsUntil(Clock::time_point deadline);

}  // namespace brivel::namedpipes::detail
