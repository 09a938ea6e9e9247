#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include "brivel-plugin/deploy/autorun.h"
#include "common/base/format.h"
#include "common/logger/process.h"
#include "common/sys/win_support.h"

namespace brivel::plugin::detail {
namespace {

// Releases a COM interface pointer.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** Out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// COM for the calling thread, for as long as the shortcut is being made. A
// thread that already has COM in another mode is used as it is.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  [[nodiscard]] bool Usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
  [[nodiscard]] HRESULT Result() const { return result_; }

 private:
  HRESULT result_;
};

base::Error ComError(std::string_view what, HRESULT hr) {
  return base::Error(base::Format("%s: %s", what, sys::SystemErrorText(static_cast<std::uint32_t>(hr))));
}

}  // namespace

base::Result<void> SaveShortcut(const std::filesystem::path& link, const std::filesystem::path& target,
                                const std::filesystem::path& workingDir) {
  const ComScope com;
  if (!com.Usable()) return base::Fail(ComError("initialise COM", com.Result()));
  ComPtr<IShellLinkW> shellLink;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(shellLink.Out()));
  if (FAILED(hr)) return base::Fail(ComError("create shell link object", hr));
  if (FAILED(hr = shellLink->SetPath(target.c_str()))) return base::Fail(ComError("set shortcut target", hr));
  if (FAILED(hr = shellLink->SetArguments(L""))) return base::Fail(ComError("set shortcut arguments", hr));
  if (FAILED(hr = shellLink->SetWorkingDirectory(workingDir.c_str()))) {
    return base::Fail(ComError("set shortcut working folder", hr));
  }
  ComPtr<IPersistFile> file;
  hr = shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Out()));
  if (FAILED(hr)) return base::Fail(ComError("shortcut file interface", hr));
  if (FAILED(hr = file->Save(link.c_str(), TRUE))) {
    return base::Fail(ComError(base::Format("save shortcut %s", logger::PathToUtf8(link)), hr));
  }
  return {};
}

}  // namespace brivel::plugin::detail
