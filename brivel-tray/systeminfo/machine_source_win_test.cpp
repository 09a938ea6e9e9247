// The report read from the machine the tests run on (Wine here): which
// sections its facilities fill, and the management queries on the path the
// report takes. The rules themselves are tested in systeminfo_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "brivel-tray/systeminfo/copy_text.h"
#include "brivel-tray/systeminfo/machine_source.h"
#include "brivel-tray/systeminfo/wmi_win.h"
#include "common/logger/test_support.h"

namespace brivel::tray {
namespace {

using model::KeyValue;

// Returns the value of every line whose key matches exactly, in report order. A heading matches
// only by its full "##" key.
std::vector<std::string> AllValuesOf(const std::vector<KeyValue>& report, std::string_view key) {
  std::vector<std::string> values;
  for (const KeyValue& line : report) {
    if (line.Key == key) values.push_back(line.Value);
  }
  return values;
}

// Returns the value when exactly one line has the key. Otherwise it returns a marker such as "<0
// lines>" or "<2 lines>", so an equality check on a missing or repeated key fails and shows the
// count.
std::string OnlyValueOf(const std::vector<KeyValue>& report, std::string_view key) {
  const auto values = AllValuesOf(report, key);
  return values.size() == 1 ? values.front() : "<" + std::to_string(values.size()) + " lines>";
}

// Returns the position of the first line with the key, or report.size() when none has it. An
// absent key therefore sorts after every present one.
std::size_t IndexOf(const std::vector<KeyValue>& report, std::string_view key) {
  const auto at = std::find_if(report.begin(), report.end(), [key](const KeyValue& line) { return line.Key == key; });
  return static_cast<std::size_t>(at - report.begin());
}

// The machine, except that its registry says what Windows 11 says: build
// 22631 under the name "Windows 10 Pro".
class Windows11Registry final : public SystemSource {
 public:
  base::Result<std::string> HostName() override { return machine_->HostName(); }
  base::Result<std::string> AccountName() override { return machine_->AccountName(); }
  base::Result<WindowsOsData> ReadWindowsOsData() override {
    // The fields are ProductName, ProductId, CSDVersion, CurrentBuildNumber and the major and
    // minor numbers. The name says Windows 10, but the build lies past 21999.
    return WindowsOsData{"Windows 10 Pro", "", "", "22631", 10, 0};
  }
  std::uint32_t VersionBuildNumber() override { return machine_->VersionBuildNumber(); }
  base::Result<std::string> KernelProductVersion() override { return machine_->KernelProductVersion(); }
  base::Result<OperatingSystemRow> QueryOperatingSystem() override { return machine_->QueryOperatingSystem(); }
  base::Result<ComputerSystemRow> QueryComputerSystem() override { return machine_->QueryComputerSystem(); }
  std::string WindowsDirectory() override { return machine_->WindowsDirectory(); }
  base::Result<std::uint64_t> UptimeSeconds() override { return machine_->UptimeSeconds(); }
  base::Result<std::string> ProcessorName() override { return machine_->ProcessorName(); }
  base::Result<MemoryTotals> Memory() override { return machine_->Memory(); }
  base::Result<std::vector<std::string>> Drives() override { return machine_->Drives(); }
  base::Result<DiskSpace> FreeSpace(const std::string& mountPoint) override { return machine_->FreeSpace(mountPoint); }
  base::Result<std::vector<Adapter>> Adapters() override { return machine_->Adapters(); }
  base::Result<std::vector<std::string>> GlobalDnsServers() override { return machine_->GlobalDnsServers(); }

 private:
  // Every fact except the registry data comes from the real machine through this source.
  std::unique_ptr<SystemSource> machine_ = MakeMachineSource();
};

TEST(MachineReport, EverySectionOfThisMachine) {
  logger::testing::LogCapture capture;
  const std::vector<KeyValue> report = BuildSystemInfo(capture.Logger());
  // For the person reading the test's output: what this machine reports.
  std::cout << ListViewCopyText(report);

  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.front(), (KeyValue{"##Device", ""}));
  // A missing heading's index equals the report's size, so these checks also fail when a section
  // is absent.
  EXPECT_LT(IndexOf(report, "##Device"), IndexOf(report, "##System"));
  EXPECT_LT(IndexOf(report, "##System"), IndexOf(report, "##Network"));
  // Passes only if ##Network is present, since IndexOf returns report.size() for a missing key.
  EXPECT_LT(IndexOf(report, "##Network"), report.size());

  EXPECT_NE(OnlyValueOf(report, "Computer Name:"), "");
  const std::string account = OnlyValueOf(report, "Username:");
  ASSERT_NE(account.find('\\'), std::string::npos) << account;
  EXPECT_EQ(OnlyValueOf(report, "Domain:"), account.substr(0, account.find('\\')));
  // A name followed by a three-part version, such as "Windows 10 Pro 10.0.19045".
  EXPECT_TRUE(std::regex_match(OnlyValueOf(report, "Operating System:"), std::regex(R"(.+ \d+\.\d+\.\d+)")))
      << OnlyValueOf(report, "Operating System:");
  EXPECT_NE(OnlyValueOf(report, "Windows Directory:"), "");

