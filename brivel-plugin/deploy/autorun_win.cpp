/*
 * Writes a Windows shell shortcut through COM. A ShellLink object is given the target, empty
 * arguments and the working folder. Its IPersistFile interface then saves the shortcut to the link
 * path. Each failing step returns an error that names the step and carries its HRESULT.
 */
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include "brivel-plugin/deploy/autorun.h"
#include "common/base/format.h"
#include "common/logger/process.h"
#include "common/sys/com.h"
#include "common/sys/win_support.h"

namespace brivel::plugin::detail {

base::Result<void> SaveShortcut(const std::filesystem::path& link, const std::filesystem::path& target,
                                const std::filesystem::path& workingDir) {
  // COM for as long as the shortcut is being made; a thread that already
  // has COM in another mode is used as it is.
  const sys::ComApartment com;
  if (!com.Usable()) return base::Fail(sys::ComError("initialise COM", com.Result()));
  IShellLinkW* rawLink = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&rawLink));
  if (FAILED(hr)) return base::Fail(sys::ComError("create shell link object", hr));
  const sys::Com<IShellLinkW> shellLink(rawLink);
  // On Windows, std::filesystem::path holds wchar_t, so c_str() matches the wide IShellLinkW
  // interface directly.
  if (FAILED(hr = shellLink->SetPath(target.c_str()))) return base::Fail(sys::ComError("set shortcut target", hr));
  // Setting an empty argument string means the shortcut starts the program with no arguments.
  if (FAILED(hr = shellLink->SetArguments(L""))) return base::Fail(sys::ComError("set shortcut arguments", hr));
  if (FAILED(hr = shellLink->SetWorkingDirectory(workingDir.c_str()))) {
    return base::Fail(sys::ComError("set shortcut working folder", hr));
  }
  IPersistFile* rawFile = nullptr;
  // The same ShellLink object provides the file-saving interface, obtained here through
  // QueryInterface.
  hr = shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawFile));
  if (FAILED(hr)) return base::Fail(sys::ComError("shortcut file interface", hr));
  const sys::Com<IPersistFile> file(rawFile);
  // Passing TRUE makes the saved path the object's current file.
  if (FAILED(hr = file->Save(link.c_str(), TRUE))) {
    return base::Fail(sys::ComError(base::Format("save shortcut %s", logger::PathToUtf8(link)), hr));
  }
  return {};
}

}  // namespace brivel::plugin::detail
