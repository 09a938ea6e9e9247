// brivel-desktop: a few desktop actions for scripts that drive the tray
// under Wine from outside.
//
//   brivel-desktop window CLASS SECONDS  waits for a shown top-level window of
//                                        CLASS; prints "LEFT TOP RIGHT BOTTOM"
//   brivel-desktop click X Y             a left click at a screen point, sent
//                                        as input so that the window under it
//                                        gets what a user's click gives it
//   brivel-desktop gone CLASS SECONDS    waits until no top-level window of
//                                        CLASS is shown
//   brivel-desktop type TEXT             types TEXT as keyboard input into
//                                        whatever has the keyboard's focus
//   brivel-desktop move CLASS X Y        moves a top-level window of CLASS
//   brivel-desktop signal NAME           sets a named event that exists
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD kWindowPollMs = 100;
// Between moving and pressing, and between pressing and releasing: the
// window under the cursor takes the move first, as it does for a hand.
constexpr DWORD kClickStepMs = 50;
// Between typed characters, as a quick hand leaves them.
constexpr DWORD kTypeStepMs = 10;

int Usage() {
  std::fputs("usage: brivel-desktop window CLASS SECONDS | gone CLASS SECONDS | click X Y | type TEXT |\n"
             "       move CLASS X Y | signal NAME\n",
             stderr);
  return 2;
}

bool ParseInt(const wchar_t* text, long& out) {
  wchar_t* end = nullptr;
  errno = 0;
  out = std::wcstol(text, &end, 10);
  return end != text && *end == L'\0' && errno == 0;
}

int WaitForWindow(const wchar_t* className, long seconds) {
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  for (;;) {
    HWND window = FindWindowW(className, nullptr);
    RECT rect{};
    if (window != nullptr && IsWindowVisible(window) && GetWindowRect(window, &rect)) {
      std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
      return 0;
    }
    if (GetTickCount64() >= until) {
      std::fprintf(stderr, "brivel-desktop: no shown window of class %ls after %ld s\n", className, seconds);
      return 1;
    }
    Sleep(kWindowPollMs);
  }
}

// True while any top-level window of the class is shown: several may exist.
bool AnyShown(const wchar_t* className) {
  for (HWND window = FindWindowExW(nullptr, nullptr, className, nullptr); window != nullptr;
       window = FindWindowExW(nullptr, window, className, nullptr)) {
    if (IsWindowVisible(window)) return true;
  }
  return false;
}

int WaitUntilGone(const wchar_t* className, long seconds) {
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  while (AnyShown(className)) {
    if (GetTickCount64() >= until) {
      std::fprintf(stderr, "brivel-desktop: a window of class %ls is still shown after %ld s\n", className, seconds);
      return 1;
    }
    Sleep(kWindowPollMs);
  }
  return 0;
}

// Each UTF-16 unit goes as a Unicode key press and release, so that the
// text arrives as typed whatever the keyboard layout.
int Type(const wchar_t* text) {
  for (const wchar_t* unit = text; *unit != L'\0'; ++unit) {
    for (DWORD flags : {DWORD{KEYEVENTF_UNICODE}, DWORD{KEYEVENTF_UNICODE | KEYEVENTF_KEYUP}}) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wScan = *unit;
      input.ki.dwFlags = flags;
      if (SendInput(1, &input, sizeof(input)) != 1) {
        std::fprintf(stderr, "brivel-desktop: SendInput failed: %lu\n", GetLastError());
        return 1;
      }
    }
    Sleep(kTypeStepMs);
  }
  return 0;
}

int Click(long x, long y) {
  if (!SetCursorPos(static_cast<int>(x), static_cast<int>(y))) {
    std::fprintf(stderr, "brivel-desktop: SetCursorPos failed: %lu\n", GetLastError());
    return 1;
  }
  Sleep(kClickStepMs);
  for (DWORD flag : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flag;
    if (SendInput(1, &input, sizeof(input)) != 1) {
      std::fprintf(stderr, "brivel-desktop: SendInput failed: %lu\n", GetLastError());
      return 1;
    }
    Sleep(kClickStepMs);
  }
  return 0;
}

int Move(const wchar_t* className, long x, long y) {
  HWND window = FindWindowW(className, nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "brivel-desktop: no window of class %ls\n", className);
    return 1;
  }
  if (!SetWindowPos(window, nullptr, static_cast<int>(x), static_cast<int>(y), 0, 0,
                    SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    std::fprintf(stderr, "brivel-desktop: SetWindowPos failed: %lu\n", GetLastError());
    return 1;
  }
  return 0;
}

int Signal(const wchar_t* name) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
  if (event == nullptr) {
    std::fprintf(stderr, "brivel-desktop: cannot open the event %ls: %lu\n", name, GetLastError());
    return 1;
  }
  const BOOL set = SetEvent(event);
  const DWORD error = GetLastError();
  CloseHandle(event);
  if (!set) {
    std::fprintf(stderr, "brivel-desktop: SetEvent failed: %lu\n", error);
    return 1;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return Usage();
  const std::wstring command = argv[1];
  long a = 0;
  long b = 0;
  if (command == L"window" && argc == 4 && ParseInt(argv[3], a) && a >= 0) return WaitForWindow(argv[2], a);
  if (command == L"gone" && argc == 4 && ParseInt(argv[3], a) && a >= 0) return WaitUntilGone(argv[2], a);
  if (command == L"type" && argc == 3) return Type(argv[2]);
  if (command == L"click" && argc == 4 && ParseInt(argv[2], a) && ParseInt(argv[3], b)) return Click(a, b);
  if (command == L"move" && argc == 5 && ParseInt(argv[3], a) && ParseInt(argv[4], b)) return Move(argv[2], a, b);
  if (command == L"signal" && argc == 3) return Signal(argv[2]);
  return Usage();
}
