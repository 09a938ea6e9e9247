// The stop event as the service and the trays open it. Wine stores access
// lists but grants whatever is asked, so what each side asks for is read
// back from the handles it got, and a refusal is played by a stand-in
// opener.
#include "common/sys/stop_event.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "common/base/utf.h"

namespace brivel::sys {
namespace {

// What a handle was granted, as the system records it.
DWORD GrantedAccess(HANDLE handle) {
  struct BasicInformation {
    ULONG Attributes;
    ACCESS_MASK GrantedAccess;
    ULONG HandleCount;
    ULONG PointerCount;
    ULONG Reserved[10];
  };
  using QueryObject = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  const auto query =
      reinterpret_cast<QueryObject>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  BasicInformation info{};
  if (query == nullptr || query(handle, 0, &info, sizeof(info), nullptr) != 0) return 0;
  return info.GrantedAccess;
}

// The access list of the named event in SDDL, read through a handle of its
// own (the handles under test may not read it).
std::wstring AccessList(const std::wstring& name) {
  const UniqueHandle reader(OpenEventW(READ_CONTROL, FALSE, name.c_str()));
  if (!reader) return L"(cannot open)";
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetSecurityInfo(reader.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                      &raw) != ERROR_SUCCESS) {
    return L"(cannot read)";
  }
  const UniqueLocalMemory descriptor(raw);
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(raw, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                            nullptr)) {
    return L"(cannot write)";
  }
  const UniqueLocalMemory owned(text);
  return text;
}

// The entries of an SDDL list, without its flags: Wine drops the protected
// flag that setting a list asks for, and it means nothing for an event.
std::wstring Entries(std::wstring_view sddl) {
  const std::size_t first = sddl.find(L'(');
  return std::wstring(first == std::wstring_view::npos ? std::wstring_view() : sddl.substr(first));
}

class StopEventTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Nothing of a test may outlive it under its name.
    for (HANDLE h : keep_) CloseHandle(h);
  }
  // A name of this test's own, so that parallel runs do not meet.
  std::string name_ = "Local\\BrivelStopEventTest" + std::to_string(GetCurrentProcessId()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::wstring wide_ = base::Utf8ToWideLossy(name_);
  std::vector<HANDLE> keep_;
};

TEST_F(StopEventTest, TheServiceCreatesTheEventWithItsAccessList) {
  auto event = TakeOverStopEvent(name_);
  ASSERT_TRUE(event) << event.error().Text();
  EXPECT_EQ(GrantedAccess(event->get()), kServiceStopEventAccess);
  EXPECT_EQ(Entries(AccessList(wide_)), Entries(kStopEventSddl));
  EXPECT_EQ(WaitForSingleObject(event->get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// An event made earlier, with a list that let every account signal it and
// left signalled by an earlier stop: the service's start puts its own list
// on it and resets it.
TEST_F(StopEventTest, TheServiceTakesOverAnEventThatExists) {
  HANDLE earlier = CreateEventW(nullptr, TRUE, TRUE, wide_.c_str());
  ASSERT_NE(earlier, nullptr);
  keep_.push_back(earlier);
  ASSERT_NE(Entries(AccessList(wide_)), Entries(kStopEventSddl));

  auto event = TakeOverStopEvent(name_);
  ASSERT_TRUE(event) << event.error().Text();
  EXPECT_EQ(Entries(AccessList(wide_)), Entries(kStopEventSddl));
  EXPECT_EQ(WaitForSingleObject(earlier, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "reset";
}

TEST_F(StopEventTest, ATrayAsksToWaitAndResetAndNeverForMore) {
  // None there yet: the tray creates it, with the same list.
  auto descriptor = StopEventSecurityDescriptor();
  ASSERT_TRUE(descriptor) << descriptor.error().Text();
  auto created = OpenStopEventToWait(SystemEventOpener(wide_, descriptor->get()));
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(created->access, SYNCHRONIZE | EVENT_MODIFY_STATE);
  EXPECT_EQ(GrantedAccess(created->event.get()), SYNCHRONIZE | EVENT_MODIFY_STATE);
  EXPECT_EQ(Entries(AccessList(wide_)), Entries(kStopEventSddl));

  // There now: opened, with no more than that either.
  auto opened = OpenStopEventToWait(SystemEventOpener(wide_, descriptor->get()));
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(GrantedAccess(opened->event.get()), SYNCHRONIZE | EVENT_MODIFY_STATE);
  EXPECT_TRUE(opened->MayReset());
}

// A standard user's tray: the list refuses the right to reset, so the tray
// waits only. Other failures are not worked around.
TEST_F(StopEventTest, ATrayThatMayNotResetWaitsOnly) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, wide_.c_str());
  ASSERT_NE(event, nullptr);
  keep_.push_back(event);
  std::vector<DWORD> asked;
  const auto standardUser = [&](DWORD access) -> HANDLE {
    asked.push_back(access);
    if ((access & ~SYNCHRONIZE) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    return OpenEventW(access, FALSE, wide_.c_str());
  };
  auto opened = OpenStopEventToWait(standardUser);
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(asked, (std::vector<DWORD>{SYNCHRONIZE | EVENT_MODIFY_STATE, SYNCHRONIZE}));
  EXPECT_FALSE(opened->MayReset());
  EXPECT_EQ(GrantedAccess(opened->event.get()), static_cast<DWORD>(SYNCHRONIZE));

  asked.clear();
  auto failed = OpenStopEventToWait([&](DWORD access) -> HANDLE {
    asked.push_back(access);
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(asked.size(), 1u);
}

}  // namespace
}  // namespace brivel::sys
