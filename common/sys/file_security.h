// Who may read and change what the plugin service writes.
//
// The service runs as LocalSystem and writes into folders whose access list
// it did not choose: the agent core's folders commonly let every user read,
// and an agent core installed outside Program Files lets every user change
// them. Two kinds of protection are set explicitly, never inherited from
// above:
//
// - service-only files (the message queue, the service's log) hold every
//   user's answers and events: LocalSystem, the administrators and the
//   service's own account may use them, nobody else;
// - the tray's install folder holds a program that runs in every user's
//   session: LocalSystem, the administrators and the service's own account
//   have full control, Users may read and run, everything below inherits
//   that, and the folder is owned by the service's account.
//
// "The service's own account" is LocalSystem where the service is deployed;
// naming it keeps a service started by another account (a developer's, a
// test's) able to read back what it wrote.
//
// On POSIX systems (native tests) the same intent is expressed with modes:
// 0600 for service-only files, 0755 and no write for others in install
// folders.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "common/base/error.h"
#include "common/base/file.h"

namespace brivel::sys {

enum class FileProtection {
  kInherited,    // what the folder gives
  kServiceOnly,  // LocalSystem, the administrators and this account; nothing inherited
};

// Creates a new folder with the install folders' protection. Fails when
// anything is in the way, a link included.
[[nodiscard]] base::Result<void> CreateInstallFolder(const std::filesystem::path& path);

// Gives an existing folder the install folders' protection and ownership,
// and makes everything below it inherit that, so that nothing another
// account made or was granted there stays changeable by it. Links found
// below are removed as themselves. Fails when `path` is not a real folder.
[[nodiscard]] base::Result<void> ProtectInstallFolder(const std::filesystem::path& path);

// Opens a file for appending, creating it when missing, with `protection`
// applied also to a file that exists already. A link at `path` is removed as
// itself first, so that nothing is ever written through one. Empty on
// failure.
[[nodiscard]] base::UniqueFile OpenForAppend(const std::filesystem::path& path, FileProtection protection);

// Creates a new file for writing; fails when anything is at `path`, a link
// included.
[[nodiscard]] base::Result<base::UniqueFile> CreateNewFile(const std::filesystem::path& path,
                                                           FileProtection protection);

// What reading a file that the service wrote found.
struct ServiceFileRead {
  enum class Outcome {
    kRead,
    kMissing,     // nothing at the path
    kUnreadable,  // there, but could not be opened or read (held by another program, for one)
    kUntrusted,   // not a plain file, or owned by an account other than LocalSystem, the administrators or this one
  };
  Outcome outcome = Outcome::kMissing;
  std::string text;   // kRead
  base::Error error;  // the others
};

// Reads a whole file the service wrote, checking through the same open
// handle that it is a plain file (a link is not followed) owned by
// LocalSystem, the administrators or the service's own account.
[[nodiscard]] ServiceFileRead ReadServiceFile(const std::filesystem::path& path,
                                              std::size_t limitBytes = std::numeric_limits<std::size_t>::max());

#ifdef _WIN32
namespace detail {
// The two protections as security descriptor text: the install folders'
// access list (without an owner) and the service-only files'.
[[nodiscard]] std::wstring InstallFolderSddl();
[[nodiscard]] std::wstring ServiceOnlySddl();
}  // namespace detail
#endif

}  // namespace brivel::sys
