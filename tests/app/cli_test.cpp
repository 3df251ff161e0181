// The command-line forms, run as a real process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/context.h"
#include "index/cache.h"
#include "indexer/scanner.h"

extern char** environ;

namespace {

std::string exe() {
  const char* e = std::getenv("KESTROVA_EXE");
  return e ? e : "build/kestrova";
}

struct Proc {
  pid_t pid = -1;
  std::string errPath;
  std::string stderrText() const {
    std::ifstream f(errPath);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  int wait() const {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
};

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrova-cli-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // Starts the program with `args`, HOME in the temporary folder (unless
  // `withHome` is false) and the working directory there.
  Proc start(std::vector<std::string> args, bool withHome = true) {
    Proc p;
    p.errPath = dir + "/stderr-" + std::to_string(runs++) + ".txt";
    std::vector<std::string> envs = {"PATH=/usr/bin:/bin", "TZ=UTC", "KESTROVA_ROOTS=" + dir + "/roots"};
    if (withHome) envs.push_back("HOME=" + dir + "/home");
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = exe();
    std::vector<char*> argv{program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, p.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    int rc = posix_spawn(&p.pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << "cannot start " << program;
    return p;
  }

  bool waitForText(const Proc& p, const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (p.stderrText().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string dir;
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
    EXPECT_EQ(p.wait(), 1);
    auto err = p.stderrText();
    EXPECT_NE(err.find("Usage: " + exe() + " search <root> <query> [keyword]\n"), std::string::npos) << err;
    // Nothing was started: no index was created.
    EXPECT_FALSE(exists(dir + "/home/.config/Kestrova/context.db"));
  }
}

TEST_F(Cli, SearchRunsStartupFirstAndMapsTheOutcomeToTheExitStatus) {
  // A fifth argument after the keyword is ignored.
  auto p = start({"search", "/", "report", "kw", "extra"});
  int rc = p.wait();
  auto err = p.stderrText();
  auto startup = err.find("[INFO] Application startup complete.");
  ASSERT_NE(startup, std::string::npos) << err;
  EXPECT_TRUE(exists(dir + "/home/.config/Kestrova/context.db"));
  auto found = err.find("Found ");
  auto failed = err.find("Error searching files: ");
  ASSERT_TRUE(found != std::string::npos || failed != std::string::npos) << err;
  EXPECT_GT(found != std::string::npos ? found : failed, startup);
  EXPECT_EQ(rc, found != std::string::npos ? 0 : 1) << err;
  // Command-line mode registers nothing with the desktop.
  EXPECT_EQ(err.find("Alt+U"), std::string::npos);
  EXPECT_EQ(err.find("launch at login"), std::string::npos);
}

TEST_F(Cli, WithoutHomeTheIndexLivesUnderTheWorkingDirectory) {
  auto p = start({"search", "/", "x"}, /*withHome=*/false);
  p.wait();
  EXPECT_TRUE(exists(dir + "/Kestrova/context.db")) << p.stderrText();
}

TEST_F(Cli, BrowserModeRunsUntilASignalAndShutsDownCleanly) {
  // Window forms need a display (the window tests cover them under Xvfb);
  // browser mode runs the same App without one.
  auto p = start({"--serve"});
  ASSERT_TRUE(waitForText(p, "[INFO] Application startup complete.")) << p.stderrText();
  kill(p.pid, SIGTERM);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_NE(p.stderrText().find("[INFO] Application shutdown complete."), std::string::npos);
}

TEST_F(Cli, UnreadableDatabaseLogsAndKeepsRunning) {
  // The index path lies under a regular file: opening fails, start-up goes on.
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "/home/.config' && echo x > '" + dir +
                         "/home/.config/Kestrova'").c_str()),
            0);
  auto p = start({"--serve"});
  ASSERT_TRUE(waitForText(p, "[INFO] Application startup complete.")) << p.stderrText();
  auto err = p.stderrText();
  EXPECT_NE(err.find("[WARN] Failed to create app config dir: "), std::string::npos);
  EXPECT_NE(err.find("[CACHE DB ERROR] Failed executing schema query: "), std::string::npos);
  EXPECT_NE(err.find("[CACHE DB] SQLite cache database initialized successfully."), std::string::npos);
  kill(p.pid, SIGTERM);
  EXPECT_EQ(p.wait(), 0);
}

TEST_F(Cli, SearchAnswersFromAnIndexTheScannerFilled) {
  // Fill the user's index the way the first scan does, then search it from the command line.
  std::string root = dir + "/roots";
  ASSERT_EQ(std::system(("mkdir -p '" + root + "/docs/node_modules' && touch '" + root +
                         "/docs/Budget Report.pdf' '" + root + "/docs/report-notes.txt' '" + root +
                         "/docs/other.txt' '" + root + "/docs/node_modules/report.js' && mkdir -p '" + dir +
                         "/home/.config/Kestrova'").c_str()),
            0);
  {
    auto cache = kestrova::Cache::openFile(dir + "/home/.config/Kestrova/context.db");
    ASSERT_TRUE(kestrova::BuildCacheForRoot(kestrova::Context::background(), root, *cache, nullptr).ok());
    auto c = cache->GetDB().reader();
    auto st = c->prepare("SELECT COUNT(*) FROM files");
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
    EXPECT_EQ(p.wait(), 0);
    EXPECT_NE(p.stderrText().find(c.found), std::string::npos) << c.args[2] << "\n" << p.stderrText();
  }
}
