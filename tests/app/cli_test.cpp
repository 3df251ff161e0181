// The command-line forms, run as a real process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "index/cache.h"
#include "indexer/scanner.h"
#include "support/program.h"
#include "support/temp_tree.h"

using kestrova::testing::EnvChanges;
using kestrova::testing::ProgramRun;
using kestrova::testing::programPath;
using kestrova::testing::TempTree;

namespace {

class Cli : public ::testing::Test {
 protected:
  // Starts the program with `args`, HOME in the temporary folder (unless
  // `withHome` is false), the drive list replaced by roots/ and the working
  // directory in the temporary folder.
  std::unique_ptr<ProgramRun> start(const std::vector<std::string>& args, bool withHome = true) {
    EnvChanges env{{"TZ", "UTC"}, {"KESTROVA_ROOTS", dir + "/roots"}};
    if (withHome) env["HOME"] = dir + "/home";
    kestrova::testing::ChildIo io;
    io.cwd = dir;
    return std::make_unique<ProgramRun>(args, env, dir + "/stderr-" + std::to_string(runs++) + ".txt", io);
  }

  TempTree tree;
  std::string dir = tree.root();
  std::string db = dir + "/home/.config/Kestrova/context.db";
  int runs = 0;
};

bool exists(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0;
}

}  // namespace

TEST_F(Cli, SearchWithTooFewArgumentsPrintsUsageAndExits1) {
  for (auto args : {std::vector<std::string>{"search"}, std::vector<std::string>{"search", "/"}}) {
    auto p = start(args);
    EXPECT_EQ(p->wait(), 1);
    auto err = p->log();
    EXPECT_NE(err.find("Usage: " + programPath() + " search <root> <query> [keyword]\n"), std::string::npos) << err;
    // Nothing was started: no index was created.
    EXPECT_FALSE(exists(db));
  }
}

// Each form states its outcome: the line it logs after start-up and its exit
// status. The index is filled the way the first scan fills it.
TEST_F(Cli, SearchRunsStartupFirstAndMapsTheOutcomeToTheExitStatus) {
  std::string root = tree.dir("roots");
  tree.file("roots/report-a.txt", "has the kw inside");
  tree.file("roots/report-b.txt", "nothing here");
  {
    tree.dir("home/.config/Kestrova");
    auto cache = kestrova::Cache::openFile(db);
    ASSERT_TRUE(kestrova::BuildCacheForRoot(kestrova::Context::background(), root, *cache, nullptr).ok());
    cache->Close();
  }
  struct Case {
    std::vector<std::string> args;
    std::string outcome;
    int status;
  };
  const Case cases[] = {
      {{"search", root, "report"}, "Found 2 files.", 0},
      // The keyword keeps the file that holds it; a fifth argument is ignored.
      {{"search", root, "report", "kw"}, "Found 1 files.", 0},
      {{"search", root, "report", "kw", "extra"}, "Found 1 files.", 0},
      {{"search", root, "report", "absentword", "kw"}, "Found 0 files.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 3 ? c.args[3] + " " + std::to_string(c.args.size()) : c.args[2]);
    auto p = start(c.args);
    EXPECT_EQ(p->wait(), c.status);
    auto err = p->log();
    auto startup = err.find("[INFO] Application startup complete.");
    ASSERT_NE(startup, std::string::npos) << err;
    auto outcome = err.find(c.outcome);
    ASSERT_NE(outcome, std::string::npos) << err;
    EXPECT_GT(outcome, startup);
    EXPECT_EQ(err.find("Error searching files: "), std::string::npos) << err;
    // Command-line mode registers nothing with the desktop.
    EXPECT_EQ(err.find("Alt+U"), std::string::npos);
    EXPECT_EQ(err.find("launch at login"), std::string::npos);
  }
}

TEST_F(Cli, AFailedSearchLogsTheErrorAndExits1) {
  // The index path lies under a regular file: the index cannot open, so the
  // search fails.
  tree.file("home/.config/Kestrova", "x");
  auto p = start({"search", "/", "report"});
  EXPECT_EQ(p->wait(), 1);
  auto err = p->log();
  auto startup = err.find("[INFO] Application startup complete.");
  ASSERT_NE(startup, std::string::npos) << err;
  auto failed = err.find("Error searching files: ");
  ASSERT_NE(failed, std::string::npos) << err;
  EXPECT_GT(failed, startup);
  EXPECT_EQ(err.find("Found "), std::string::npos) << err;
}

TEST_F(Cli, WithoutHomeTheIndexLivesUnderTheWorkingDirectory) {
  auto p = start({"search", "/", "x"}, /*withHome=*/false);
  p->wait();
  EXPECT_TRUE(exists(dir + "/Kestrova/context.db")) << p->log();
}

TEST_F(Cli, BrowserModeRunsUntilASignalAndShutsDownCleanly) {
  // Window forms need a display (the window tests cover them under Xvfb);
  // browser mode runs the same App without one.
  auto p = start({"--serve"});
  ASSERT_TRUE(p->waitLog("[INFO] Application startup complete.")) << p->log();
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(), 0);
  EXPECT_NE(p->log().find("[INFO] Application shutdown complete."), std::string::npos);
}

