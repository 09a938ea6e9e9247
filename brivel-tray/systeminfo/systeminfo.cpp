/*
 * Assembles the support report as an ordered list of key-value lines in three sections, device,
 * system and network, each opened by a heading line with an empty value. BuildSystemInfo runs
 * AddDevice, AddSystem and AddNetwork in that order over one shared vector, and each builder asks
 * the SystemSource for its facts one call at a time. A failed fact leaves its line out or empty.
 * Only the registry, operating-system query and uptime failures are logged. The public Format
 * functions, BuildDnsServerList and AdapterTypeText turn raw facts into the shown text and are
 * called by the section builders.
 */
#include "brivel-tray/systeminfo/systeminfo.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <utility>

#include "common/base/format.h"

namespace brivel::tray {
namespace {

// Heading keys mark where each section starts; their values are always empty.
constexpr std::string_view kHeadingDevice = "##Device";
constexpr std::string_view kHeadingSystem = "##System";
constexpr std::string_view kHeadingNetwork = "##Network";

// Builds above this one are Windows 11, whose registry still calls itself
// Windows 10; the management query has the true name.
constexpr std::uint64_t kLastWindows10Build = 21999;
// Reading the processor list fails now and then while the system is busy.
constexpr int kProcessorAttempts = 4;

// Adapters of this type get no text from AdapterTypeText, so AddNetwork leaves them out of the
// report.
constexpr std::uint32_t kLoopbackType = 24;
constexpr std::uint64_t kSecondsPerDay = 86400;

// A decimal number and nothing else; nothing for any other text.
std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A trailing non-digit ("19045a") leaves end short of the text's end, and a value too large for
  // 64 bits sets ec, so both give nothing rather than a partial number.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The first two dot-separated numbers of a version text; a part that is
// not a number counts as 0.
std::pair<std::uint64_t, std::uint64_t> MajorMinor(std::string_view version) {
  // For "6.3.9600.17415", firstDot is 1, so major is "6" and minor is cut from "3.9600.17415" at
  // its next dot to "3". Without any dot, minor stays empty and reads as 0.
  const std::size_t firstDot = version.find('.');
  const std::string_view major = version.substr(0, firstDot);
  std::string_view minor;
  if (firstDot != std::string_view::npos) {
    minor = version.substr(firstDot + 1);
    minor = minor.substr(0, minor.find('.'));
  }
  return {ParseDecimal(major).value_or(0), ParseDecimal(minor).value_or(0)};
}

// Prefers the registry's product name with a version built from its numbers, and falls back to the
// management query's caption and version. The fallback runs when the build is above Windows 10,
// the name is missing, or no major version could be found. Returns empty only when that query
// fails too.
std::string OperatingSystemText(SystemSource& source, const logger::Log& log, std::string_view txid) {
  WindowsOsData data;
  if (auto read = source.ReadWindowsOsData()) {
    data = std::move(*read);
  } else {
    log.Error(txid, "GetWindowsOSDataFailed", "error in fetching os data from registry %+v", read.error());
  }
  std::string build = data.CurrentBuildNumber;
  // Without a build in the registry, the version call's build is used; a failed call gives "0".
  if (build.empty()) build = base::Format("%d", source.VersionBuildNumber());

  std::uint64_t major = data.CurrentMajorVersionNumber;
  std::uint64_t minor = data.CurrentMinorVersionNumber;
  if (major == 0) {
    // Older systems keep no version numbers in the registry; the kernel's
    // file version is not subject to the compatibility shims that make the
    // version call lie.
    if (auto kernel = source.KernelProductVersion()) std::tie(major, minor) = MajorMinor(*kernel);
  }
  // A major version still 0 means no source had one; the empty version then forces the management
  // query below.
  const std::string version = major == 0 ? std::string() : base::Format("%d.%d.%s", major, minor, build);

  // A build that is not a number parses as 0 and stays on the registry path: "19045a" gives
  // "Windows 10 Pro 10.0.19045a". A build of "22631" exceeds the limit and goes to the query even
  // though the registry names Windows 10.
  if (ParseDecimal(build).value_or(0) <= kLastWindows10Build && !data.ProductName.empty() && !version.empty()) {
    return data.ProductName + " " + version;
  }
  auto row = source.QueryOperatingSystem();
  if (!row) {
    log.Error(txid, "GetOSVersionFailed", "error in getting OS version %+v", row.error());
    return {};
  }
  return row->Caption + " " + row->Version;
}

// Host and account lines appear only when their calls succeed. The operating system and Windows
// directory lines are always added, possibly with empty values.
void AddDevice(std::vector<model::KeyValue>& report, SystemSource& source, const logger::Log& log,
               std::string_view txid) {
  report.push_back({std::string(kHeadingDevice), ""});
  if (auto host = source.HostName()) report.push_back({"Computer Name:", *host});
  if (auto account = source.AccountName()) {
    // For "CORP\ana", the domain line gets "CORP"; the username line keeps the whole text. A name
    // without a backslash gets no domain line.
    const std::size_t slash = account->find('\\');
    if (slash != std::string::npos) report.push_back({"Domain:", account->substr(0, slash)});
    report.push_back({"Username:", *account});
  }
  report.push_back({"Operating System:", OperatingSystemText(source, log, txid)});
  report.push_back({"Windows Directory:", source.WindowsDirectory()});
}

// Manufacturer, Model, Uptime, Processor and both memory lines are always present, empty on
// failure. Disk lines appear only for drives that answer.
void AddSystem(std::vector<model::KeyValue>& report, SystemSource& source, const logger::Log& log,
               std::string_view txid) {
  report.push_back({std::string(kHeadingSystem), ""});
  ComputerSystemRow computer;
  // On failure, the default row leaves both values empty, and nothing is logged.
  if (auto row = source.QueryComputerSystem()) computer = std::move(*row);
  report.push_back({"Manufacturer", computer.Manufacturer});
  report.push_back({"Model", computer.Model});

  std::string uptime;
  if (auto seconds = source.UptimeSeconds()) {
    uptime = FormatUptime(*seconds);
  } else {
    log.Error(txid, "GetUpTimeFailed", "error getting upTime %+v", seconds.error());
  }
  report.push_back({"Uptime:", uptime});

  std::string processor;
  // At most kProcessorAttempts calls are made. After the last failure the line stays empty and is
  // not logged.
  for (int attempt = 0; attempt < kProcessorAttempts; ++attempt) {
    if (auto name = source.ProcessorName()) {
      processor = std::move(*name);
      break;
    }
  }
  report.push_back({"Processor:", processor});

  std::string physical;
  std::string virtualMemory;
  if (auto memory = source.Memory()) {
    physical = FormatMemoryGigabytes(memory->TotalPhysicalBytes);
    virtualMemory = FormatMemoryGigabytes(memory->TotalVirtualBytes);
  }
  report.push_back({"Physical Memory (in GB):", physical});
  report.push_back({"Virtual Memory (in GB):", virtualMemory});

  // A failed drive list adds no disk lines at all. Each answering drive adds its own
  // "DiskVolumes:" line, all under the same key.
  if (auto drives = source.Drives()) {
    for (const std::string& mountPoint : *drives) {
      if (mountPoint.empty()) continue;
      // A drive without a medium does not answer and is left out.
      auto space = source.FreeSpace(mountPoint);
      if (!space) continue;
      // Shifting by 30 truncates to whole gibibytes: 100 GiB minus one byte shows as 99.
      report.push_back({"DiskVolumes:", base::Format("%v (Total=%vGb Free=%vGb)", mountPoint, space->TotalBytes >> 30,
                                                     space->FreeBytes >> 30)});
    }
  }
}

// Writes one adapter's block and closes it with an empty key-value pair as a separator. Only the
// first unicast address, first gateway and first DNS server are looked at; the rest are ignored.
void AddAdapter(std::vector<model::KeyValue>& report, const Adapter& adapter, const std::string& typeText,
                const base::Result<std::vector<std::string>>& globalDns) {
  report.push_back({"Type:", typeText});
  report.push_back({"Description:", adapter.Description});
  if (!adapter.Mac.empty()) report.push_back({"MAC Address:", FormatMac(adapter.Mac)});
  if (!adapter.Unicast.empty()) {
    const UnicastAddress& first = adapter.Unicast.front();
    report.push_back({"IP:", FormatAddress(first.Address)});
    report.push_back({"Netmask:", FormatNetmask(first.PrefixLength)});
  }
  if (!adapter.Gateways.empty()) report.push_back({"Gateway:", FormatAddress(adapter.Gateways.front())});
  if (!adapter.DnsServers.empty()) {
    for (std::string& line : BuildDnsServerList(FormatAddress(adapter.DnsServers.front()), globalDns)) {
      report.push_back({"DNS Server:", std::move(line)});
    }
  }
  if (adapter.DhcpServer) report.push_back({"DHCP Server:", FormatAddress(*adapter.DhcpServer)});
  report.push_back({"", ""});
}

// If the adapter list fails, the section is just its heading. The machine-wide DNS list is read
// once and shared by every adapter, failed or not.
void AddNetwork(std::vector<model::KeyValue>& report, SystemSource& source) {
  report.push_back({std::string(kHeadingNetwork), ""});
  auto adapters = source.Adapters();
  if (!adapters) return;
  const auto globalDns = source.GlobalDnsServers();
  for (const Adapter& adapter : *adapters) {
    // Adapters whose type yields no text, the loopback type, are skipped entirely.
    if (auto typeText = AdapterTypeText(adapter.Type)) AddAdapter(report, adapter, *typeText, globalDns);
  }
}

}  // namespace

std::vector<model::KeyValue> BuildSystemInfo(SystemSource& source, const logger::Log& log,
                                             std::string_view transactionID) {
  std::vector<model::KeyValue> report;
  AddDevice(report, source, log, transactionID);
  AddSystem(report, source, log, transactionID);
  AddNetwork(report, source);
  return report;
}

std::string FormatNetmask(std::uint32_t prefixLength) {
  // Prefixes above 32 are clamped to 32. Zero is handled apart because shifting a 32-bit value by
  // 32 is undefined. For 20: ~0 << 12 is 0xFFFFF000, giving 255.255.240.0.
  const std::uint32_t bits = std::min<std::uint32_t>(prefixLength, 32);
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return base::Format("%d.%d.%d.%d", mask >> 24, (mask >> 16) & 0xFF, (mask >> 8) & 0xFF, mask & 0xFF);
}

std::string FormatMac(const std::vector<std::uint8_t>& mac) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i > 0) out += '-';
    // The high nibble goes first: 0x1a gives "1A". An empty vector gives an empty text.
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 0xF];
  }
  return out;
}

