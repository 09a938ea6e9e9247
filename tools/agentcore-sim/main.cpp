// agentcore-sim: a console program that stands in for the platform's agent
// core. See "agentcore-sim --help".
#include <windows.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/base/channel.h"
#include "common/base/utf.h"
#include "tools/agentcore-sim/cli.h"

namespace {

// Never destroyed: the system calls the handler on a thread of its own,
// possibly while the process exits.
std::shared_ptr<brivel::base::Channel<bool>>& StopChannel() {
  static auto* stop = new std::shared_ptr<brivel::base::Channel<bool>>(brivel::base::MakeChannel<bool>(1));
  return *stop;
}

// Ctrl+C ends a serve run cleanly: the record file is complete and the
// pipes are closed. A second Ctrl+C while that happens is not needed.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  StopChannel()->TrySend(true);
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(brivel::base::WideToUtf8Lossy(argv[i]));
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  return brivel::agentcoresim::RunCli(args, std::cout, std::cerr, StopChannel());
}
