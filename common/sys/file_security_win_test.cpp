// The protections as Windows reads them. Wine derives a file's access list
// from its Unix mode bits, keeps no owner and does not apply a list set on
// an existing file; so the descriptors are checked here as Windows' own
// parser reads them, and on files only what Wine does keep: a list given at
// creation without other accounts leaves them nothing.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>

#include "common/base/test_support.h"
#include "common/base/utf.h"
#include "common/sys/file_replace.h"
#include "common/sys/file_security.h"
#include "common/sys/win_support.h"

namespace brivel::sys {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;
using base::testing::WriteFile;

constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                               FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = base::WideToUtf8Lossy(text);
  LocalFree(text);
  return out;
}

std::string Known(WELL_KNOWN_SID_TYPE type) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  return CreateWellKnownSid(type, nullptr, sid, &size) ? SidText(sid) : "?";
}

std::string OwnAccount() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  BYTE buffer[512];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  return SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

struct Grant {
  DWORD mask = 0;
  BYTE flags = 0;
};

// Account to what the list allows it; only allowing entries are expected.
std::map<std::string, Grant> Grants(PACL dacl) {
  std::map<std::string, Grant> out;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    out[SidText(&allowed->SidStart)] = {allowed->Mask, allowed->Header.AceFlags};
  }
  return out;
}

TEST(FileSecurityWinTest, TheDescriptorsSayWhatTheServiceMeans) {
  const std::string own = OwnAccount();
  const std::string system = Known(WinLocalSystemSid);
  const std::string admins = Known(WinBuiltinAdministratorsSid);
  const std::string users = Known(WinBuiltinUsersSid);
  constexpr BYTE kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  const struct {
    std::wstring sddl;
    BYTE flags;
    bool usersRead;
  } cases[] = {{detail::InstallFolderSddl(), kInherit, true}, {detail::ServiceOnlySddl(), 0, false}};
  for (const auto& c : cases) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(), SDDL_REVISION_1, &sd, nullptr));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from above";
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    ASSERT_TRUE(present && dacl != nullptr);
    const auto grants = Grants(dacl);
    for (const std::string& full : {system, admins, own}) {
      ASSERT_TRUE(grants.contains(full)) << full;
      EXPECT_EQ(grants.at(full).mask, FILE_ALL_ACCESS) << full;
      EXPECT_EQ(grants.at(full).flags, c.flags) << full;
    }
    EXPECT_EQ(grants.contains(users), c.usersRead);
    if (c.usersRead) {
      EXPECT_EQ(grants.at(users).mask, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE);
      EXPECT_EQ(grants.at(users).mask & kWriteRights, 0u);
      EXPECT_EQ(grants.at(users).flags, c.flags);
    }
    EXPECT_EQ(grants.size(), (own == system ? 2u : 3u) + (c.usersRead ? 1u : 0u));
    LocalFree(sd);
  }
}

// Read back as the system keeps it: no account but LocalSystem, the
// administrators and ours is given anything in a service-only file.
TEST(FileSecurityWinTest, ServiceOnlyFilesGiveOtherAccountsNothing) {
  TempDir dir;
  ASSERT_TRUE(ReplaceFileContent(dir / "queue.json", "q", {}, FileProtection::kServiceOnly));
  ASSERT_TRUE(OpenForAppend(dir / "service.log", FileProtection::kServiceOnly));
  ASSERT_TRUE(OpenForAppend(dir / "service.log", FileProtection::kServiceOnly)) << "opened again, at the next start";
  const std::string allowed[] = {Known(WinLocalSystemSid), Known(WinBuiltinAdministratorsSid), OwnAccount()};
  for (const char* name : {"queue.json", "service.log"}) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW((dir / name).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &sd),
              ERROR_SUCCESS);
    for (const auto& [account, grant] : Grants(dacl)) {
      EXPECT_TRUE(std::find(std::begin(allowed), std::end(allowed), account) != std::end(allowed))
          << name << " gives " << account << " " << grant.mask;
    }
    LocalFree(sd);
  }
}

TEST(FileSecurityWinTest, ReadingTellsMissingFromHeldFromNotAFile) {
  TempDir dir;
  using Outcome = ServiceFileRead::Outcome;
  WriteFile(dir / "queue.json", "{}");
  fs::create_directory(dir / "folder.json");
  EXPECT_EQ(ReadServiceFile(dir / "queue.json").outcome, Outcome::kRead);
  EXPECT_EQ(ReadServiceFile(dir / "queue.json").text, "{}");
  EXPECT_EQ(ReadServiceFile(dir / "missing.json").outcome, Outcome::kMissing);
  EXPECT_EQ(ReadServiceFile(dir / "no folder" / "queue.json").outcome, Outcome::kMissing);
  EXPECT_EQ(ReadServiceFile(dir / "folder.json").outcome, Outcome::kUntrusted);
  // Another program holding the file without sharing it.
  UniqueHandle held(CreateFileW((dir / "queue.json").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  const ServiceFileRead read = ReadServiceFile(dir / "queue.json");
  EXPECT_EQ(read.outcome, Outcome::kUnreadable) << read.error.Text();
}

}  // namespace
}  // namespace brivel::sys
