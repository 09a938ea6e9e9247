#include <fstream>

#include "brivel-plugin/deploy/autorun.h"
#include "common/base/format.h"
#include "common/logger/process.h"

namespace brivel::plugin::detail {

// There are no shell shortcuts here; a text file with the same facts stands
// in for one, so that the rules around it can be tested.
base::Result<void> SaveShortcut(const std::filesystem::path& link, const std::filesystem::path& target,
                                const std::filesystem::path& workingDir) {
  std::ofstream out(link, std::ios::binary | std::ios::trunc);
  out << "target=" << logger::PathToUtf8(target) << "\nworkdir=" << logger::PathToUtf8(workingDir) << "\n";
  out.close();
  if (!out) return base::Fail(base::Format("save shortcut %s: write failed", logger::PathToUtf8(link)));
  return {};
}

}  // namespace brivel::plugin::detail
