// COM on the calling thread and owners for COM interface pointers, shared
// by everything that speaks to a COM server (the imaging component, WMI,
// the shell link object). Windows only.
#pragma once

#include <objbase.h>
#include <unknwn.h>

#include "common/base/error.h"
#include "common/base/unique.h"
#include "common/sys/win_support.h"

namespace brivel::sys {

template <class Interface>
struct ComTraits {
  using Value = Interface*;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value p) { return p == nullptr; }
  bool Close(Value p) const {
    p->Release();
    return true;
  }
};

// One reference to a COM object, taken from the pointer a creating call
// filled:  IWICImagingFactory* raw = nullptr; ...; Com<IWICImagingFactory> f(raw);
template <class Interface>
class Com : public base::Unique<ComTraits<Interface>> {
 public:
  using base::Unique<ComTraits<Interface>>::Unique;
  Interface* operator->() const { return this->get(); }
};

// COM for the lifetime of the object on this thread. A thread that already
// entered another apartment model keeps it (RPC_E_CHANGED_MODE); COM is then
// usable and must not be left here.
class ComApartment {
 public:
  explicit ComApartment(DWORD model = COINIT_APARTMENTTHREADED) {
    const HRESULT hr = CoInitializeEx(nullptr, model);
    entered_ = SUCCEEDED(hr);
    usable_ = entered_ || hr == RPC_E_CHANGED_MODE;
    result_ = hr;
  }
  ~ComApartment() {
    if (entered_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  [[nodiscard]] bool Usable() const { return usable_; }
  [[nodiscard]] HRESULT Result() const { return result_; }

 private:
  bool entered_ = false;
  bool usable_ = false;
  HRESULT result_ = S_OK;
};

// "<what>: <system text>" for a failed HRESULT.
[[nodiscard]] inline base::Error ComError(std::string_view what, HRESULT hr) {
  return base::Error(std::string(what) + ": " + SystemErrorText(static_cast<std::uint32_t>(hr)));
}

}  // namespace brivel::sys
