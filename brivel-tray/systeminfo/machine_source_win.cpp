/*
 * Reads the system report's facts from Windows: registry values, a file's version resource, WMI
 * queries, memory and drive figures, and the IP Helper adapter and DNS lists. MachineSource
 * answers each SystemSource method with one system facility and reports failures as a Result that
 * carries readable text. The adapter list and the network parameters are read through ReadSized,
 * and SizedRecords turns that buffer into a pointer to the first record or an error.
 * BuildSystemInfo gives a fresh MachineSource and a new transaction identifier to the report
 * builder, which works with any SystemSource.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which must come before windows.h's.
#include <windows.h>
#include <iphlpapi.h>
#include <winver.h>

#include <cstddef>
#include <cstring>

#include "brivel-tray/network/transaction.h"
#include "brivel-tray/systeminfo/machine_source.h"
#include "brivel-tray/systeminfo/sized_read.h"
#include "brivel-tray/systeminfo/wmi_win.h"
#include "common/base/file.h"
#include "common/base/format.h"
#include "common/base/utf.h"
#include "common/logger/platform.h"
#include "common/sys/folders.h"
#include "common/sys/process.h"
#include "common/sys/registry.h"
#include "common/sys/win_support.h"

namespace brivel::tray {
namespace {

constexpr std::string_view kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::string_view kFirstProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// The adapter list usually fits in this; a larger one is read with the size
// the system asks for.
constexpr ULONG kAdapterBufferBytes = 15000;
// Skip anycast and multicast addresses and friendly names; include prefixes
// (for the netmask) and gateways.
constexpr ULONG kAdapterFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_FRIENDLY_NAME |
                                GAA_FLAG_INCLUDE_PREFIX | GAA_FLAG_INCLUDE_GATEWAYS;

constexpr std::string_view kOperatingSystemQuery =
    "SELECT Version, Caption, BuildNumber, CSDVersion FROM Win32_OperatingSystem";
constexpr std::string_view kComputerSystemQuery = "Select * from Win32_ComputerSystem";

// The records a sized read left in its buffer, or why there are none.
base::Result<const void*> SizedRecords(std::string_view what, const SizedRead& read) {
  // On success the pointer is the buffer's start, and the caller casts it to the record type that
  // the call wrote.
  if (read.status == kSizedReadSuccess) return static_cast<const void*>(read.buffer.data());
  // An overflow left as the last status means the attempts ran out, or the call asked for no more
  // than it was given. Either way the message gives the number of reads made.
  if (read.status == kSizedReadBufferOverflow) {
    return base::Fail(base::Format("%s: the buffer stayed too small after %d reads", std::string(what), read.attempts));
  }
  // Any other status is a system error code and is shown as its text.
  return base::Fail(base::Format("%s: %s", std::string(what), sys::SystemErrorText(read.status)));
}

// Copies the raw address bytes in network order: 4 for IPv4, 16 for IPv6. A null pointer, another
// family, or a length shorter than that family's record gives nothing, so the record is never read
// past its stated length.
std::optional<IpAddress> ToAddress(const SOCKET_ADDRESS& address) {
  if (address.lpSockaddr == nullptr) return std::nullopt;
  if (address.lpSockaddr->sa_family == AF_INET && address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address.lpSockaddr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
    return IpAddress(bytes, bytes + 4);
  }
  if (address.lpSockaddr->sa_family == AF_INET6 && address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address.lpSockaddr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
    return IpAddress(bytes, bytes + 16);
  }
  return std::nullopt;
}

// The addresses of one of the adapter record's lists, in list order.
template <class Entry>
std::vector<IpAddress> Addresses(const Entry* first) {
  std::vector<IpAddress> out;
  // Walks the system's linked list, dropping any entry that ToAddress cannot convert.
  for (const Entry* entry = first; entry != nullptr; entry = entry->Next) {
    if (auto address = ToAddress(entry->Address)) out.push_back(std::move(*address));
  }
  return out;
}

Adapter ToAdapter(const IP_ADAPTER_ADDRESSES& record) {
  Adapter adapter;
  adapter.Type = record.IfType;
  if (record.Description != nullptr) adapter.Description = base::WideToUtf8Lossy(record.Description);
  // Clamped to the array's capacity, so a reported length larger than the field never reads beyond
  // it.
  const ULONG macLength = std::min<ULONG>(record.PhysicalAddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
  adapter.Mac.assign(record.PhysicalAddress, record.PhysicalAddress + macLength);
  for (const IP_ADAPTER_UNICAST_ADDRESS* entry = record.FirstUnicastAddress; entry != nullptr; entry = entry->Next) {
    if (auto address = ToAddress(entry->Address)) {
      adapter.Unicast.push_back({std::move(*address), entry->OnLinkPrefixLength});
    }
  }
  adapter.Gateways = Addresses(record.FirstGatewayAddress);
  adapter.DnsServers = Addresses(record.FirstDnsServerAddress);
  // The record's length tells which fields the system filled in; the DHCP
  // server came with Vista's larger record.
  const std::size_t dhcpEnd = offsetof(IP_ADAPTER_ADDRESSES, Dhcpv4Server) + sizeof(record.Dhcpv4Server);
  // A shorter record leaves DhcpServer unset.
  if (record.Length >= dhcpEnd) adapter.DhcpServer = ToAddress(record.Dhcpv4Server);
  return adapter;
}

// A string value of the current version key; a missing one reads as empty.
std::string CurrentVersionString(std::string_view name) {
  return sys::ReadMachineString(kCurrentVersionKey, name).value_or(std::string());
}

// Reads a DWORD from an open key. A missing value, or one of another type, reads as 0, so a caller
// can't tell it apart from a stored zero.
std::uint32_t KeyNumber(HKEY key, const wchar_t* name) {
  DWORD value = 0;
  DWORD bytes = sizeof(value);
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS) return 0;
  return value;
}

// "040904b0": language and code page as eight lower-case hex digits.
std::string TranslationName(WORD language, WORD codePage) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The language fills the high 16 bits and the code page the low. For example, 0x0409 and 0x04b0
  // make 0x040904b0, which is written one hex digit at a time from the right.
  std::uint32_t value = static_cast<std::uint32_t>(language) << 16 | codePage;
  std::string name(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) name[i] = kHex[value & 0xF];
  return name;
}

base::Result<std::string> FileProductVersion(const std::wstring& path) {
  DWORD ignored = 0;
  // Returns 0 when the file has no version resource or can't be read. The handle output is unused.
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return base::Fail(sys::LastError("size of the version resource"));
  std::vector<std::uint8_t> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return base::Fail(sys::LastError("version resource"));
  void* value = nullptr;
  UINT length = 0;
  // Only the first language and code page pair is used. An answer shorter than two WORDs holds no
  // pair.
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 2 * sizeof(WORD)) {
    return base::Fail("the version resource names no translation");
  }
  const auto* translation = static_cast<const WORD*>(value);
  auto block = base::Utf8ToWide("\\StringFileInfo\\" + TranslationName(translation[0], translation[1]) +
                                "\\ProductVersion");
  if (!block) return base::Fail(block.error());
  // Looks up a path such as \StringFileInfo\040904b0\ProductVersion. An empty answer counts as
  // missing.
  if (!VerQueryValueW(data.data(), block->c_str(), &value, &length) || length == 0) {
    return base::Fail("the version resource has no ProductVersion");
  }
  const auto* text = static_cast<const wchar_t*>(value);
  // The length is in wide characters and may include the terminator, so the text is cut at the
  // first NUL within it.
  return base::WideToUtf8Lossy(std::wstring_view(text, wcsnlen(text, length)));
}

// Removes leading and trailing spaces only, not tabs or line ends. A text of nothing but spaces
// becomes empty.
std::string Trim(std::string text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

class MachineSource final : public SystemSource {
 public:
  base::Result<std::string> HostName() override {
    auto name = logger::platform::HostName();
    if (!name) return base::Fail("the host name is not known");
    return *name;
  }

  base::Result<std::string> AccountName() override { return sys::ProcessOwner(sys::CurrentProcessID()); }

  base::Result<WindowsOsData> ReadWindowsOsData() override {
    const std::wstring keyName = base::Utf8ToWide(kCurrentVersionKey).value_or(std::wstring());
    HKEY raw = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0,
                                         KEY_QUERY_VALUE | KEY_WOW64_64KEY, &raw);
    if (status != ERROR_SUCCESS) {
      return base::Fail(base::Format("opening HKLM\\%s: %s", kCurrentVersionKey,
                                     sys::SystemErrorText(static_cast<std::uint32_t>(status))));
    }
    // The handle is closed when the method returns. The four strings are read by path through
    // ReadMachineString, and only the two numbers use this handle.
    const sys::UniqueKey key(raw);
    WindowsOsData data;
    data.ProductName = CurrentVersionString("ProductName");
    data.ProductId = CurrentVersionString("ProductId");
    data.CSDVersion = CurrentVersionString("CSDVersion");
    data.CurrentBuildNumber = CurrentVersionString("CurrentBuildNumber");
    data.CurrentMajorVersionNumber = KeyNumber(key.get(), L"CurrentMajorVersionNumber");
    data.CurrentMinorVersionNumber = KeyNumber(key.get(), L"CurrentMinorVersionNumber");
    return data;
  }

  std::uint32_t VersionBuildNumber() override {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    // A failure reads as build 0. The answer GetVersionExW gives can depend on the program's
    // manifest.
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return 0;
    return info.dwBuildNumber;
  }

  base::Result<std::string> KernelProductVersion() override {
    // Without a buffer, the call returns the size needed including the terminating NUL. A second
    // answer that is not below it means the call failed or the folder changed.
    const UINT needed = GetSystemDirectoryW(nullptr, 0);
    if (needed == 0) return base::Fail(sys::LastError("system folder"));
    std::wstring folder(needed, L'\0');
    const UINT length = GetSystemDirectoryW(folder.data(), needed);
    if (length == 0 || length >= needed) return base::Fail(sys::LastError("system folder"));
    folder.resize(length);
    auto version = FileProductVersion(folder + L"\\kernel32.dll");
    // The error is prefixed with the file's name.
    if (!version) return base::Fail("kernel32.dll", version.error());
    return version;
  }

  base::Result<OperatingSystemRow> QueryOperatingSystem() override {
    static constexpr std::string_view kProperties[] = {"Version", "Caption", "BuildNumber", "CSDVersion"};
    auto rows = QueryWmi(kOperatingSystemQuery, kProperties);
    if (!rows) return base::Fail(rows.error());
    if (rows->empty()) return base::Fail("Win32_OperatingSystem has no rows");
    WmiRow& row = rows->front();
    // Only the first row counts. Its properties are rearranged into the struct's order: Caption,
    // Version, BuildNumber, CSDVersion.
    return OperatingSystemRow{row["Caption"], row["Version"], row["BuildNumber"], row["CSDVersion"]};
  }

  base::Result<ComputerSystemRow> QueryComputerSystem() override {
    static constexpr std::string_view kProperties[] = {"Manufacturer", "Model"};
    // The query selects every property, but only Manufacturer and Model are read from its first
    // row.
    auto rows = QueryWmi(kComputerSystemQuery, kProperties);
    if (!rows) return base::Fail(rows.error());
    if (rows->empty()) return base::Fail("Win32_ComputerSystem has no rows");
    WmiRow& row = rows->front();
    return ComputerSystemRow{row["Manufacturer"], row["Model"]};
  }

  std::string WindowsDirectory() override {
    // An unset WINDIR gives an empty text, not an error.
    auto folder = sys::FolderFromEnvironment("WINDIR");
    return folder ? base::PathToUtf8(*folder) : std::string();
  }

  // Milliseconds since the system started, truncated to whole seconds, so 90500 ms gives 90.
  base::Result<std::uint64_t> UptimeSeconds() override { return GetTickCount64() / 1000; }

  base::Result<std::string> ProcessorName() override {
    // Only the first processor's entry is read.
    auto name = sys::ReadMachineString(kFirstProcessorKey, "ProcessorNameString");
    if (!name) return base::Fail(name.error());
    // Some processors pad their brand text with blanks.
    return Trim(std::move(*name));
  }

  base::Result<MemoryTotals> Memory() override {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return base::Fail(sys::LastError("memory status"));
    // ullTotalVirtual is this process's user address space, not a machine total.
    return MemoryTotals{status.ullTotalPhys, status.ullTotalVirtual};
  }

  base::Result<std::vector<std::string>> Drives() override {
    // Without a buffer, the call returns the size including the list's final NUL. The second call
    // returns the length written without that NUL.
    const DWORD needed = GetLogicalDriveStringsW(0, nullptr);
    if (needed == 0) return base::Fail(sys::LastError("logical drives"));
    std::wstring list(needed, L'\0');
    const DWORD length = GetLogicalDriveStringsW(needed, list.data());
    if (length == 0 || length >= needed) return base::Fail(sys::LastError("logical drives"));
    std::vector<std::string> drives;
    // "C:\", "D:\" ... each ended by a NUL; the mount point is shown
    // without its backslash.
    for (std::size_t start = 0; start < length;) {
      std::wstring_view root(list.data() + start);
      start += root.size() + 1;
      // An empty string is the end of the list, marked by the double NUL.
      if (root.empty()) break;
      // For example, "C:\" becomes "C:".
      if (root.back() == L'\\') root.remove_suffix(1);
      drives.push_back(base::WideToUtf8Lossy(root));
    }
    return drives;
  }

  base::Result<DiskSpace> FreeSpace(const std::string& mountPoint) override {
    // "C:" alone would name the current folder of drive C.
    const std::string root = mountPoint.ends_with(':') ? mountPoint + "\\" : mountPoint;
    auto wide = base::Utf8ToWide(root);
    if (!wide) return base::Fail(wide.error());
    // An empty disc or card drive must answer with an error, not with the
    // system's "insert a disk" dialog, which would hold the menu.
    DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS, &oldMode);
    ULARGE_INTEGER free{};
    ULARGE_INTEGER total{};
    const BOOL answered = GetDiskFreeSpaceExW(wide->c_str(), &free, &total, nullptr);
    // The error is read before the mode is restored, so the restoring call can't overwrite it.
    const DWORD error = GetLastError();
    // The old mode is restored on both the success and failure paths before returning.
    SetThreadErrorMode(oldMode, nullptr);
    if (!answered) return base::Fail(base::Format("free space of %s: %s", mountPoint, sys::SystemErrorText(error)));
    // The total comes first, then the free bytes available to this process's account.
    return DiskSpace{total.QuadPart, free.QuadPart};
  }

  base::Result<std::vector<Adapter>> Adapters() override {
    bool none = false;
    const SizedRead read = ReadSized(kAdapterBufferBytes, [&none](void* data, std::uint32_t* bytes) {
      ULONG size = *bytes;
      // AF_INET limits the list to IPv4 addresses.
      const ULONG status =
          GetAdaptersAddresses(AF_INET, kAdapterFlags, nullptr, static_cast<IP_ADAPTER_ADDRESSES*>(data), &size);
      *bytes = size;
      // An empty adapter list is reported as success with a flag set. ReadSized then stops, and
      // the method returns an empty list instead of an error.
      none = status == ERROR_NO_DATA;
      return static_cast<std::uint32_t>(none ? NO_ERROR : status);
    });
    auto records = SizedRecords("adapter list", read);
    if (!records) return base::Fail(records.error());
    std::vector<Adapter> adapters;
    // With no data, the buffer holds no records to walk.
    if (none) return adapters;
    // The records are linked by Next inside the read's buffer, which lives until the method
    // returns. ToAdapter therefore copies every field out.
    for (const auto* record = static_cast<const IP_ADAPTER_ADDRESSES*>(*records); record != nullptr;
         record = record->Next) {
      adapters.push_back(ToAdapter(*record));
    }
    return adapters;
  }

  base::Result<std::vector<std::string>> GlobalDnsServers() override {
    // The fixed record holds the first server; every further server takes
    // more room after it, so the size is the system's to say.
    const SizedRead read = ReadSized(sizeof(FIXED_INFO), [](void* data, std::uint32_t* bytes) {
      ULONG size = *bytes;
      const DWORD status = GetNetworkParams(static_cast<FIXED_INFO*>(data), &size);
      *bytes = size;
      return static_cast<std::uint32_t>(status);
    });
    auto records = SizedRecords("network parameters", read);
    if (!records) return base::Fail(records.error());
    const auto* info = static_cast<const FIXED_INFO*>(*records);
    std::vector<std::string> servers;
    // The first server is stored inside the fixed record, and further ones are linked from it. An
    // empty text, as when no server is set, is skipped.
    for (const IP_ADDR_STRING* entry = &info->DnsServerList; entry != nullptr; entry = entry->Next) {
      const char* text = entry->IpAddress.String;
      // Bounded by the field's size, so a text that fills it without a NUL is not read past.
      const std::size_t length = strnlen(text, sizeof(entry->IpAddress.String));
      if (length > 0) servers.emplace_back(text, length);
    }
    return servers;
  }
};

}  // namespace

std::unique_ptr<SystemSource> MakeMachineSource() { return std::make_unique<MachineSource>(); }

std::vector<model::KeyValue> BuildSystemInfo(const logger::Log& log) {
  // A local source is enough here, because the report is built before it goes out of scope.
  MachineSource source;
  return BuildSystemInfo(source, log, GetTransactionID());
}

}  // namespace brivel::tray
