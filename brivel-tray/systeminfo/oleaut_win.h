// Owners for what OLE Automation hands out: BSTRs and filled VARIANTs.
// Windows only.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <oleauto.h>

#include "common/base/unique.h"

namespace brivel::tray {

struct BstrTraits {
  using Value = BSTR;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value text) { return text == nullptr; }
  bool Close(Value text) const {
    SysFreeString(text);
    return true;
  }
};
using UniqueBstr = base::Unique<BstrTraits>;

// Clears a VARIANT that a call filled in (freeing its string or interface).
struct VariantTraits {
  using Value = VARIANT*;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value v) { return v == nullptr; }
  bool Close(Value v) const { return SUCCEEDED(VariantClear(v)); }
};
using VariantClearer = base::Unique<VariantTraits>;

}  // namespace brivel::tray
