/*
 * Table tests for the path helpers, ResolveProcessArgs and ServiceInit, plus a threaded test of
 * the transaction text. Each ServiceInit case uses a fresh instance rather than the process-wide
 * one. ResolveProcessArgs gets a fixed program directory, while ProgramDirectory is checked
 * against the real current directory.
 */
#include "brivel-plugin/serviceinit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "brivel-plugin/agentcore.h"
#include "brivel-plugin/transaction.h"

namespace brivel::plugin {
namespace {

#ifdef _WIN32
// JoinPath uses the platform's separator, so the expected default log path must be built with the
// same one.
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

TEST(ServiceInitTest, SetupOsArgsTakesNonEmptyArgumentsOverDefaults) {
  struct Case {
    std::vector<std::string> args;
    std::string config;
    std::string log;
    std::string executable;
  };
  // Index 1 is the configuration and index 2 the log. An empty argument 0 leaves the executable
  // path empty, and arguments past index 2 are never read.
  const std::vector<Case> cases = {
      {{}, "def.json", "def.log", ""},
      {{"/opt/brivel/prog"}, "def.json", "def.log", "/opt/brivel"},
      {{"prog", "cfg.json"}, "cfg.json", "def.log", "."},
      {{"/opt/prog", "", "x.log"}, "def.json", "x.log", "/opt"},
      {{"", "cfg.json", "x.log", "p1", "p2", "p3"}, "cfg.json", "x.log", ""},
  };
  for (const Case& c : cases) {
    ServiceInit init;
    init.SetupOsArgs("def.json", "def.log", c.args, 1, 2);
    EXPECT_EQ(init.GetConfigPath(), c.config) << c.args.size();
    EXPECT_EQ(init.GetLogFilePath(), c.log) << c.args.size();
    EXPECT_EQ(init.GetExecutablePath(), c.executable) << c.args.size();
  }

  // Indexes past the end leave the defaults.
  ServiceInit init;
  // The list has two arguments, so indexes 7 and 9 both fall outside it.
  init.SetupOsArgs("def.json", "def.log", std::vector<std::string>{"prog", "a"}, 7, 9);
  EXPECT_EQ(init.GetConfigPath(), "def.json");
  EXPECT_EQ(init.GetLogFilePath(), "def.log");
}

TEST(ProcessArgsTest, CommandLineOverDefaultsByPosition) {
  const std::string defaultLog = std::string("/srv/plugin") + kSep + std::string(kLogFileName);
  const std::string cfg(kDefaultConfigPath);
  const std::string a2p(kAgentToPluginPipe);
  const std::string p2a(kPluginToAgentPipe);
  const std::string lp(kLoggerPipe);
  struct Case {
    std::vector<std::string> args;
    ProcessArgs want;
  };
  // Five arguments are still one short of kFullArgCount, so pa and pb are dropped. Seven are
  // enough, and the seventh is ignored.
  const std::vector<Case> cases = {
      {{}, {cfg, defaultLog, a2p, p2a, lp}},
      {{"prog"}, {cfg, defaultLog, a2p, p2a, lp}},
      {{"prog", "c.json"}, {"c.json", defaultLog, a2p, p2a, lp}},
      {{"prog", ""}, {cfg, defaultLog, a2p, p2a, lp}},
      // An empty log path is kept: the logger then picks its own file name.
      {{"prog", "c.json", ""}, {"c.json", "", a2p, p2a, lp}},
      {{"prog", "", "l.log"}, {cfg, "l.log", a2p, p2a, lp}},
      // Pipe names only come with the full list.
      {{"prog", "c.json", "l.log", "pa", "pb"}, {"c.json", "l.log", a2p, p2a, lp}},
      {{"prog", "c.json", "l.log", "pa", "pb", "pc"}, {"c.json", "l.log", "pa", "pb", "pc"}},
      // With the full list every value is taken, empty or not.
      {{"prog", "", "", "", "", ""}, {"", "", "", "", ""}},
      {{"prog", "c.json", "l.log", "pa", "pb", "pc", "extra"}, {"c.json", "l.log", "pa", "pb", "pc"}},
  };
  for (const Case& c : cases) {
    // A fixed directory keeps the expected log path independent of where the test runs.
    EXPECT_EQ(ResolveProcessArgs(c.args, "/srv/plugin"), c.want) << c.args.size();
  }
}

TEST(ProcessArgsTest, ProgramDirectoryIsAbsolute) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  auto bare = ProgramDirectory("prog.exe");
  ASSERT_TRUE(bare);
  // Compared as paths rather than texts, so the form of the separators does not matter.
  EXPECT_EQ(std::filesystem::path(*bare), cwd);
  auto relative = ProgramDirectory("sub/prog.exe");
  ASSERT_TRUE(relative);
  EXPECT_EQ(std::filesystem::path(*relative), cwd / "sub");
  // An empty argument 0 resolves through "." to the current directory, the same as a bare program
  // name.
  auto empty = ProgramDirectory("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::filesystem::path(*empty), cwd);
}

TEST(TransactionIDTest, ReadersSeeWholeValuesWhileOneTaskWrites) {
  // This assumes nothing earlier in the process has set the text.
  EXPECT_EQ(PluginTransactionID(), kDefaultTransactionID);
  const std::string a(36, 'a');
  const std::string b(36, 'b');
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::string seen = PluginTransactionID();
        // Any value other than the three whole ones would be a text mixed from two writes.
        if (seen != a && seen != b && seen != kDefaultTransactionID) torn.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 20000; ++i) SetPluginTransactionID(i % 2 ? a : b);
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  // An empty text is stored as given. The default is then restored for later tests in the same
  // process.
  SetPluginTransactionID("");
  EXPECT_EQ(PluginTransactionID(), "");
  SetPluginTransactionID(std::string(kDefaultTransactionID));
}

}  // namespace
}  // namespace brivel::plugin
