#include "common/app/app.h"

#include <exception>
#include <iostream>
#include <mutex>
#include <utility>

#include <CLI/CLI.hpp>

#include "common/app/version.h"
#include "common/base/format.h"

namespace brivel::app {
namespace {

constexpr const char* kVersionCommand = "Version";
constexpr const char* kVersionUsage = "Binary Version Information";
constexpr const char* kHelpCommand = "help";
constexpr const char* kHelpAlias = "h";
// A command with an empty help group is hidden from the help text, so an
// empty product name must not be the group's name.
constexpr const char* kFallbackGroup = "Commands";

struct ArgumentStore {
  std::mutex mu;  // guards args
  std::vector<std::string> args;
};

// Never destroyed: other threads may still read it while the process exits.
ArgumentStore& Store() {
  static auto* store = new ArgumentStore;
  return *store;
}

// Help for the command the "help" command names, or for the whole program.
std::string HelpFor(const CLI::App& cli, const std::vector<std::string>& topics) {
  if (!topics.empty()) {
    for (const CLI::App* command : cli.get_subcommands({})) {
      if (command->check_name(topics.front())) return command->help();
    }
  }
  // Not cli.help(): after parsing, that shows the help of the command that ran.
  return cli.get_formatter()->make_help(&cli, cli.get_name(), CLI::AppFormatMode::Normal);
}

}  // namespace

void SetArguments(std::vector<std::string> args) {
  ArgumentStore& store = Store();
  std::lock_guard lock(store.mu);
  store.args = std::move(args);
}

std::vector<std::string> Arguments() {
  ArgumentStore& store = Store();
  std::lock_guard lock(store.mu);
  return store.args;
}

Io StandardIo() { return Io{StandardOutput(), &CloseStandardOutput, &std::cout, &std::cerr}; }

base::Result<void> Run(std::span<const std::string> args, const Execute& execute, const Io& io) {
  // The metadata names the program. A broken metadata text still leaves a
  // record with the build's times and revision, and the program runs with it.
  const Metadata metadata = GetMetadata().metadata;
  const StringFileInfo& info = metadata.StringFileInfo;

  std::vector<std::string> rest;
  try {
    CLI::App cli(info.Description, info.Filename);
    // A path such as "/data/cfg.json" is an argument, never a Windows-style
    // option. Inherited by commands, so it is set before adding them.
    cli.allow_windows_style_options(false);
    // The first argument that is not a flag ends the flags.
    cli.positionals_at_end(true);
    cli.set_version_flag("-v,--version", base::Format("%s version %s", info.Filename, info.ProductVersion));
    std::string footer;
    if (!info.Copyright.empty()) footer += info.Copyright + "\n";
    footer += "Compiled on " + metadata.CompiledOn.Rfc3339();
    cli.footer(footer);
    cli.add_option("args", rest, "Arguments for the program");
    // One command per run: a command name after the first command (as in
    // "help Version") is that command's argument.
    cli.require_subcommand(0, 1);

    CLI::App* version = cli.add_subcommand(kVersionCommand, kVersionUsage);
    // Its own name is also its alias, as the command has always been declared
    // (help lists it twice).
    version->alias(kVersionCommand);
    version->group(info.ProductName.empty() ? kFallbackGroup : info.ProductName);
    version->allow_extras();
    CLI::App* help = cli.add_subcommand(kHelpCommand, "Shows a list of commands or help for one command");
    help->alias(kHelpAlias);
    help->group(kFallbackGroup);
    help->allow_extras();

    try {
      // CLI11 takes the arguments after argument 0, last one first.
      std::vector<std::string> reversed;
      if (!args.empty()) reversed.assign(args.rbegin(), args.rend() - 1);
      cli.parse(std::move(reversed));
    } catch (const CLI::ParseError& e) {
      // Help and the version flag arrive as "errors" with exit code 0.
      if (cli.exit(e, *io.text, *io.errors) == 0) return {};
      return base::Fail(e.what());
    }

    if (version->parsed()) {
      base::Result<void> written = WriteVersion(io.version);
      io.closeVersion();
      return written;
    }
    if (help->parsed()) {
      *io.text << HelpFor(cli, help->remaining());
      io.text->flush();
      return {};
    }
  } catch (const std::exception& e) {
    // CLI11 reports mistakes in building the application by throwing; they
    // are ours, but the caller still gets an error rather than a crash.
    return base::Fail(base::Format("command line: %s", e.what()));
  }

  try {
    return execute(rest);
  } catch (const std::exception& e) {
    return base::Fail(base::Format("unexpected exception: %s", e.what()));
  }
}

base::Result<void> Create(const Execute& execute) { return Run(Arguments(), execute, StandardIo()); }

}  // namespace brivel::app
