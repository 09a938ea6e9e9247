/*
 * Checks the report against a FakeSource whose public fields are the facts each override returns,
 * so one test can make any single source fail. Counters on the operating-system query and the
 * processor call show how often BuildSystemInfo reached them. A SystemInfoTest fixture pairs the
 * fake with a log capture, so tests can compare the whole report or single lines via ValueOf and
 * inspect logged errors. The formatting helpers, DNS rule and adapter types are tested on their
 * own. A last test drives the sized-read protocol with scripted reader callbacks.
 */
#include "brivel-tray/systeminfo/systeminfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brivel-tray/systeminfo/sized_read.h"
#include "common/logger/test_support.h"

namespace brivel::tray {
namespace {

using model::KeyValue;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// A machine described by its facts; each source can be made to fail.
class FakeSource final : public SystemSource {
 public:
  // The defaults describe a Windows 10 machine whose registry build, 19045, keeps the report on
  // the registry path. The Windows 11 query row differs, so any fallback is visible in the text.
  base::Result<std::string> host = "pc-17";
  base::Result<std::string> account = "CORP\\ana";
  base::Result<WindowsOsData> registry = WindowsOsData{"Windows 10 Pro", "00330-80000", "", "19045", 10, 0};
  // Differs from the registry build, so it shows up only when the registry has no build.
  std::uint32_t versionBuild = 9200;
  // Consulted only when the registry's major version is 0; it then supplies major and minor.
  base::Result<std::string> kernelVersion = "10.0.19041.3636";
  base::Result<OperatingSystemRow> operatingSystem =
      OperatingSystemRow{"Microsoft Windows 11 Pro", "10.0.22631", "22631", ""};
  base::Result<ComputerSystemRow> computer = ComputerSystemRow{"Contoso", "Desk 5"};
  std::string windowsDirectory = "C:\\WINDOWS";
  base::Result<std::uint64_t> uptime = std::uint64_t{90061};
  // The first processorFailures calls fail and later ones succeed, counted across the fixture's
  // lifetime.
  int processorFailures = 0;
  std::string processor = "Example CPU @ 3.00GHz";
  base::Result<MemoryTotals> memory = MemoryTotals{16 * kGiB, 4 * kGiB};
  // The empty entry is skipped before any FreeSpace call. "D:" fails FreeSpace, so only C: and E:
  // reach the report.
  base::Result<std::vector<std::string>> drives = std::vector<std::string>{"C:", "", "D:", "E:"};
  base::Result<std::vector<Adapter>> adapters = std::vector<Adapter>{};
  base::Result<std::vector<std::string>> globalDns = std::vector<std::string>{"10.0.0.53", "10.0.1.53"};

  // Reset by tests that build more than once, since each Build adds to them.
  int operatingSystemQueries = 0;
  int processorQueries = 0;

  base::Result<std::string> HostName() override { return host; }
  base::Result<std::string> AccountName() override { return account; }
  base::Result<WindowsOsData> ReadWindowsOsData() override { return registry; }
  std::uint32_t VersionBuildNumber() override { return versionBuild; }
  base::Result<std::string> KernelProductVersion() override { return kernelVersion; }
  base::Result<OperatingSystemRow> QueryOperatingSystem() override {
    ++operatingSystemQueries;
    return operatingSystem;
  }
  base::Result<ComputerSystemRow> QueryComputerSystem() override { return computer; }
  std::string WindowsDirectory() override { return windowsDirectory; }
  base::Result<std::uint64_t> UptimeSeconds() override { return uptime; }
  base::Result<std::string> ProcessorName() override {
    ++processorQueries;
    if (processorQueries <= processorFailures) return base::Fail("the processor list is busy");
    return processor;
  }
  base::Result<MemoryTotals> Memory() override { return memory; }
  base::Result<std::vector<std::string>> Drives() override { return drives; }
  base::Result<DiskSpace> FreeSpace(const std::string& mountPoint) override {
    // The odd byte counts check truncation: 237 GiB plus 5 bytes shows 237, and 100 GiB minus 1
    // shows 99.
    if (mountPoint == "C:") return DiskSpace{237 * kGiB + 5, 100 * kGiB - 1};
    if (mountPoint == "E:") return DiskSpace{2 * kGiB, 0};
    return base::Fail("the device is not ready");  // an empty disc drive
  }
  base::Result<std::vector<Adapter>> Adapters() override { return adapters; }
  base::Result<std::vector<std::string>> GlobalDnsServers() override { return globalDns; }
};

// Type 24 has no type text, so this adapter never appears in the report.
Adapter Loopback() { return Adapter{24, "Software Loopback Interface 1", {}, {{{127, 0, 0, 1}, 8}}, {}, {}, {}}; }

Adapter Ethernet() {
  return Adapter{6,
                 "Intel(R) Ethernet Connection",
                 {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e},
                 {{{192, 168, 1, 20}, 24}, {{192, 168, 1, 21}, 16}},
                 {{192, 168, 1, 1}, {192, 168, 1, 2}},
                 {{10, 0, 1, 53}},
                 IpAddress{192, 168, 1, 1}};
}

// Its DNS server is not in the global list, so it stands alone. Prefix 20 gives 255.255.240.0.
Adapter Wifi() {
  // Its own DNS server, no gateway, no DHCP, no hardware address.
  return Adapter{71, "Wireless adapter", {}, {{{10, 1, 2, 3}, 20}}, {}, {{9, 9, 9, 9}}, {}};
}

// With no addresses of any kind, only the type, description and separator lines remain.
Adapter Unconnected() { return Adapter{131, "Tunnel", {}, {}, {}, {}, {}}; }

// Returns the first line with the key. "<missing>" lets a test tell an absent line from one with
// an empty value.
std::string ValueOf(const std::vector<KeyValue>& report, std::string_view key) {
  for (const KeyValue& line : report) {
    if (line.Key == key) return line.Value;
  }
  return "<missing>";
}

class SystemInfoTest : public ::testing::Test {
 protected:
  // "tx-1" is checked later to appear in the logged error text.
  std::vector<KeyValue> Build() { return BuildSystemInfo(source, capture.Logger(), "tx-1"); }

