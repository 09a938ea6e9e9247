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
//   brivel-desktop keys KEY...           presses keys as keyboard input:
//                                        tab, shift+tab, enter, space, esc,
//                                        up, down, pgup, pgdn, home, end
//   brivel-desktop activate CLASS        makes a window of CLASS the one that
//                                        takes the keyboard, as Alt+Tab does
//   brivel-desktop parts CLASS           prints what a screen reader reads of
//                                        the window and its parts
//   brivel-desktop act CLASS N           the default action of part N
//   brivel-desktop move CLASS X Y        moves a top-level window of CLASS
//   brivel-desktop signal NAME           sets a named event that exists
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "tools/desktop/accessible.h"

namespace {

constexpr DWORD kWindowPollMs = 100;
// Between moving and pressing, and between pressing and releasing: the
// window under the cursor takes the move first, as it does for a hand.
constexpr DWORD kClickStepMs = 50;
// Between typed characters, as a quick hand leaves them.
constexpr DWORD kTypeStepMs = 10;

int Usage() {
  std::fputs("usage: brivel-desktop window CLASS SECONDS | gone CLASS SECONDS | click X Y | type TEXT |\n"
             "       keys KEY... | activate CLASS | parts CLASS | act CLASS N | move CLASS X Y | signal NAME\n"
             "keys: tab shift+tab enter space esc up down pgup pgdn home end\n",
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

// One input event, as a hand gives it; false (and said why) when the
// system refused it.
bool SendOne(INPUT input) {
  if (SendInput(1, &input, sizeof(input)) == 1) return true;
  std::fprintf(stderr, "brivel-desktop: SendInput failed: %lu\n", GetLastError());
  return false;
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
      if (!SendOne(input)) return 1;
    }
    Sleep(kTypeStepMs);
  }
  return 0;
}

struct NamedKey {
  const wchar_t* name;
  WORD key;
  bool shift;
};
constexpr NamedKey kKeys[] = {
    {L"tab", VK_TAB, false},    {L"shift+tab", VK_TAB, true}, {L"enter", VK_RETURN, false},
    {L"space", VK_SPACE, false}, {L"esc", VK_ESCAPE, false},   {L"up", VK_UP, false},
    {L"down", VK_DOWN, false},   {L"pgup", VK_PRIOR, false},   {L"pgdn", VK_NEXT, false},
    {L"home", VK_HOME, false},   {L"end", VK_END, false},
};

bool SendKey(WORD key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return SendOne(input);
}

// Every name is checked before the first key goes, so that a mistyped
// list presses nothing.
int Keys(int count, wchar_t** names) {
  std::vector<const NamedKey*> keys;
  for (int i = 0; i < count; ++i) {
    const NamedKey* found = nullptr;
    for (const NamedKey& key : kKeys) {
      if (std::wcscmp(key.name, names[i]) == 0) found = &key;
    }
    if (found == nullptr) {
      std::fprintf(stderr, "brivel-desktop: unknown key %ls\n", names[i]);
      return Usage();
    }
    keys.push_back(found);
  }
  for (const NamedKey* key : keys) {
    if (key->shift && !SendKey(VK_SHIFT, false)) return 1;
    const bool pressed = SendKey(key->key, false) && SendKey(key->key, true);
    if (key->shift && !SendKey(VK_SHIFT, true)) return 1;
    if (!pressed) return 1;
    Sleep(kClickStepMs);
  }
  return 0;
}

int Activate(const wchar_t* className) {
  HWND window = FindWindowW(className, nullptr);
  if (window == nullptr || !IsWindowVisible(window)) {
    std::fprintf(stderr, "brivel-desktop: no shown window of class %ls\n", className);
    return 1;
  }
  if (!SetForegroundWindow(window)) {
    std::fprintf(stderr, "brivel-desktop: SetForegroundWindow failed\n");
    return 1;
  }
  Sleep(kClickStepMs);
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
    if (!SendOne(input)) return 1;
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
  if (command == L"keys") return Keys(argc - 2, argv + 2);
  if (command == L"activate" && argc == 3) return Activate(argv[2]);
  if (command == L"parts" && argc == 3) return PrintAccessible(argv[2]);
  if (command == L"act" && argc == 4 && ParseInt(argv[3], a) && a >= 1) return ActAccessible(argv[2], a);
  return Usage();
}
