// brivel-desktop accessible CLASS: what a screen reader learns of a
// window's client area, read from this other process through Active
// Accessibility. One line for the window, then one per part:
//   <id>\t<role>\t<states>\t<name>\t<value>\t<description>\t<action>
// with the role and states in the system's words ("push button",
// "focusable,focused").
#include "tools/desktop/accessible.h"

#include <oleacc.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// MinGW's import library names an import thunk for IID_IAccessible, not
// the GUID itself: ours is the published value.
constexpr GUID kIidAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  // One part, one line: line breaks in a text are shown as spaces.
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return out;
}

VARIANT Child(long id) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

using TextGetter = HRESULT (STDMETHODCALLTYPE IAccessible::*)(VARIANT, BSTR*);

std::string Text(IAccessible* object, TextGetter get, long id) {
  BSTR text = nullptr;
  if (FAILED((object->*get)(Child(id), &text)) || text == nullptr) return {};
  std::wstring wide(text, SysStringLen(text));
  SysFreeString(text);
  return Utf8(wide);
}

std::string RoleText(IAccessible* object, long id) {
  VARIANT role;
  VariantInit(&role);
  if (FAILED(object->get_accRole(Child(id), &role)) || role.vt != VT_I4) return "?";
  wchar_t text[128] = {};
  GetRoleTextW(static_cast<DWORD>(role.lVal), text, 128);
  return Utf8(text);
}

std::string StateText(IAccessible* object, long id) {
  VARIANT state;
  VariantInit(&state);
  if (FAILED(object->get_accState(Child(id), &state)) || state.vt != VT_I4) return "?";
  std::string out;
  for (DWORD bit = 1; bit != 0 && bit <= STATE_SYSTEM_VALID; bit <<= 1) {
    if ((static_cast<DWORD>(state.lVal) & bit) == 0) continue;
    wchar_t text[128] = {};
    GetStateTextW(bit, text, 128);
    if (!out.empty()) out += ',';
    out += Utf8(text);
  }
  return out.empty() ? "normal" : out;
}

void PrintLine(IAccessible* object, long id) {
  std::printf("%ld\t%s\t%s\t%s\t%s\t%s\t%s\n", id, RoleText(object, id).c_str(), StateText(object, id).c_str(),
              Text(object, &IAccessible::get_accName, id).c_str(),
              Text(object, &IAccessible::get_accValue, id).c_str(),
              Text(object, &IAccessible::get_accDescription, id).c_str(),
              Text(object, &IAccessible::get_accDefaultAction, id).c_str());
}

// The client object of a shown top-level window of the class.
IAccessible* ClientObject(const wchar_t* className) {
  HWND window = FindWindowW(className, nullptr);
  if (window == nullptr || !IsWindowVisible(window)) {
    std::fprintf(stderr, "brivel-desktop: no shown window of class %ls\n", className);
    return nullptr;
  }
  void* raw = nullptr;
  const HRESULT hr = AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), kIidAccessible, &raw);
  if (FAILED(hr) || raw == nullptr) {
    std::fprintf(stderr, "brivel-desktop: AccessibleObjectFromWindow failed: 0x%08lx\n", static_cast<unsigned long>(hr));
    return nullptr;
  }
  return static_cast<IAccessible*>(raw);
}

}  // namespace

int PrintAccessible(const wchar_t* className) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IAccessible* object = ClientObject(className);
  int status = 1;
  if (object != nullptr) {
    PrintLine(object, CHILDID_SELF);
    long count = 0;
    if (SUCCEEDED(object->get_accChildCount(&count))) {
      for (long id = 1; id <= count; ++id) PrintLine(object, id);
      status = 0;
    }
    object->Release();
  }
  CoUninitialize();
  return status;
}

int ActAccessible(const wchar_t* className, long part) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IAccessible* object = ClientObject(className);
  int status = 1;
  if (object != nullptr) {
    const HRESULT hr = object->accDoDefaultAction(Child(part));
    if (SUCCEEDED(hr)) {
      status = 0;
    } else {
      std::fprintf(stderr, "brivel-desktop: part %ld has no action: 0x%08lx\n", part, static_cast<unsigned long>(hr));
    }
    object->Release();
  }
  CoUninitialize();
  return status;
}