std::string FormatAddress(const IpAddress& address) {
  if (address.size() == 4) return base::Format("%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
  if (address.size() != 16) return {};
  std::uint16_t groups[8];
  // Pairs of bytes form the eight 16-bit groups, high byte first, as the address is in network
  // order.
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>(address[2 * i] << 8 | address[2 * i + 1]);
  // The longest run of two or more zero groups (the first of equal runs)
  // is written as "::".
  int bestStart = -1;
  // Starting at 1 means only a run of two or more zero groups can win. Each later run must be
  // strictly longer, so the first of equal runs is kept.
  int bestLength = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    // For groups 1,0,0,1,0,0,0,1, the run at 1 (length 2) wins first, then the run at 4 (length 3)
    // replaces it. The output is "1:0:0:1::1".
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      // Skips the rest of the shortened run; the loop's ++i then lands on the first group after
      // it.
      i += bestLength - 1;
      continue;
    }
    // No separator after "::" or at the start, so "::1" and "fe80::" come out without extra
    // colons.
    if (!out.empty() && out.back() != ':') out += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (groups[i] >> shift) & 0xF;
      // Leading zero digits are dropped, but shift 0 always writes a digit, so a zero group prints
      // as "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
  }
  return out;
}

std::vector<std::string> BuildDnsServerList(const std::string& adapterFirst,
                                            const base::Result<std::vector<std::string>>& global) {
  if (!global || std::find(global->begin(), global->end(), adapterFirst) == global->end()) return {adapterFirst};
  return *global;
}

