// The system information report: what the user reads out on a support call
// about the computer, its operating system and its network adapters.
//
// The report is composed here from plain facts; the facts come from a
// SystemSource. The machine's own source (machine_source.h) asks Windows;
// tests hand in the facts they need, such as adapters that Wine does not
// have. Each source fails on its own: a failed one leaves its line out or
// empty, and the report is always returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/logger/logger.h"
#include "model/tray_config.h"

namespace brivel::tray {

// The values of the registry's "current version" key; a missing value reads
// as empty or 0.
struct WindowsOsData {
  std::string ProductName{};
  std::string ProductId{};
  std::string CSDVersion{};
  std::string CurrentBuildNumber{};
  std::uint32_t CurrentMajorVersionNumber = 0;
  std::uint32_t CurrentMinorVersionNumber = 0;
};

// The first row of the management query of the operating system.
struct OperatingSystemRow {
  std::string Caption{};
  std::string Version{};
  std::string BuildNumber{};
  std::string CSDVersion{};
};

// The first row of the management query of the computer.
struct ComputerSystemRow {
  std::string Manufacturer{};
  std::string Model{};
};

struct MemoryTotals {
  std::uint64_t TotalPhysicalBytes = 0;
  // The address space of this process, not the machine's page file.
  std::uint64_t TotalVirtualBytes = 0;
};

struct DiskSpace {
  std::uint64_t TotalBytes = 0;
  std::uint64_t FreeBytes = 0;  // free for the calling account
};

// An IPv4 (4 bytes) or IPv6 (16 bytes) address in network order.
using IpAddress = std::vector<std::uint8_t>;

struct UnicastAddress {
  IpAddress Address{};
  std::uint32_t PrefixLength = 0;  // the on-link prefix, in bits
};

// One network adapter as the system lists it.
struct Adapter {
  std::uint32_t Type = 0;  // the interface type number
  std::string Description{};
  std::vector<std::uint8_t> Mac{};  // empty when the adapter has no hardware address
  std::vector<UnicastAddress> Unicast{};
  std::vector<IpAddress> Gateways{};
  std::vector<IpAddress> DnsServers{};
  std::optional<IpAddress> DhcpServer{};
};

// Where the report's facts come from; one call per source.
class SystemSource {
 public:
  virtual ~SystemSource() = default;

  [[nodiscard]] virtual base::Result<std::string> HostName() = 0;
  // "DOMAIN\user", or a name without a domain.
  [[nodiscard]] virtual base::Result<std::string> AccountName() = 0;
  // Fails only when the key itself cannot be opened.
  [[nodiscard]] virtual base::Result<WindowsOsData> ReadWindowsOsData() = 0;
  // The build number that the system's version call reports; 0 when it fails.
  [[nodiscard]] virtual std::uint32_t VersionBuildNumber() = 0;
  // The "ProductVersion" text of the system's kernel32.dll, such as "10.0.19041.1".
  [[nodiscard]] virtual base::Result<std::string> KernelProductVersion() = 0;
  // Fails when the query fails or returns no row.
  [[nodiscard]] virtual base::Result<OperatingSystemRow> QueryOperatingSystem() = 0;
  [[nodiscard]] virtual base::Result<ComputerSystemRow> QueryComputerSystem() = 0;
  // The WINDIR environment variable; empty when it is not set.
  [[nodiscard]] virtual std::string WindowsDirectory() = 0;
  [[nodiscard]] virtual base::Result<std::uint64_t> UptimeSeconds() = 0;
  // The model name of the first processor; empty when there is none.
  [[nodiscard]] virtual base::Result<std::string> ProcessorName() = 0;
  [[nodiscard]] virtual base::Result<MemoryTotals> Memory() = 0;
  // The mount points of the logical drives, such as "C:".
  [[nodiscard]] virtual base::Result<std::vector<std::string>> Drives() = 0;
  [[nodiscard]] virtual base::Result<DiskSpace> FreeSpace(const std::string& mountPoint) = 0;
  // IPv4 adapters in the order the system lists them, loopback included.
  [[nodiscard]] virtual base::Result<std::vector<Adapter>> Adapters() = 0;
  // The machine-wide DNS server list, each entry as the system writes it.
  [[nodiscard]] virtual base::Result<std::vector<std::string>> GlobalDnsServers() = 0;
};

// The report, freshly read from `source`. Failures are logged with
// `transactionID`; they never stop the report.
[[nodiscard]] std::vector<model::KeyValue> BuildSystemInfo(SystemSource& source, const logger::Log& log,
                                                           std::string_view transactionID);

// The rules by which facts become text, each usable on its own.

// "255.255.255.0" for 24; a prefix above 32 gives all bits set.
[[nodiscard]] std::string FormatNetmask(std::uint32_t prefixLength);
// Each byte as two upper-case hex digits, joined by "-".
[[nodiscard]] std::string FormatMac(const std::vector<std::uint8_t>& mac);
// Dotted form for IPv4, the shortest colon form for IPv6; other lengths
// give an empty text.
[[nodiscard]] std::string FormatAddress(const IpAddress& address);
// The "DNS Server:" lines of an adapter whose first DNS server is
// `adapterFirst`: the whole machine-wide list when that server is one of
// its entries, otherwise the adapter's own server alone (also when the
// machine-wide list could not be read).
[[nodiscard]] std::vector<std::string> BuildDnsServerList(const std::string& adapterFirst,
                                                          const base::Result<std::vector<std::string>>& global);
// The text shown for an interface type; nothing for loopback adapters,
// which the report leaves out.
[[nodiscard]] std::optional<std::string> AdapterTypeText(std::uint32_t type);
// "1 days, 1 hours, 1 minutes".
[[nodiscard]] std::string FormatUptime(std::uint64_t seconds);
// Gibibytes with one decimal, truncated: "16.0", "7.9".
[[nodiscard]] std::string FormatMemoryGigabytes(std::uint64_t bytes);

}  // namespace brivel::tray
