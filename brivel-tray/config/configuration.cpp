/*
 * Reads the configuration JSON into a record, then fetches each of its four icon references that
 * starts with "http" into the download folder, through the FetchFile the caller passes. A failure
 * to read or parse fails the load. A fetch problem is only logged, so once the text parses the
 * record is returned.
 */
#include "brivel-tray/config/configuration.h"

#include "brivel-tray/config/download.h"
#include "brivel-tray/config/resources.h"
#include "brivel-tray/network/transaction.h"
#include "common/base/file.h"
#include "common/base/json.h"

namespace brivel::tray {

bool IsFetchedReference(std::string_view reference) {
  // The size check rejects "htt" and anything shorter. "http" itself, four characters, passes, and
  // the match is case-sensitive.
  return reference.size() > 3 && reference.starts_with("http");
}

void postProcess(const std::filesystem::path& downloadFolder, const model::Configuration& config,
                 const FetchFile& fetch, const logger::Log& log) {
  for (const std::string* reference : {&config.IconFile, &config.MacIconFile, &config.IconFileNotification,
                                       &config.RebootNotificationIconFile}) {
    if (!IsFetchedReference(*reference)) continue;
    const std::string name = getIconFileName(*reference);
    // The name comes from a web address: it must not lead out of the folder.
    if (!IsSafeDownloadName(name)) {
      log.Warn(GetTransactionID(), "not fetching %s: %s is not a plain file name", *reference, name);
      continue;
    }
    // JoinName places the name under downloadFolder. A failed fetch is logged with its reference,
    // and the loop goes on to the next icon.
    if (auto fetched = fetch(*reference, JoinName(downloadFolder, name)); !fetched) {
      log.Warn(GetTransactionID(), "fetching %s failed: %v", *reference, fetched.error());
    }
  }
}

base::Result<model::Configuration> loadConfiguration(const std::filesystem::path& downloadFolder,
                                                     const std::filesystem::path& configPath,
                                                     const FetchFile& fetch, const logger::Log& log) {
  auto text = base::ReadWholeFile(configPath);
  if (!text) return base::Fail(text.error());
  auto config = base::json::Read<model::Configuration>(*text);
  if (!config) return base::Fail(config.error());
  postProcess(downloadFolder, *config, fetch, log);
  return config;
}

}  // namespace brivel::tray