TEST_F(Cli, UnreadableDatabaseLogsAndKeepsRunning) {
  // The index path lies under a regular file: opening fails, start-up goes on.
  tree.file("home/.config/Kestrova", "x");
  auto p = start({"--serve"});
  ASSERT_TRUE(p->waitLog("[INFO] Application startup complete.")) << p->log();
  auto err = p->log();
  EXPECT_NE(err.find("[WARN] Failed to create app config dir: "), std::string::npos);
  EXPECT_NE(err.find("[CACHE DB ERROR] Failed executing schema query: "), std::string::npos);
  EXPECT_NE(err.find("[CACHE DB] SQLite cache database initialized successfully."), std::string::npos);
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(), 0);
}

TEST_F(Cli, SearchAnswersFromAnIndexTheScannerFilled) {
  // Fill the user's index the way the first scan does, then search it from the command line.
  std::string root = dir + "/roots";
  for (const char* f : {"docs/Budget Report.pdf", "docs/report-notes.txt", "docs/other.txt",
                        "docs/node_modules/report.js"})
    tree.file(std::string("roots/") + f, "");
  tree.dir("home/.config/Kestrova");
  {
    auto cache = kestrova::Cache::openFile(db);
    ASSERT_TRUE(kestrova::BuildCacheForRoot(kestrova::Context::background(), root, *cache, nullptr).ok());
    auto c = cache->GetDB().reader();
    auto st = c->prepare("SELECT COUNT(*) FROM files");
    ASSERT_TRUE(st.ok()) << st.err.str();
    ASSERT_TRUE(st.value.step().value);
    EXPECT_EQ(st.value.getInt(0), 5);  // the root, docs and three files; node_modules is skipped
  }
  struct Case {
    std::vector<std::string> args;
    std::string found;
  } cases[] = {
      {{"search", root, "report"}, "Found 2 files."},
      {{"search", root, "pdf files"}, "Found 1 files."},
      {{"search", root + "/docs/other", "txt"}, "Found 1 files."},
      {{"search", "all", "zzzz"}, "Found 0 files."},
  };
  for (const auto& c : cases) {
    auto p = start(c.args);
    EXPECT_EQ(p->wait(), 0);
    EXPECT_NE(p->log().find(c.found), std::string::npos) << c.args[2] << "\n" << p->log();
  }
}

// On a new machine the first search scans the searched drive to the end
// before it answers, and every later search answers from the complete index.
TEST_F(Cli, OnANewMachineTheSearchFinishesTheFirstScanBeforeItAnswers) {
  for (int d = 0; d < 20; ++d) {
    const std::string folder = "roots/d" + std::to_string(d) + "/";
    tree.file(folder + "report-" + std::to_string(d) + ".txt", "r");
    for (int f = 0; f < 100; ++f) tree.file(folder + "f" + std::to_string(f) + ".txt", "x");
  }
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto p = start({"search", dir + "/roots", "report"});
    EXPECT_EQ(p->wait(), 0);
    const std::string err = p->log();
    EXPECT_NE(err.find("Found 20 files."), std::string::npos) << err;
    // Standard error is a file here, not a terminal: no progress line.
    EXPECT_EQ(err.find("\rIndexing "), std::string::npos);
  }
}
