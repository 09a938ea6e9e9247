/*
 * Hands the three fields of a process entry, each under its member's name, to a describer.
 */
#include "common/sys/process.h"

namespace brivel::sys {

void Describe(base::Describer& d, const ProcessEntry& entry) {
  d.Field("ProcessID", entry.ProcessID);
  d.Field("ParentProcessID", entry.ParentProcessID);
  d.Field("Exe", entry.Exe);
}

}  // namespace brivel::sys