  logger::testing::LogCapture capture;
  FakeSource source;
};

// Uptime 90061 seconds gives 1 day, 1 hour and 1 minute, and 16 GiB of physical memory gives
// "16.0". The loopback adapter and the failing D: drive are absent. Build 19045 keeps the
// management query unused, and nothing is logged.
TEST_F(SystemInfoTest, ReportListsEverySectionInOrder) {
  source.adapters = std::vector<Adapter>{Loopback(), Ethernet(), Wifi(), Unconnected()};
  const std::vector<KeyValue> expected = {
      {"##Device", ""},
      {"Computer Name:", "pc-17"},
      {"Domain:", "CORP"},
      {"Username:", "CORP\\ana"},
      {"Operating System:", "Windows 10 Pro 10.0.19045"},
      {"Windows Directory:", "C:\\WINDOWS"},
      {"##System", ""},
      {"Manufacturer", "Contoso"},
      {"Model", "Desk 5"},
      {"Uptime:", "1 days, 1 hours, 1 minutes"},
      {"Processor:", "Example CPU @ 3.00GHz"},
      {"Physical Memory (in GB):", "16.0"},
      {"Virtual Memory (in GB):", "4.0"},
      {"DiskVolumes:", "C: (Total=237Gb Free=99Gb)"},
      {"DiskVolumes:", "E: (Total=2Gb Free=0Gb)"},
      {"##Network", ""},
      {"Type:", "Ethernet adapter"},
      {"Description:", "Intel(R) Ethernet Connection"},
      {"MAC Address:", "00-1A-2B-3C-4D-5E"},
      {"IP:", "192.168.1.20"},
      {"Netmask:", "255.255.255.0"},
      {"Gateway:", "192.168.1.1"},
      {"DNS Server:", "10.0.0.53"},
      {"DNS Server:", "10.0.1.53"},
      {"DHCP Server:", "192.168.1.1"},
      {"", ""},
      {"Type:", "WiFi adapter"},
      {"Description:", "Wireless adapter"},
      {"IP:", "10.1.2.3"},
      {"Netmask:", "255.255.240.0"},
      {"DNS Server:", "9.9.9.9"},
      {"", ""},
      {"Type:", "Tunnel adapter"},
      {"Description:", "Tunnel"},
      {"", ""},
  };
  EXPECT_EQ(Build(), expected);
  EXPECT_EQ(source.operatingSystemQueries, 0);
  EXPECT_TRUE(capture.At(logger::LogLevel::kError).empty());
}

// Failed host and account drop their lines. Manufacturer, Model, Uptime, Processor and memory stay
// as empty lines. With the registry failed, the build falls back to 9200 and the kernel gives
// 10.0, but the empty product name still sends the report to the failing query, so the OS line is
// empty.
TEST_F(SystemInfoTest, EverySourceFailsOnItsOwn) {
  source.host = base::Fail("no host name");
  source.account = base::Fail("no token");
  source.registry = base::Fail("opening the key: access denied");
  source.operatingSystem = base::Fail("connect to ROOT\\CIMV2: access denied");
  source.computer = base::Fail("connect to ROOT\\CIMV2: access denied");
  source.windowsDirectory = "";
  source.uptime = base::Fail("no tick count");
  source.processorFailures = 100;
  source.memory = base::Fail("no memory status");
  source.drives = base::Fail("no drives");
  source.adapters = base::Fail("adapter list: the buffer stayed too small after 4 reads");
  const std::vector<KeyValue> expected = {
      {"##Device", ""},
      {"Operating System:", ""},
      {"Windows Directory:", ""},
      {"##System", ""},
      {"Manufacturer", ""},
      {"Model", ""},
      {"Uptime:", ""},
      {"Processor:", ""},
      {"Physical Memory (in GB):", ""},
      {"Virtual Memory (in GB):", ""},
      {"##Network", ""},
  };
  EXPECT_EQ(Build(), expected);
  // The processor is asked the full four times before giving up.
  EXPECT_EQ(source.processorQueries, 4);

  const auto errors = capture.At(logger::LogLevel::kError);
  // Only the registry, query and uptime failures are logged; the other failures add nothing to the
  // log.
  ASSERT_EQ(errors.size(), 3u) << ::testing::PrintToString(errors);
  EXPECT_NE(errors[0].find("GetWindowsOSDataFailed error in fetching os data from registry opening the key: access "
                           "denied"),
            std::string::npos)
      << errors[0];
  EXPECT_NE(errors[1].find("GetOSVersionFailed error in getting OS version connect to ROOT\\CIMV2: access denied"),
            std::string::npos)
      << errors[1];
  EXPECT_NE(errors[2].find("GetUpTimeFailed error getting upTime no tick count"), std::string::npos) << errors[2];
  EXPECT_NE(errors[0].find("tx-1"), std::string::npos) << errors[0];
}

// Each case tries a different registry and kernel combination and counts whether the management
// query was reached.
TEST_F(SystemInfoTest, OperatingSystemComesFromTheRegistryUpToWindows10AndFromTheManagementQueryAfter) {
  struct Case {
    const char* name;
    base::Result<WindowsOsData> registry;
    std::uint32_t versionBuild;
    base::Result<std::string> kernelVersion;
    std::string expected;
    int queries;
  };
  const WindowsOsData win10{"Windows 10 Pro", "", "", "19045", 10, 0};
  const WindowsOsData win11{"Windows 10 Pro", "", "", "22631", 10, 0};
  const WindowsOsData win81{"Windows 8.1 Pro", "", "", "9600", 0, 0};
  const WindowsOsData noBuild{"Windows 7 Professional", "", "Service Pack 1", "", 0, 0};
  const WindowsOsData noName{"", "", "", "19045", 10, 0};
  const WindowsOsData oddBuild{"Windows 10 Pro", "", "", "19045a", 10, 0};
  // Each case is traced as follows. win81: major 0, so the kernel gives 6.3 and the result is
  // "6.3.9600". noBuild: the build comes from the version call (7601). No version anywhere and no
  // product name: the query is used. oddBuild parses as 0 and stays on the registry. No registry:
  // the empty product name forces the query.
  const Case cases[] = {
      {"Windows 10", win10, 0, "", "Windows 10 Pro 10.0.19045", 0},
      {"Windows 11 calls itself 10 in the registry", win11, 0, "", "Microsoft Windows 11 Pro 10.0.22631", 1},
      {"no version numbers: the kernel's", win81, 0, "6.3.9600.17415", "Windows 8.1 Pro 6.3.9600", 0},
      {"no build: the version call's", noBuild, 7601, "6.1.7601.24545", "Windows 7 Professional 6.1.7601", 0},
      {"no version anywhere", win81, 0, base::Fail("no version resource"), "Microsoft Windows 11 Pro 10.0.22631", 1},
      {"no product name", noName, 0, "", "Microsoft Windows 11 Pro 10.0.22631", 1},
      {"a build that is no number counts as 0", oddBuild, 0, "", "Windows 10 Pro 10.0.19045a", 0},
      {"no registry", base::Fail("no key"), 19045, "10.0.19041.1", "Microsoft Windows 11 Pro 10.0.22631", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source.registry = c.registry;
    source.versionBuild = c.versionBuild;
    source.kernelVersion = c.kernelVersion;
    // Reset per case so each case counts only its own queries.
    source.operatingSystemQueries = 0;
    EXPECT_EQ(ValueOf(Build(), "Operating System:"), c.expected);
    EXPECT_EQ(source.operatingSystemQueries, c.queries);
  }
}

TEST_F(SystemInfoTest, AccountWithoutDomainGivesNoDomainLine) {
  source.account = std::string("ana");
  const auto report = Build();
  EXPECT_EQ(ValueOf(report, "Domain:"), "<missing>");
  EXPECT_EQ(ValueOf(report, "Username:"), "ana");
}

// Three failures leave the fourth, the last allowed attempt, to succeed.
TEST_F(SystemInfoTest, ProcessorIsAskedAgainWhileItFails) {
  source.processorFailures = 3;
  EXPECT_EQ(ValueOf(Build(), "Processor:"), "Example CPU @ 3.00GHz");
  EXPECT_EQ(source.processorQueries, 4);
}

// 33 and 128 are clamped to 32 and give all bits set. 0 takes the zero special case.
TEST(SystemInfoFormat, Netmask) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "0.0.0.0"},         {1, "128.0.0.0"},         {8, "255.0.0.0"},           {20, "255.255.240.0"},
      {24, "255.255.255.0"}, {31, "255.255.255.254"}, {32, "255.255.255.255"}, {33, "255.255.255.255"},
      {128, "255.255.255.255"},
  };
  for (const auto& [prefix, mask] : cases) EXPECT_EQ(FormatNetmask(prefix), mask) << prefix;
}

