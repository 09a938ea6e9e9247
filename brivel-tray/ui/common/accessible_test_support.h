// For the window tests: what a screen reader reads of a window's parts,
// asked through Active Accessibility as any client asks (COM must be
// usable on the calling thread).
#pragma once

#include <string>
#include <vector>

#include "brivel-tray/ui/common/accessible.h"
#include "brivel-tray/ui/common/win32.h"
#include "common/sys/com.h"

namespace brivel::tray::ui::testing {

// MinGW's import library names an import thunk for IID_IAccessible.
inline constexpr GUID kIidAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

inline VARIANT ChildId(long id) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

// Frees the string.
inline std::wstring TakeText(BSTR text) {
  std::wstring out = text != nullptr ? std::wstring(text, SysStringLen(text)) : L"";
  SysFreeString(text);
  return out;
}

// The client object of a window; empty when it cannot be had.
inline sys::Com<IAccessible> ClientObject(HWND window) {
  void* raw = nullptr;
  if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), kIidAccessible, &raw))) return {};
  return sys::Com<IAccessible>(static_cast<IAccessible*>(raw));
}

struct ReadPart {
  std::wstring name;
  long role = 0;
  long state = 0;
  std::wstring value;
  std::wstring description;
  std::wstring action;
};

// Every part of the window's client object, in its order.
inline std::vector<ReadPart> ReadParts(HWND window) {
  std::vector<ReadPart> parts;
  sys::Com<IAccessible> object = ClientObject(window);
  long count = 0;
  if (!object || FAILED(object->get_accChildCount(&count))) return parts;
  for (long id = 1; id <= count; ++id) {
    ReadPart part;
    BSTR text = nullptr;
    object->get_accName(ChildId(id), &text);
    part.name = TakeText(text);
    object->get_accValue(ChildId(id), &text);
    part.value = TakeText(text);
    object->get_accDescription(ChildId(id), &text);
    part.description = TakeText(text);
    object->get_accDefaultAction(ChildId(id), &text);
    part.action = TakeText(text);
    VARIANT v;
    if (SUCCEEDED(object->get_accRole(ChildId(id), &v)) && v.vt == VT_I4) part.role = v.lVal;
    if (SUCCEEDED(object->get_accState(ChildId(id), &v)) && v.vt == VT_I4) part.state = v.lVal;
    parts.push_back(std::move(part));
  }
  return parts;
}

// The default action of the part (numbered from 1), as a screen reader's
// user asks for it.
inline HRESULT ActOnPart(HWND window, long id) {
  sys::Com<IAccessible> object = ClientObject(window);
  return object ? object->accDoDefaultAction(ChildId(id)) : E_FAIL;
}

}  // namespace brivel::tray::ui::testing
