// The command-line layer of a program: its name and version from the build
// metadata, the built-in help (-h, --help and the "help" command) and version
// flag (-v, --version), the "Version" command that prints the version record,
// and a default action that hands the remaining arguments to the program.
//
// Flags come first; the first argument that is not a flag ends them, so that
// everything from there on (paths, pipe names, even texts that look like
// flags) reaches the program untouched. A flag the layer does not define is a
// usage error.
#pragma once

#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "common/app/output.h"
#include "common/base/error.h"

namespace brivel::app {

// The program's own work: takes the arguments that remain after the flags.
using Execute = std::function<base::Result<void>(const std::vector<std::string>& args)>;

// The process's arguments in UTF-8, argument 0 (the program path) first.
// The program's entry stores them once, before anything reads them.
void SetArguments(std::vector<std::string> args);
[[nodiscard]] std::vector<std::string> Arguments();

// Where the layer writes.
struct Io {
  Writer version;                      // the version record
  std::function<void()> closeVersion;  // called once the record is written
  std::ostream* text;                  // help and the version flag's line
  std::ostream* errors;                // usage errors
};

// Standard output and standard error of the process.
[[nodiscard]] Io StandardIo();

// Runs the layer on the given arguments (argument 0 first). Help and the
// version flag are not errors; a usage error is returned after it has been
// printed, as is the error of the command or of `execute`.
[[nodiscard]] base::Result<void> Run(std::span<const std::string> args, const Execute& execute, const Io& io);

// Run on the process's arguments and standard streams.
[[nodiscard]] base::Result<void> Create(const Execute& execute);

}  // namespace brivel::app
