/*
 * Implements the file protections on Windows from security descriptor text. Install folders get a
 * protected, inheriting access list for LocalSystem, the administrators and this process's
 * account, with read and run for Users. Service-only files get a protected list of the first
 * three. The process's account is read once from its token and cached. Opens pass
 * FILE_FLAG_OPEN_REPARSE_POINT, so a link is opened as itself and then refused or removed. Checks
 * and take-backs of existing entries go through the handle already open.
 */
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/base/format.h"
#include "common/sys/file_security.h"
#include "common/sys/file_tree.h"
#include "common/sys/win_support.h"

namespace brivel::sys {
namespace {

// Read and run: FILE_GENERIC_READ | FILE_GENERIC_EXECUTE.
constexpr std::wstring_view kReadAndRun = L"0x1200a9";
constexpr DWORD kReadChunkBytes = 64 * 1024;
// With full sharing, the security opens and the reads still succeed while other programs hold the
// file open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The account this process runs as (LocalSystem for the deployed service).
struct OwnAccount {
  // Holds the account's SID bytes, which stay empty when the token cannot be read. text is the
  // same SID as a string, used inside the descriptor text.
  std::vector<BYTE> sid;
  std::wstring text;
};

const OwnAccount& Own() {
  // C++ runs this initialiser once, even when callers arrive at the same time. A failure is cached
  // too, leaving both fields empty.
  static const OwnAccount own = [] {
    OwnAccount out;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return out;
    const UniqueHandle token(raw);
    DWORD size = 0;
    // This first call, made with no buffer, only reports the size needed. Its failure is expected.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return out;
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    out.sid.assign(static_cast<const BYTE*>(sid), static_cast<const BYTE*>(sid) + GetLengthSid(sid));
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
      out.text = text;
      LocalFree(text);
    }
    return out;
  }();
  return own;
}

// LocalSystem stands in when the token cannot be read: the ACE then says
// the same as the one before it.
std::wstring OwnSidText() { return Own().text.empty() ? std::wstring(L"SY") : Own().text; }


// Parses descriptor text into a descriptor held by UniqueLocalMemory. A failure carries the
// system's last error.
base::Result<UniqueLocalMemory> Descriptor(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return base::Fail(LastError("build the security descriptor"));
  }
  return UniqueLocalMemory(sd);
}

// Returns the access list inside sd, or null when sd has none. The pointer is valid only as long
// as sd lives.
PACL DaclOf(const UniqueLocalMemory& sd) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted);
  return present ? dacl : nullptr;
}

// Taking back a folder that another account owns and may have closed to us
// needs the rights to take ownership and to write any access list; the
// service's account holds both, and they are asked for once.
void EnableOwnershipRights() {
  static std::once_flag once;
  // call_once runs the adjustment for the first caller only, so each privilege is requested at
  // most once per process.
  std::call_once(once, [] {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return;
    const UniqueHandle token(raw);
    for (const wchar_t* name : {SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME}) {
      TOKEN_PRIVILEGES privileges{};
      privileges.PrivilegeCount = 1;
      privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) {
        AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
      }
    }
  });
}

base::Error ProtectError(std::string_view what, const std::filesystem::path& path) {
  return LastError(base::Format("%s %s", std::string(what), base::PathToUtf8(path)));
}

base::Error SecurityError(std::string_view what, const std::filesystem::path& path, DWORD code) {
  return base::Error(base::Format("%s %s: %s", std::string(what), base::PathToUtf8(path), SystemErrorText(code)));
}

// The entry itself, never a link's target, opened to change its security.
base::Result<UniqueHandle> OpenForSecurity(const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& info) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open. FILE_FLAG_OPEN_REPARSE_POINT opens a link as
  // itself, which the attribute check below then refuses.
  UniqueHandle handle(CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                                  kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return base::Fail(ProtectError("protect", path));
  if (!GetFileInformationByHandle(handle.get(), &info)) return base::Fail(ProtectError("protect", path));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return base::Fail(base::Format("protect %s: it is a link: refused", base::PathToUtf8(path)));
  }
  return handle;
}

// Walks depth first under a folder whose list was just set. Links are removed. Every other entry
// is given this account as owner and an empty, unprotected list, so it keeps only what it inherits
// from above.
base::Result<void> TakeBackBelow(const std::filesystem::path& folder) {
  auto entries = ListFolder(folder);
  if (!entries) return base::Fail(entries.error());
  // An empty list that is not protected: the entry keeps only what it
  // inherits from the folder above.
  ACL inheritOnly{};
  // The size of an ACL header is enough for a list with no entries.
  InitializeAcl(&inheritOnly, sizeof inheritOnly, ACL_REVISION);
  for (const FolderEntry& entry : *entries) {
    const std::filesystem::path path = folder / entry.name;
    if (entry.kind == EntryKind::kLink) {
      if (auto removed = RemoveEntry(path, entry.kind); !removed) {
        return base::Fail("a link in the folder could not be removed as itself", removed.error());
      }
      continue;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    auto handle = OpenForSecurity(path, info);
    if (!handle) return base::Fail(handle.error());
    // UNPROTECTED_DACL_SECURITY_INFORMATION turns inheritance back on for the entry, so the
    // parent's inheritable entries apply to it.
    const DWORD set = SetSecurityInfo(handle->get(), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                          UNPROTECTED_DACL_SECURITY_INFORMATION,
                                      const_cast<BYTE*>(Own().sid.data()), nullptr, &inheritOnly, nullptr);
    if (set != ERROR_SUCCESS) return base::Fail(SecurityError("protect", path, set));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (auto below = TakeBackBelow(path); !below) return below;
    }
  }
  return {};
}

