#include "brivel-tray/ui/custommessagewindow/clipboard.h"

#include <cstring>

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
  bool Close(Value memory) const { return GlobalFree(memory) == nullptr; }
};
using UniqueGlobalMemory = base::Unique<GlobalMemoryTraits>;

// The clipboard held open by this thread.
struct OpenClipboardTraits {
  using Value = bool;
  static Value Empty() { return false; }
  static bool IsEmpty(Value open) { return !open; }
  bool Close(Value) const { return CloseClipboard() != 0; }
};
using ClipboardSession = base::Unique<OpenClipboardTraits>;

}  // namespace

base::Result<HWND> CreateCopyButton(HINSTANCE instance, HWND parent, HFONT font) {
  auto button = CreateChildWindow(instance, L"Button", parent, BS_PUSHBUTTON | BS_FLAT, 0, 0, 1, 1);
  if (!button) return button;
  SetWindowLongPtrW(*button, GWLP_ID, kCopyButtonId);
  SetWindowTextW(*button, std::wstring(kCopyText).c_str());
  SendMessageW(*button, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return button;
}

base::Result<void> CopyToClipboard(HWND owner, std::wstring_view text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  UniqueGlobalMemory memory(GlobalAlloc(GMEM_MOVEABLE, bytes));
  if (!memory) return base::Fail(sys::LastError("GlobalAlloc"));
  {
    auto* target = static_cast<wchar_t*>(GlobalLock(memory.get()));
    if (target == nullptr) return base::Fail(sys::LastError("GlobalLock"));
    std::memcpy(target, text.data(), text.size() * sizeof(wchar_t));
    target[text.size()] = L'\0';
    GlobalUnlock(memory.get());
  }
  ClipboardSession clipboard(OpenClipboard(owner) != 0);
  if (!clipboard) return base::Fail(sys::LastError("OpenClipboard"));
  if (!EmptyClipboard()) return base::Fail(sys::LastError("EmptyClipboard"));
  if (SetClipboardData(CF_UNICODETEXT, memory.get()) == nullptr) return base::Fail(sys::LastError("SetClipboardData"));
  // The clipboard owns the memory now.
  (void)memory.release();
  return {};
}

}  // namespace brivel::tray::ui
