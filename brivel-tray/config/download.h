// Fetching a resource file named by a web address into the user's resource
// folder, where a later lookup finds it before the shipped file of the same
// name. WinHTTP does the work on Windows (download_win.cpp); the native
// build has a plain-HTTP client for its tests (download_posix.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/base/error.h"

namespace brivel::tray {

// Icons and bitmaps are far smaller; the cap keeps a wrong address (a video,
// an endless stream) from filling the user's disk.
inline constexpr std::uint64_t kDownloadMaxBytes = 16 * 1024 * 1024;
// Downloads run inside loading the configuration, at start-up and on a
// refresh, so a server that does not answer must not hold the tray for long.
inline constexpr std::chrono::milliseconds kDownloadConnectTimeout = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds kDownloadTransferTimeout = std::chrono::seconds(30);

struct DownloadOptions {
  std::uint64_t maxBytes = kDownloadMaxBytes;  // a larger body is an error
  // Name lookup and connection, together.
  std::chrono::milliseconds connectTimeout = kDownloadConnectTimeout;
  // Everything from the start of the call to the body's last byte.
  std::chrono::milliseconds transferTimeout = kDownloadTransferTimeout;
};

// One HTTP GET of `url` (http or https; https only in the Windows build),
// saved as `target`. A status other than 200 fails with "unexpected status
// code 404" (the number). The body goes to a temporary file beside `target`
// that replaces it only once the whole body has arrived, so a failed
// download neither leaves a file behind nor harms one already there.
[[nodiscard]] base::Result<void> DownloadFile(std::string_view url, const std::filesystem::path& target,
                                              const DownloadOptions& options = {});

// Whether a name taken from a web address may be joined to a folder as a
// file name: not empty, not "." or "..", no "..", "/", "\\" or ":" in it,
// so that it can neither leave the folder nor name a drive or a stream.
[[nodiscard]] inline bool IsSafeDownloadName(std::string_view name) {
  return !name.empty() && name != "." && name.find("..") == std::string_view::npos &&
         name.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace brivel::tray
