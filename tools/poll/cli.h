// The command line of brivel-poll, apart from main so that tests can run it.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace brivel::poll {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // no reply, a bad reply, or no poll of a load answered
inline constexpr int kExitUsage = 2;

// args[0] is the program name. Replies and reports go to `out`, errors and
// warnings to `err`. Returns the exit status.
[[nodiscard]] int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace brivel::poll