// Builds the well-known SID in a stack buffer and compares it. A failed build counts as no match.
bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE known[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof known;
  return CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known);
}

// LocalSystem, the administrators and this service's account.
bool IsServiceAccount(PSID sid) {
  // When the token could not be read, the own SID is empty and is never matched.
  return IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
         (!Own().sid.empty() && EqualSid(sid, const_cast<BYTE*>(Own().sid.data())));
}

// Whether another account owns the file or its access list lets another
// account in (a missing list lets everyone in). Unknown counts as yes.
bool OthersHaveAHand(HANDLE file) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return true;
  }
  // owner and dacl point into sd, which this frees at every return below.
  const UniqueLocalMemory owned(sd);
  if (owner == nullptr || !IsServiceAccount(owner) || dacl == nullptr) return true;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // Only allow entries can let another account in, so deny entries and other entry types are
    // skipped.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    // SidStart is the first byte of the SID stored inside the entry.
    if (!IsServiceAccount(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart)) return true;
  }
  return false;
}

base::UniqueFile WrapHandle(UniqueHandle handle, int flags, const char* mode) {
  // _open_osfhandle takes the handle only on success, so release comes after it. If _fdopen then
  // fails, closing the descriptor closes the handle with it.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags);
  if (fd < 0) return {};
  (void)handle.release();
  FILE* file = _fdopen(fd, mode);
  if (file == nullptr) _close(fd);
  return base::UniqueFile(file);
}

}  // namespace

namespace detail {

// Protected (P), so nothing is inherited from above, with full access (FA) for LocalSystem (SY),
// the administrators (BA) and this account.
std::wstring ServiceOnlySddl() { return L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + OwnSidText() + L")"; }

std::wstring InstallFolderSddl() {
  const std::wstring own = OwnSidText();
  // Protected and auto-inherited (PAI). Every entry passes to files (OI) and folders (CI) below,
  // and Users (BU) get only read and run. There is no owner part, so a caller that needs one
  // prepends O: itself.
  return L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + own + L")(A;OICI;" + std::wstring(kReadAndRun) +
         L";;;BU)";
}

}  // namespace detail

base::Result<void> CreateInstallFolder(const std::filesystem::path& path) {
  // Without the account's SID, OwnSidText would name LocalSystem as the owner, so the call refuses
  // instead.
  if (Own().sid.empty()) return base::Fail("create folder: this process's account cannot be read");
  auto sd = Descriptor(L"O:" + OwnSidText() + detail::InstallFolderSddl());
  if (!sd) return base::Fail(sd.error());
  SECURITY_ATTRIBUTES attributes{sizeof attributes, sd->get(), FALSE};
  // CreateDirectoryW fails on any existing entry, a link included, so the descriptor is applied
  // only to a new folder.
  if (!CreateDirectoryW(path.c_str(), &attributes)) return base::Fail(ProtectError("create folder", path));
  return {};
}

base::Result<void> ProtectInstallFolder(const std::filesystem::path& path) {
  if (Own().sid.empty()) return base::Fail("protect: this process's account cannot be read");
  EnableOwnershipRights();
  auto sd = Descriptor(detail::InstallFolderSddl());
  if (!sd) return base::Fail(sd.error());
  BY_HANDLE_FILE_INFORMATION info{};
  auto handle = OpenForSecurity(path, info);
  if (!handle) return base::Fail(handle.error());
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return base::Fail(base::Format("protect %s: it is not a folder", base::PathToUtf8(path)));
  }
  // PROTECTED_DACL_SECURITY_INFORMATION stops the folder inheriting from its parent. The owner
  // moves to this account in the same call.
  const DWORD set = SetSecurityInfo(handle->get(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                        PROTECTED_DACL_SECURITY_INFORMATION,
                                    const_cast<BYTE*>(Own().sid.data()), nullptr, DaclOf(*sd), nullptr);
  if (set != ERROR_SUCCESS) return base::Fail(SecurityError("protect", path, set));
  return TakeBackBelow(path);
}

