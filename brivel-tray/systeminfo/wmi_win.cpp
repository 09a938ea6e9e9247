#include <windows.h>
// After windows.h, which it needs.
#include <wbemidl.h>

#include "brivel-tray/systeminfo/oleaut_win.h"
#include "brivel-tray/systeminfo/wmi_win.h"
#include "common/base/format.h"
#include "common/base/utf.h"
#include "common/sys/com.h"

namespace brivel::tray {
namespace {

constexpr wchar_t kNamespace[] = L"ROOT\\CIMV2";
// A management service that hangs must not hold the menu task for ever.
constexpr long kRowTimeoutMs = 30000;

// The property as text; null and empty values give an empty text, numbers
// and the like their usual text form.
base::Result<std::string> PropertyText(IWbemClassObject* row, std::string_view name) {
  auto wideName = base::Utf8ToWide(name);
  if (!wideName) return base::Fail(base::Format("property %s: the name is not valid text", std::string(name)));
  VARIANT value;
  VariantInit(&value);
  HRESULT result = row->Get(wideName->c_str(), 0, &value, nullptr, nullptr);
  if (FAILED(result)) return base::Fail(sys::ComError(base::Format("read property %s", std::string(name)), result));
  const VariantClearer clear(&value);
  if (value.vt == VT_NULL || value.vt == VT_EMPTY) return std::string();
  if (value.vt != VT_BSTR) {
    result = VariantChangeType(&value, &value, 0, VT_BSTR);
    if (FAILED(result)) return base::Fail(sys::ComError(base::Format("read property %s", std::string(name)), result));
  }
  if (value.bstrVal == nullptr) return std::string();
  return base::WideToUtf8Lossy(std::wstring_view(value.bstrVal, SysStringLen(value.bstrVal)));
}

}  // namespace

base::Result<std::vector<WmiRow>> QueryWmi(std::string_view wql, std::span<const std::string_view> properties) {
  auto wideQuery = base::Utf8ToWide(wql);
  if (!wideQuery) return base::Fail("the query is not valid text");

  // The menu task is no window thread: the multithreaded apartment needs no
  // message loop while the service answers.
  const sys::ComApartment com(COINIT_MULTITHREADED);
  if (!com.Usable()) return base::Fail(sys::ComError("initialise COM", com.Result()));

  IWbemLocator* rawLocator = nullptr;
  HRESULT result = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                    reinterpret_cast<void**>(&rawLocator));
  if (FAILED(result)) return base::Fail(sys::ComError("create the WMI locator", result));
  const sys::Com<IWbemLocator> locator(rawLocator);

  const UniqueBstr space(SysAllocString(kNamespace));
  const UniqueBstr language(SysAllocString(L"WQL"));
  const UniqueBstr query(SysAllocStringLen(wideQuery->data(), static_cast<UINT>(wideQuery->size())));
  if (!space || !language || !query) return base::Fail("out of memory for the query text");

  IWbemServices* rawServices = nullptr;
  result = locator->ConnectServer(space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &rawServices);
  if (FAILED(result)) return base::Fail(sys::ComError("connect to ROOT\\CIMV2", result));
  const sys::Com<IWbemServices> services(rawServices);
  // The service must be allowed to act as the caller to read the classes.
  // Without a proxy (an in-process service) there is nothing to set, and the
  // query is tried either way.
  (void)CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);

  IEnumWbemClassObject* rawRows = nullptr;
  result = services->ExecQuery(language.get(), query.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                     nullptr, &rawRows);
  if (FAILED(result)) return base::Fail(sys::ComError("run the query", result));
  const sys::Com<IEnumWbemClassObject> rows(rawRows);

  std::vector<WmiRow> out;
  for (;;) {
    IWbemClassObject* rawRow = nullptr;
    ULONG returned = 0;
    result = rows->Next(kRowTimeoutMs, 1, &rawRow, &returned);
    const sys::Com<IWbemClassObject> row(rawRow);
    if (result == WBEM_S_TIMEDOUT) return base::Fail("the query did not answer in time");
    if (FAILED(result)) return base::Fail(sys::ComError("read the query's rows", result));
    if (returned == 0 || !row) break;
    WmiRow values;
    for (std::string_view name : properties) {
      auto text = PropertyText(row.get(), name);
      if (!text) return base::Fail(text.error());
      values.emplace(std::string(name), std::move(*text));
    }
    out.push_back(std::move(values));
  }
  return out;
}

}  // namespace brivel::tray
