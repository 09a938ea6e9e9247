// Loading the tray's configuration file and fetching the icons it names by
// web address into the user's resource folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/base/error.h"
#include "common/logger/logger.h"
#include "model/tray_config.h"

namespace brivel::tray {

// One HTTP GET of `url` saved as `target`: DownloadFile, or a stand-in in tests.
using FetchFile = std::function<base::Result<void>(std::string_view url, const std::filesystem::path& target)>;

// A reference is fetched when its first four characters are exactly "http"
// (so "http" and "https" addresses; "HTTPS://..." is taken as a file name).
[[nodiscard]] bool IsFetchedReference(std::string_view reference);

// Fetches the icon references that are web addresses, in the order
// IconFile, MacIconFile, IconFileNotification, RebootNotificationIconFile,
// into `downloadFolder` under the name getIconFileName gives. A failed or
// refused fetch is logged as a warning and otherwise ignored: the shipped
// file of the same name, or the default icon, serves instead. The record
// keeps its references as written.
void postProcess(const std::filesystem::path& downloadFolder, const model::Configuration& config,
                 const FetchFile& fetch, const logger::Log& log);

// Reads the first JSON value of the file as a fresh record (keys in any
// case, unknown keys ignored, absent keys zero), then post-processes it.
[[nodiscard]] base::Result<model::Configuration> loadConfiguration(const std::filesystem::path& downloadFolder,
                                                                   const std::filesystem::path& configPath,
                                                                   const FetchFile& fetch, const logger::Log& log);

}  // namespace brivel::tray
