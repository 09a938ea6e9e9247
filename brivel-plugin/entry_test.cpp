#include "brivel-plugin/entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace brivel::plugin {
namespace {

namespace fs = std::filesystem;

// The entry registers its logger process-wide, so each case runs it in a
// child process of its own (a death test) and checks what the child reports
// on standard error: the files it was asked to show, and its exit status.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("entry-test-" + std::to_string(random()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  [[nodiscard]] std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A file that must hold a text once the entry has returned.
  struct Holds {
    std::string path;
    std::string text;
  };
  static constexpr int kCheckFailed = 99;

  // In the child: runs the entry, checks the files, and exits with the
  // entry's status (kCheckFailed, after saying why, when a file is wrong).
  [[noreturn]] void RunAndCheck(const std::vector<std::string>& args, const app::Execute& body,
                                const std::vector<Holds>& files) {
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    int status = Main(static_cast<int>(argv.size()), argv.data(), body);
    for (const Holds& file : files) {
      const std::string text = ReadFile(file.path);
      if (text.find(file.text) == std::string::npos) {
        std::cerr << "no \"" << file.text << "\" in " << file.path << ": [" << text << "]\n";
        status = kCheckFailed;
      }
    }
    std::cerr.flush();
    TearDown();
    std::exit(status);
  }

  fs::path dir_;
};

constexpr int kBodyRan = 42;

base::Result<void> MustNotRun(const std::vector<std::string>&) { std::exit(kBodyRan); }

TEST_F(EntryTest, BodyErrorIsLoggedAsAppInitFailedAndExitsZero) {
  const std::string log = Path("given.log");
  EXPECT_EXIT(RunAndCheck({Path("prog"), "cfg.json", log},
                           [](const std::vector<std::string>& args) -> base::Result<void> {
                             if (args.size() != 2 || args[0] != "cfg.json") std::exit(3);
                             return base::Fail("dial failed");
                           },
                           {{log, "ERROR  AppInitFailed error in initializing app with error dial failed\n"}}),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(EntryTest, BodyRunsWithTheLogBesideTheProgramByDefault) {
  EXPECT_EXIT(RunAndCheck({Path("prog")},
                           [](const std::vector<std::string>& args) -> base::Result<void> {
                             logger::Get().Info("tx", "body ran with %d arguments", args.size());
                             return {};
                           },
                           {{Path("brivel_agent_plugin.log"), "BRIVEL-PLUGIN"},
                            {Path("brivel_agent_plugin.log"), "INFO   body ran with 0 arguments\n"}}),
              ::testing::ExitedWithCode(0), "");
}

// An empty log path on a long enough command line is passed on as empty, and
// the logger falls back to its own file name beside the program.
TEST_F(EntryTest, EmptyLogArgumentLeavesTheFileNameToTheLogger) {
  EXPECT_EXIT(RunAndCheck({Path("prog"), "cfg.json", ""},
                           [](const std::vector<std::string>&) -> base::Result<void> {
                             logger::Get().Info("tx", "logged");
                             return {};
                           },
                           {{Path("prog.log"), "INFO   logged\n"}}),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(EntryTest, CommandsAndHelpExitZeroWithoutTheBody) {
  for (const std::string command : {"Version", "--help", "help", "--version"}) {
    EXPECT_EXIT(RunAndCheck({Path("prog"), command}, MustNotRun, {}), ::testing::ExitedWithCode(0), "") << command;
  }
}

TEST_F(EntryTest, UndefinedFlagPrintsUsageErrorLogsAndExitsZero) {
  const std::string log = Path("flag.log");
  EXPECT_EXIT(RunAndCheck({Path("prog"), "--bogus", log}, MustNotRun,
                          {{log, "ERROR  AppInitFailed error in initializing app with error "}}),
              ::testing::ExitedWithCode(0), "--bogus");
}

TEST_F(EntryTest, LoggerThatCannotBeCreatedEndsTheEntryQuietly) {
  const std::string first = Path("first.log");
  EXPECT_EXIT(
      {
        // Another logger already holds the name the entry registers under.
        const std::string arg0 = Path("prog");
        const char* argv[] = {arg0.c_str()};
        logger::SetProcessArgs(1, argv);
        logger::Config taken;
        taken.FileName = first;
        if (!logger::Create(taken)) std::exit(4);
        RunAndCheck({arg0}, MustNotRun, {{first, "ERROR  logcreation error "}});
      },
      ::testing::ExitedWithCode(0), "");
}

#ifndef _WIN32
// Only here can a test make the current directory unreadable: it removes it.
TEST_F(EntryTest, ProgramDirectoryThatCannotBeMadeAbsoluteExitsOne) {
  EXPECT_EXIT(
      {
        const fs::path gone = dir_ / "gone";
        fs::create_directories(gone);
        if (::chdir(gone.c_str()) != 0) std::exit(5);
        fs::remove(gone);
        RunAndCheck({"relative/prog"}, MustNotRun, {});
      },
      ::testing::ExitedWithCode(kExitNoProgramDirectory), "");
}
#endif

}  // namespace
}  // namespace brivel::plugin
