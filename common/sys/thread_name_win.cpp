#include <windows.h>

#include "common/base/utf.h"
#include "common/sys/thread_name.h"

namespace brivel::sys {

void NameThisThread(std::string_view name) {
  // Looked up at run time: older Windows and Wine may lack it.
  using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto setDescription = [] {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<SetThreadDescriptionFunction>(
                        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")))
                  : nullptr;
  }();
  if (!setDescription) return;
  if (auto wide = base::Utf8ToWide(name)) setDescription(GetCurrentThread(), wide->c_str());
}

}  // namespace brivel::sys
