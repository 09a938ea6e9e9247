// What the tray's commands ask of the operating system: starting programs
// and opening web addresses. The core reaches them through these function
// values, so that its tests can see what would have been started.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace brivel::tray {

struct SystemActions {
  // Starts the program named by the whole text (a path, or a name looked up
  // on PATH) without arguments and waits until it ends. A text that holds a
  // command line is not split: it names no program and fails.
  std::function<base::Result<void>(const std::string& program)> runCommand;
  // Hands an address to the default handler of its scheme (see
  // IsOpenableAddress), never to a command interpreter.
  std::function<base::Result<void>(const std::string& url)> openUrl;
  // The path of the running tray program.
  std::function<base::Result<std::filesystem::path>()> executablePath;
  // Starts a program with one argument and does not wait for it.
  std::function<base::Result<void>(const std::filesystem::path& program, const std::string& argument)> startProgram;
};

// The system's own: Windows calls; elsewhere every action fails, since the
// tray runs only on Windows.
[[nodiscard]] SystemActions DefaultSystemActions();

// True for an address that "OpenUrl" hands to the default handler of its
// scheme: web pages, and also mailto:, tel: and the schemes of help-desk
// and chat programs that administrators configure. A scheme is a letter,
// then letters, digits, "+", "-" or ".", then ":" and something after it.
// Refused are what "Run" is for: file: addresses, paths, drive paths (a
// one-letter "scheme" such as C: is a drive) and UNC paths.
[[nodiscard]] bool IsOpenableAddress(std::string_view url);

// One argument of a Windows command line, quoted so that the program's
// start-up code reads back exactly `argument`.
[[nodiscard]] std::string QuoteArgument(std::string_view argument);

}  // namespace brivel::tray