TEST(SystemInfoFormat, Mac) {
  EXPECT_EQ(FormatMac({0x00, 0x0a, 0xff, 0x10, 0x9c, 0xe1}), "00-0A-FF-10-9C-E1");
  EXPECT_EQ(FormatMac({0xab}), "AB");
  // FireWire and some tunnels have eight bytes.
  EXPECT_EQ(FormatMac({1, 2, 3, 4, 5, 6, 7, 8}), "01-02-03-04-05-06-07-08");
}

// In the last full address, groups 1,0,0,abcd,0,0,f,0 have two zero runs of length 2; the first is
// shortened. The trailing single zero stays as "0", and 000f loses its leading zeros. A 3-byte
// address gives an empty text.
TEST(SystemInfoFormat, Addresses) {
  const std::pair<IpAddress, const char*> cases[] = {
      {{10, 0, 0, 255}, "10.0.0.255"},
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "fe80::"},
      // The longer run of zeros is the one shortened; one zero group stays.
      {{0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "1:0:0:1::1"},
      {{0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "1:0:1:1:1:1:1:1"},
      {{0x12, 0x34, 0, 0, 0, 0, 0xab, 0xcd, 0, 0, 0, 0, 0, 0x0f, 0, 0}, "1234::abcd:0:0:f:0"},
      {{1, 2, 3}, ""},
  };
  for (const auto& [address, text] : cases) EXPECT_EQ(FormatAddress(address), text) << text;
}

// The global list is returned whole and in its own order, whichever entry matched.
TEST(SystemInfoFormat, DnsListRule) {
  const base::Result<std::vector<std::string>> global = std::vector<std::string>{"10.0.0.53", "10.0.1.53", "1.1.1.1"};
  using Lines = std::vector<std::string>;
  // A global server, wherever it stands in the list, brings the whole list.
  EXPECT_EQ(BuildDnsServerList("10.0.0.53", global), (Lines{"10.0.0.53", "10.0.1.53", "1.1.1.1"}));
  EXPECT_EQ(BuildDnsServerList("1.1.1.1", global), (Lines{"10.0.0.53", "10.0.1.53", "1.1.1.1"}));
  EXPECT_EQ(BuildDnsServerList("9.9.9.9", global), (Lines{"9.9.9.9"}));
  EXPECT_EQ(BuildDnsServerList("10.0.0.5", global), (Lines{"10.0.0.5"})) << "a prefix of an entry is no match";
  EXPECT_EQ(BuildDnsServerList("10.0.0.53", base::Fail("no parameters")), (Lines{"10.0.0.53"}));
  EXPECT_EQ(BuildDnsServerList("10.0.0.53", std::vector<std::string>{}), (Lines{"10.0.0.53"}));
}

// Type 1 and 243 have no case of their own and fall to "Other". Only type 24 gives nothing.
TEST(SystemInfoFormat, AdapterTypes) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {6, "Ethernet adapter"}, {9, "Token Ring adapter"}, {23, "PPP adapter"},      {37, "ATM adapter"},
      {71, "WiFi adapter"},    {131, "Tunnel adapter"},   {144, "Firewire adapter"}, {1, "Other"},
      {243, "Other"},
  };
  for (const auto& [type, text] : cases) EXPECT_EQ(AdapterTypeText(type), text) << type;
  EXPECT_EQ(AdapterTypeText(24), std::nullopt);
}