base::UniqueFile OpenForAppend(const std::filesystem::path& path, FileProtection protection) {
  if (protection == FileProtection::kInherited) return base::OpenFile(path, "ab");
  auto sd = Descriptor(detail::ServiceOnlySddl());
  if (!sd) return {};
  // The descriptor applies only when the open creates the file. An existing file keeps its
  // security until it is taken back below.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, sd->get(), FALSE};
  // A file someone else made and closed to us is still ours to take back.
  EnableOwnershipRights();
  for (int attempt = 0; attempt < 2; ++attempt) {
    // READ_CONTROL, WRITE_DAC and WRITE_OWNER on this same handle let the take-back below act on
    // the file that was opened.
    UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                    nullptr));
    if (!handle) return {};
    // After a successful OPEN_ALWAYS, ERROR_ALREADY_EXISTS means the file was already there. The
    // error is read right away, before another call can change it.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) return {};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // Somebody put a link where the file goes: it goes, its target stays.
      handle.reset();
      // Only one removal is tried. A second link means one was put back, so the call gives up.
      if (attempt > 0 || !RemoveEntry(path, EntryKind::kLink)) return {};
      continue;
    }
    // BACKUP_SEMANTICS would open a folder at this path, so a folder is refused here.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    // A file from before (an older version, another account) is taken back
    // when others have a hand in it: the lines it holds are as private as
    // the new ones. Ours stays as it is.
    if (existed && OthersHaveAHand(handle.get()) &&
        SetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        const_cast<BYTE*>(Own().sid.data()), nullptr, DaclOf(*sd), nullptr) != ERROR_SUCCESS) {
      return {};
    }
    return WrapHandle(std::move(handle), _O_WRONLY | _O_APPEND | _O_BINARY, "ab");
  }
  return {};
}

base::Result<base::UniqueFile> CreateNewFile(const std::filesystem::path& path, FileProtection protection) {
  // The holder starts empty, so for kInherited sd->get() is null and no security attributes are
  // passed. The file then gets what its folder gives.
  base::Result<UniqueLocalMemory> sd = UniqueLocalMemory();
  if (protection == FileProtection::kServiceOnly) sd = Descriptor(detail::ServiceOnlySddl());
  if (!sd) return base::Fail(sd.error());
  SECURITY_ATTRIBUTES attributes{sizeof attributes, sd->get(), FALSE};
  // CREATE_NEW fails on any entry of that name, a link included, and the
  // flag keeps the call from acting on a link's target.
  UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, sd->get() ? &attributes : nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // The open shares nothing, so no other program can open the file until it is closed.
  if (!handle) return base::Fail(ProtectError("create", path));
  base::UniqueFile file = WrapHandle(std::move(handle), _O_WRONLY | _O_BINARY, "wb");
  if (!file) return base::Fail(base::Format("create %s: no file descriptor", base::PathToUtf8(path)));
  return file;
}

ServiceFileRead ReadServiceFile(const std::filesystem::path& path, std::size_t limitBytes) {
  using Outcome = ServiceFileRead::Outcome;
  ServiceFileRead out;
  // A folder opens too, so that it is told apart from a file we may not read.
  UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
                                  nullptr));
  if (!handle) {
    const DWORD code = GetLastError();
    // Only a missing file, or a missing folder on the way, counts as kMissing. Refusals, sharing
    // conflicts and all other errors are kUnreadable.
    out.outcome = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Outcome::kMissing
                                                                                : Outcome::kUnreadable;
    out.error = SecurityError("open", path, code);
    return out;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) {
    out.outcome = Outcome::kUnreadable;
    out.error = ProtectError("look at", path);
    return out;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // Only the owner is asked for. owner points into sd, which ownedSd frees on every path.
  const DWORD got = GetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                    nullptr, nullptr, &sd);
  const UniqueLocalMemory ownedSd(sd);
  if (got != ERROR_SUCCESS) {
    out.outcome = Outcome::kUnreadable;
    out.error = SecurityError("read the owner of", path, got);
    return out;
  }
  const bool trusted = owner != nullptr && IsServiceAccount(owner);
  // A link, or a folder opened as itself, is refused in the same way as an untrusted owner.
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || !trusted) {
    out.outcome = Outcome::kUntrusted;
    out.error = base::Error(base::Format("%s is not a plain file of LocalSystem, the administrators or this "
                                         "service's account",
                                         base::PathToUtf8(path)));
    return out;
  }
  std::vector<char> buffer(kReadChunkBytes);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(handle.get(), buffer.data(), kReadChunkBytes, &n, nullptr)) {
      out.outcome = Outcome::kUnreadable;
      out.error = ProtectError("read", path);
      out.text.clear();
      return out;
    }
    if (n == 0) break;
    // n is at most the chunk size and text.size() never goes past limitBytes, so the subtraction
    // cannot wrap. For example, a limit of 100 with 90 bytes read refuses a chunk of 20.
    if (n > limitBytes - out.text.size()) {
      out.outcome = Outcome::kUnreadable;
      out.error = base::Error(base::Format("read %s: the file is larger than %d bytes", base::PathToUtf8(path),
                                           limitBytes));
      out.text.clear();
      return out;
    }
    out.text.append(buffer.data(), n);
  }
  out.outcome = Outcome::kRead;
  return out;
}

}  // namespace brivel::sys
