// A process killed in the middle of its first scan leaves an index that opens,
// passes the integrity check, and counts the drive as scanned (its root is
// registered with the first stored batch), so the next start skips it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "index/cache.h"
#include "support/temp_tree.h"

using namespace kestrova;
using namespace std::chrono_literals;

namespace {

// A file that does not exist yet gives an empty string, so the loops below can poll a log before
// the child has created it.
std::string slurp(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Starts the program with only the variables listed here, so nothing from the tester's own
// environment reaches it. Standard error goes to errPath, emptied first, and standard output is
// discarded. The caller must wait for the returned process.
pid_t spawnKestrova(const std::vector<std::string>& args, const std::string& home,
                    const std::string& roots, const std::string& errPath) {
  std::string exe = std::getenv("KESTROVA_EXE") ? std::getenv("KESTROVA_EXE") : "build/kestrova";
  std::vector<std::string> envs = {"PATH=/usr/bin:/bin", "HOME=" + home, "KESTROVA_ROOTS=" + roots,
                                   "KESTROVA_SERVICE_PORT=0"};
  // The pointer arrays refer to the strings in envs and all, so those vectors must not change
  // until the spawn call is done. Each array ends with a null pointer, as posix_spawn requires.
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

}  // namespace

TEST(Crash, KilledDuringTheFirstScanLeavesASoundIndex) {
  kestrova::testing::TempTree t;
  std::string root = t.dir("drive");
  // Enough entries that the scan is still storing batches when it is killed.
  for (int d = 0; d < 60; ++d) {
    std::string dir = t.dir("drive/d" + std::to_string(d));
    // 60 folders of 400 files make 24,000 files. Each temporary stream closes its file at the end
    // of the statement.
    for (int i = 0; i < 400; ++i) std::ofstream(dir + "/file" + std::to_string(i) + ".txt") << "x";
  }
  std::string home = t.dir("home");
  std::string log1 = t.path("first.log");
  pid_t pid = spawnKestrova({"--serve"}, home, root, log1);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (slurp(log1).find("[CACHE WORKER] Starting scan for root: " + root) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(150ms);  // a few batches in, the scan still running
  // SIGKILL cannot be caught, so no shutdown code gets to tidy the index.
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFSIGNALED(st));
  // If the scan had already finished, the kill would have interrupted nothing and the checks below
  // would prove nothing.
  ASSERT_EQ(slurp(log1).find("Scan complete for"), std::string::npos) << "the scan ended before the kill";

  std::string db = home + "/.config/Kestrova/context.db";
  {
    // The block closes this process's use of the index before the program is started on it again.
    auto cache = Cache::openFile(db);
    auto c = cache->GetDB().reader();
    auto check = c->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.ok()) << check.err.str();
    ASSERT_TRUE(check.value.step().value);
    EXPECT_EQ(check.value.getText(0), "ok");
    auto count = c->prepare("SELECT COUNT(*) FROM files");
    ASSERT_TRUE(count.value.step().value);
    EXPECT_GT(count.value.getInt(0), 0);
    // A full scan would store 24,061 entries: 60 folders with 401 each, counting the folder
    // itself, plus the root. A count above zero but below that shows that some batches were stored
    // and the scan was cut short.
    EXPECT_LT(count.value.getInt(0), 60 * 401 + 1);
    EXPECT_TRUE(cache->HasRoot(root));
  }

  // The next start treats the drive as scanned.
  std::string log2 = t.path("second.log");
  // The same home and drive are used, so this run finds the partial index left by the first.
  pid = spawnKestrova({"--serve"}, home, root, log2);
  const std::string skipped = "[CACHE WORKER] Cache for " + root + " exists. Skipping scan.";
  deadline = std::chrono::steady_clock::now() + 30s;
  while (slurp(log2).find(skipped) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  kill(pid, SIGTERM);
  waitpid(pid, &st, 0);
  EXPECT_NE(slurp(log2).find(skipped), std::string::npos) << slurp(log2);
  // A normal exit with status 0 shows that SIGTERM was handled; a process ended by the signal
  // itself would fail WIFEXITED.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << slurp(log2);
}