TEST(SystemInfoFormat, UptimeAndMemory) {
  EXPECT_EQ(FormatUptime(0), "0 days, 0 hours, 0 minutes");
  EXPECT_EQ(FormatUptime(86400 + 3600 + 60 + 1), "1 days, 1 hours, 1 minutes");
  // Days keep growing past a year while hours and minutes wrap, and the final 59 seconds are
  // dropped.
  EXPECT_EQ(FormatUptime(400 * 86400 + 23 * 3600 + 59 * 60 + 59), "400 days, 23 hours, 59 minutes");

  EXPECT_EQ(FormatMemoryGigabytes(16 * kGiB), "16.0");
  EXPECT_EQ(FormatMemoryGigabytes(16 * kGiB - 1), "15.9");
  // 8482 MiB times 10, divided by 1024, gives 82 tenths: "8.2".
  EXPECT_EQ(FormatMemoryGigabytes(8482 * (std::uint64_t{1} << 20)), "8.2");  // 8.283 GiB
  // 2 GiB minus 128 KiB truncates to 2047 whole MiB, which is 19 tenths and not 20.
  EXPECT_EQ(FormatMemoryGigabytes(2 * kGiB - (std::uint64_t{1} << 17)), "1.9");  // a 32-bit process's space
  // 131072 GiB is 134217728 MiB; times 10 and divided by 1024, that gives 1310720 tenths.
  EXPECT_EQ(FormatMemoryGigabytes(128 * 1024 * kGiB), "131072.0");
  EXPECT_EQ(FormatMemoryGigabytes(0), "0.0");
}