std::optional<std::string> AdapterTypeText(std::uint32_t type) {
  switch (type) {
    case 6:
      return "Ethernet adapter";
    case 9:
      return "Token Ring adapter";
    case 23:
      return "PPP adapter";
    case kLoopbackType:
      return std::nullopt;
    case 37:
      return "ATM adapter";
    case 71:
      return "WiFi adapter";
    case 131:
      return "Tunnel adapter";
    case 144:
      return "Firewire adapter";
    default:
      return "Other";
  }
}

std::string FormatUptime(std::uint64_t seconds) {
  // Days are not capped, while hours and minutes wrap. For 90061 seconds: 1 day, 25 % 24 = 1 hour,
  // 1501 % 60 = 1 minute. Leftover seconds are dropped.
  return base::Format("%d days, %d hours, %d minutes", seconds / kSecondsPerDay, (seconds / 3600) % 24,
                      (seconds / 60) % 60);
}

std::string FormatMemoryGigabytes(std::uint64_t bytes) {
  // Whole mebibytes, then tenths of a gibibyte, truncated; in integers, so
  // that an exact 16 GiB cannot come out as 15.9.
  const std::uint64_t tenths = (bytes >> 20) * 10 / 1024;
  // For 16 GiB minus one byte, 16383 whole MiB times 10 is 163830. Dividing by 1024 gives 159
  // tenths, so the text is "15.9".
  return base::Format("%d.%d", tenths / 10, tenths % 10);
}

}  // namespace brivel::tray