  // Only presence is required; an empty value passes. "<0 lines>" is what OnlyValueOf gives when
  // no line has the key.
  EXPECT_NE(OnlyValueOf(report, "Manufacturer"), "<0 lines>");
  EXPECT_NE(OnlyValueOf(report, "Model"), "<0 lines>");
  EXPECT_TRUE(std::regex_match(OnlyValueOf(report, "Uptime:"), std::regex(R"(\d+ days, \d+ hours, \d+ minutes)")));
  EXPECT_NE(OnlyValueOf(report, "Processor:"), "");
  // Whole gigabytes with one decimal, such as "15.9".
  EXPECT_TRUE(std::regex_match(OnlyValueOf(report, "Physical Memory (in GB):"), std::regex(R"(\d+\.\d)")));
  // This test program's own address space: 128 TiB for a 64-bit process.
  EXPECT_TRUE(std::regex_match(OnlyValueOf(report, "Virtual Memory (in GB):"), std::regex(R"(\d+\.\d)")));
  const auto disks = AllValuesOf(report, "DiskVolumes:");
  ASSERT_FALSE(disks.empty());
  // The first drive listed must be C:, with its sizes in whole gigabytes.
  EXPECT_TRUE(std::regex_match(disks.front(), std::regex(R"(C: \(Total=\d+Gb Free=\d+Gb\))"))) << disks.front();

  // Every adapter closes with a blank line, and none is the loopback.
  const std::size_t network = IndexOf(report, "##Network");
  // The trailing empty entry is required only when the Network section has lines after its
  // heading.
  if (network + 1 < report.size()) {
    EXPECT_EQ(report.back(), (KeyValue{"", ""}));
  }
  for (const std::string& description : AllValuesOf(report, "Description:")) {
    EXPECT_EQ(description.find("Loopback"), std::string::npos) << description;
  }
  // The build must log no error lines; the captured lines are printed on failure.
  EXPECT_TRUE(capture.At(logger::LogLevel::kError).empty()) << ::testing::PrintToString(capture.Lines());
}

TEST(MachineReport, WindowsAfterBuild21999IsNamedByTheManagementQuery) {
  // The same query text that MachineSource uses, asking here for only two properties.
  auto rows = QueryWmi("SELECT Version, Caption, BuildNumber, CSDVersion FROM Win32_OperatingSystem",
                       std::vector<std::string_view>{"Version", "Caption"});
  ASSERT_TRUE(rows) << rows.error().Detail();
  ASSERT_FALSE(rows->empty());
  const WmiRow& row = rows->front();
  ASSERT_NE(row.at("Caption"), "");
  ASSERT_NE(row.at("Version"), "");

  logger::testing::LogCapture capture;
  Windows11Registry source;
  // A fixed transaction identifier stands for the generated one.
  const auto report = BuildSystemInfo(source, capture.Logger(), "tx-wmi");
  // For example, "Windows 11 Pro" and "10.0.22631" give "Windows 11 Pro 10.0.22631". The
  // registry's "Windows 10 Pro" must not appear.
  EXPECT_EQ(OnlyValueOf(report, "Operating System:"), row.at("Caption") + " " + row.at("Version"));
  EXPECT_TRUE(capture.At(logger::LogLevel::kError).empty()) << ::testing::PrintToString(capture.Lines());
}

TEST(MachineReport, ManagementQueries) {
  auto computer = MakeMachineSource()->QueryComputerSystem();
  ASSERT_TRUE(computer) << computer.error().Detail();

  // A class that does not exist is an error or no rows, never a crash.
  auto missing = QueryWmi("SELECT Name FROM Win32_NoSuchClass", std::vector<std::string_view>{"Name"});
  // Either outcome passes: a failed query or an empty row set.
  EXPECT_TRUE(!missing || missing->empty());
  // A property that the class does not have is an error.
  auto badProperty = QueryWmi("SELECT * FROM Win32_OperatingSystem", std::vector<std::string_view>{"NoSuchProperty"});
  EXPECT_FALSE(badProperty);
}

TEST(MachineReport, SystemFacilitiesAnswer) {
  const auto machine = MakeMachineSource();
  auto kernel = machine->KernelProductVersion();
  ASSERT_TRUE(kernel) << kernel.error().Detail();
  // The version must begin with two dotted numbers; anything may follow.
  EXPECT_TRUE(std::regex_match(*kernel, std::regex(R"(\d+\.\d+.*)"))) << *kernel;

  auto adapters = machine->Adapters();
  ASSERT_TRUE(adapters) << adapters.error().Detail();
  for (const Adapter& adapter : *adapters) {
    // The adapter list is read for AF_INET only, so every unicast address has 4 bytes.
    for (const UnicastAddress& address : adapter.Unicast) EXPECT_EQ(address.Address.size(), 4u);
  }
  auto dns = machine->GlobalDnsServers();
  ASSERT_TRUE(dns) << dns.error().Detail();
  for (const std::string& server : *dns) EXPECT_LE(server.size(), 15u) << server;

  // A drive letter that no drive has does not answer.
  EXPECT_FALSE(machine->FreeSpace("Q:"));
}

}  // namespace
}  // namespace brivel::tray