// The buffer-size protocol of the adapter list and the network parameters.
TEST(SizedRead, ReadsAgainWithTheSizeAskedForAndGivesUpWhenItKeepsGrowing) {
  std::vector<std::uint32_t> given;
  // Builds a reader that needs `needed` bytes. A smaller size is reported as an overflow with the
  // needed size written back. When the size fits, it writes the last needed byte, which only works
  // if the buffer really holds that many bytes.
  auto fitsAt = [&given](std::uint32_t needed) {
    return [&given, needed](void* buffer, std::uint32_t* bytes) {
      given.push_back(*bytes);
      if (*bytes < needed) {
        *bytes = needed;
        return kSizedReadBufferOverflow;
      }
      static_cast<unsigned char*>(buffer)[needed - 1] = 1;
      return kSizedReadSuccess;
    };
  };
  // 2001 bytes exceed the first buffer, so the second read must fit.
  SizedRead read = ReadSized(708, fitsAt(2001));
  EXPECT_EQ(read.status, kSizedReadSuccess);
  EXPECT_EQ(read.attempts, 2);
  // The buffer is counted in 8-byte words; 708 rounds up to 89 words, the 712 checked below.
  EXPECT_GE(read.buffer.size() * 8, 2001u);
  EXPECT_EQ(given.front(), 712u) << "the first read uses the initial size, in whole words";

  given.clear();
  std::uint32_t next = 100;
  // Every reply asks for 100 more bytes than the last, so the reads stop at kMaxSizedReadAttempts
  // and return the overflow status.
  read = ReadSized(15000, [&given, &next](void*, std::uint32_t* bytes) {
    given.push_back(*bytes);
    *bytes += next;
    return kSizedReadBufferOverflow;
  });
  EXPECT_EQ(read.status, kSizedReadBufferOverflow);
  EXPECT_EQ(read.attempts, kMaxSizedReadAttempts);
  EXPECT_EQ(given.size(), static_cast<std::size_t>(kMaxSizedReadAttempts));

  // An overflow that asks for no more room than it had is not read again.
  given.clear();
  // The reader leaves the size unchanged, so no larger buffer would help, and ReadSized stops
  // after one read.
  read = ReadSized(64, [&given](void*, std::uint32_t* bytes) {
    given.push_back(*bytes);
    return kSizedReadBufferOverflow;
  });
  EXPECT_EQ(read.attempts, 1);

  // Any other failure ends the reads at once.
  read = ReadSized(64, [](void*, std::uint32_t* bytes) {
    *bytes = 4096;
    return std::uint32_t{87};  // ERROR_INVALID_PARAMETER
  });
  // The reader's own status is passed through unchanged, and the 4096 it asked for is ignored.
  EXPECT_EQ(read.status, 87u);
  EXPECT_EQ(read.attempts, 1);
}

}  // namespace
}  // namespace brivel::tray
