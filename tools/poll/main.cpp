// brivel-poll: a tray's poll from the command line, and a load generator.
#include <iostream>
#include <string>
#include <vector>

#include "tools/poll/cli.h"

#ifdef _WIN32
#include "common/base/utf.h"

// The command line arrives as UTF-16, so that account names outside the
// ANSI code page survive.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(brivel::base::WideToUtf8Lossy(argv[i]));
  return brivel::poll::RunCommandLine(args, std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return brivel::poll::RunCommandLine(args, std::cout, std::cerr);
}
#endif
