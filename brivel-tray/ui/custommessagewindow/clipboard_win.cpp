/*
 * Builds the "Copy" button that both information windows use, their key handling and the clipboard
 * copy. CreateCopyButton makes a flat child button and subclasses it with CopyButtonKeys. That
 * subclass turns Enter into the parent's WM_COMMAND click and sends Tab, Esc and the navigation
 * keys to the parent, whose OnInformationKey moves the focus, closes the window or scrolls.
 * CopyToClipboard fills moveable global memory with the text and its terminator before it opens
 * the clipboard, so the clipboard is open only to be emptied and given the memory.
 */
#include "brivel-tray/ui/custommessagewindow/clipboard.h"

#include <commctrl.h>

#include <cstring>

#include "brivel-tray/ui/common/focus.h"
#include "brivel-tray/ui/common/window.h"
#include "common/base/unique.h"
#include "common/sys/win_support.h"

namespace brivel::tray::ui {
namespace {

// Memory for the clipboard: ours until the clipboard takes it.
struct GlobalMemoryTraits {
  using Value = HGLOBAL;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value memory) { return memory == nullptr; }
  // GlobalFree returns null on success, so Close is true only when the memory was freed.
  bool Close(Value memory) const { return GlobalFree(memory) == nullptr; }
};
using UniqueGlobalMemory = base::Unique<GlobalMemoryTraits>;

// The clipboard held open by this thread.
struct OpenClipboardTraits {
  using Value = bool;
  // The session holds true only when OpenClipboard succeeded, so CloseClipboard runs only for a
  // clipboard this thread opened.
  static Value Empty() { return false; }
  static bool IsEmpty(Value open) { return !open; }
  bool Close(Value) const { return CloseClipboard() != 0; }
};
using ClipboardSession = base::Unique<OpenClipboardTraits>;

// The subclass is found by this identifier together with the procedure, and the same pair removes
// it on WM_NCDESTROY.
constexpr UINT_PTR kCopyKeysSubclassId = 0;

// The button's keys: Enter clicks (Space does by itself), Tab, Esc and the
// navigation keys are the window's.
LRESULT CALLBACK CopyButtonKeys(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  switch (message) {
    case WM_KEYDOWN:
      if (wParam == VK_RETURN) {
        // The parent gets the same WM_COMMAND that a click sends: the button's identifier,
        // BN_CLICKED and the button's handle.
        SendMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(kCopyButtonId, BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
        return 0;
      }
      // ScrollCodeForKey is negative for keys that do not scroll. These keys go to the parent
      // unchanged, so OnInformationKey treats them the same whether the window or the button has
      // the focus.
      if (wParam == VK_TAB || wParam == VK_ESCAPE || ScrollCodeForKey(wParam) >= 0) {
        SendMessageW(GetParent(button), message, wParam, lParam);
        return 0;
      }
      break;
    case WM_CHAR:
      // Handled as keys; as characters they would only beep.
      if (wParam == L'\r' || wParam == L'\t' || wParam == 0x1B) return 0;
      break;
    case WM_NCDESTROY:
      // The subclass is removed as the button goes, and the default procedure still handles this
      // last message.
      RemoveWindowSubclass(button, &CopyButtonKeys, kCopyKeysSubclassId);
      break;
    default:
      break;
  }
  return DefSubclassProc(button, message, wParam, lParam);
}

}  // namespace

base::Result<HWND> CreateCopyButton(HINSTANCE instance, HWND parent, HFONT font) {
  // It is one pixel square at the origin; the owner window places and sizes it.
  auto button = CreateChildWindow(instance, L"Button", parent, BS_PUSHBUTTON | BS_FLAT, 0, 0, 1, 1);
  if (!button) return button;
  // A real click's WM_COMMAND carries this identifier, the same one that CopyButtonKeys sends for
  // Enter.
  SetWindowLongPtrW(*button, GWLP_ID, kCopyButtonId);
  SetWindowTextW(*button, std::wstring(kCopyText).c_str());
  SendMessageW(*button, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  if (!SetWindowSubclass(*button, &CopyButtonKeys, kCopyKeysSubclassId, 0)) {
    auto error = sys::LastError("SetWindowSubclass");
    // Without the subclass, Enter and Tab would not reach the window, so the button is destroyed.
    // The error is read first because DestroyWindow may change the last error.
    DestroyWindow(*button);
    return base::Fail(std::move(error));
  }
  return button;
}

bool OnInformationKey(HWND window, HWND copyButton, WPARAM key, const std::function<void(int)>& scroll) {
  if (key == VK_TAB) {
    // Tab toggles the focus: from the button back to the window, and from anywhere else to the
    // button.
    if (GetFocus() == copyButton) {
      SetFocus(window);
    } else {
      SetFocus(copyButton);
      // Outside dialogs the focus rectangle stays hidden until asked for.
      SendMessageW(window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    }
    return true;
  }
  if (key == VK_ESCAPE) {
    SendMessageW(window, WM_CLOSE, 0, 0);
    return true;
  }
  const int code = ScrollCodeForKey(key);
  if (code < 0) return false;
  scroll(code);
  return true;
}

base::Result<void> CopyToClipboard(HWND owner, std::wstring_view text) {
  // There is room for the text and a terminating NUL. For example, 4 characters need 5 ×
  // sizeof(wchar_t) bytes, which is 10 on Windows.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  UniqueGlobalMemory memory(GlobalAlloc(GMEM_MOVEABLE, bytes));
  if (!memory) return base::Fail(sys::LastError("GlobalAlloc"));
  {
    auto* target = static_cast<wchar_t*>(GlobalLock(memory.get()));
    // On this and every later failure, UniqueGlobalMemory frees the memory as the function
    // returns.
    if (target == nullptr) return base::Fail(sys::LastError("GlobalLock"));
    std::memcpy(target, text.data(), text.size() * sizeof(wchar_t));
    target[text.size()] = L'\0';
    GlobalUnlock(memory.get());
  }
  // The clipboard is opened only once the memory is ready, and the session closes it on every
  // return below.
  ClipboardSession clipboard(OpenClipboard(owner) != 0);
  if (!clipboard) return base::Fail(sys::LastError("OpenClipboard"));
  if (!EmptyClipboard()) return base::Fail(sys::LastError("EmptyClipboard"));
  // Until this succeeds the memory is still ours and is freed on return.
  if (SetClipboardData(CF_UNICODETEXT, memory.get()) == nullptr) return base::Fail(sys::LastError("SetClipboardData"));
  // The clipboard owns the memory now.
  (void)memory.release();
  return {};
}

}  // namespace brivel::tray::ui
