// signal-event NAME: signals a named event, as the platform does when it
// stops ("Global\TessivarStopping"). Exit status 0 when it was signalled.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: signal-event NAME\n", stderr);
    return 2;
  }
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
  if (event == nullptr) {
    std::fprintf(stderr, "signal-event: cannot open the event: error %lu\n", GetLastError());
    return 1;
  }
  const BOOL set = SetEvent(event);
  CloseHandle(event);
  return set ? 0 : 1;
}
