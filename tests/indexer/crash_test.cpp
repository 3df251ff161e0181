// A process killed or stopped in the middle of its first scan leaves an index
// that opens and passes the integrity check, with the drive's scan marked
// unfinished: the next start resumes it and the index then holds exactly
// the entries a scan keeps.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <fstream>
#include <regex>
#include <string>

#include "index/cache.h"
#include "support/program.h"
#include "support/temp_tree.h"

using namespace kestrova;
using namespace std::chrono_literals;
using kestrova::testing::ProgramRun;

namespace {

// The first line the child writes to `fd`, waiting at most `timeout`.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char ch = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (::read(fd, &ch, 1) != 1) break;
    if (ch == '\n') return line;
    line += ch;
  }
  return line;
}

// Every entry below `root` that a scan keeps (hidden names left out), as `find` lists it.
std::set<std::string> onDisk(const std::string& root) {
  std::set<std::string> out{root};
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string()[0] == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    out.insert(it->path().string());
  }
  return out;
}

std::set<std::string> inIndex(Cache& cache) {
  std::set<std::string> out;
  auto c = cache.GetDB().reader();
  auto st = c->prepare("SELECT path FROM files");
  if (!st.ok()) return out;
  for (;;) {
    auto row = st.value.step();
    if (!row.ok() || !row.value) break;
    out.insert(st.value.getText(0));
  }
  return out;
}

}  // namespace

class Crash : public ::testing::TestWithParam<int> {};

TEST_P(Crash, AnInterruptedFirstScanIsResumedAtTheNextStart) {
  const int sig = GetParam();
  kestrova::testing::TempTree t;
  std::string root = t.dir("drive");
  // Large enough that storing it takes several transactions after the first
  // one that reports stored files, so the signal lands in the middle.
  const int kDirs = 60, kFiles = 1000;
  for (int d = 0; d < kDirs; ++d) {
    std::string dir = t.dir("drive/d" + std::to_string(d));
    for (int i = 0; i < kFiles; ++i) std::ofstream(dir + "/file" + std::to_string(i) + ".txt") << "x";
  }
  t.file("drive/.hidden/h.txt");
  std::string home = t.dir("home");
  kestrova::testing::EnvChanges env{{"HOME", home}, {"KESTROVA_ROOTS", root}};

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  kestrova::testing::ChildIo io;
  io.stdoutFd = out[1];
  ProgramRun first({"--serve"}, env, t.path("first.log"), io);
  ::close(out[1]);
  std::string address = readLine(out[0], 30s);
  ::close(out[0]);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(address, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))")))
      << address << "\n" << first.log();

  // The signal comes on a definite point: the first progress event that
  // reports stored files, while the scan still has most of the tree ahead of it.
  httplib::Client events("127.0.0.1", std::stoi(m[1].str()));
  events.set_read_timeout(30, 0);
  std::string stream;
  bool sent = false;
  std::regex stored(R"("filesFound":([1-9][0-9]*))");
  events.Get(("/bridge/events?token=" + m[2].str()).c_str(), [&](const char* data, size_t n) {
    stream.append(data, n);
    auto at = stream.find("event: scanProgress\ndata: ");
    for (; at != std::string::npos; at = stream.find("event: scanProgress\ndata: ", at + 1)) {
      auto end = stream.find('\n', at + 27);
      if (end == std::string::npos) break;
      if (std::regex_search(stream.substr(at, end - at), stored)) {
        sent = ::kill(first.pid(), sig) == 0;
        return false;
      }
    }
    return true;
  });
  ASSERT_TRUE(sent) << stream << "\n" << first.log();
  auto status = first.wait(30s);
  ASSERT_TRUE(status.has_value()) << first.log();
  if (sig == SIGKILL) EXPECT_EQ(*status, 128 + SIGKILL);
  if (first.log().find("Scan complete for") != std::string::npos)
    GTEST_SKIP() << "the scan ended before the signal took effect";

  std::string db = home + "/.config/Kestrova/context.db";
  {
    auto cache = Cache::openFile(db);
    auto c = cache->GetDB().reader();
    auto check = c->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.ok()) << check.err.str();
    ASSERT_TRUE(check.value.step().value);
    EXPECT_EQ(check.value.getText(0), "ok");
    auto rows = inIndex(*cache);
    EXPECT_GT(rows.size(), 0u);
    EXPECT_LT(rows.size(), static_cast<size_t>(kDirs * (kFiles + 1) + 1));
    RootState state = cache->GetRootState(root);
    EXPECT_TRUE(state.registered);
    EXPECT_FALSE(state.complete());
  }
  // A change while the program is down is found by the resumed scan too.
  std::filesystem::remove_all(root + "/d0");
  t.file("drive/d1/added-while-down.txt");

  // The next start resumes the scan and the status is not "up to date" before it ends.
  kestrova::testing::ChildIo quiet;
  quiet.stdoutPath = "/dev/null";
  ProgramRun second({"--serve"}, env, t.path("second.log"), quiet);
  EXPECT_TRUE(second.waitLog("[CACHE WORKER] The last scan of " + root + " did not finish; resuming it."))
      << second.log();
  ASSERT_TRUE(second.waitLog("[CACHE WORKER] Scan complete for " + root + ".", 120s)) << second.log();
  ASSERT_TRUE(second.waitLog("[CACHE WORKER] Finished initial cache verification.")) << second.log();
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait(30s), 0) << second.log();

  auto cache = Cache::openFile(db);
  EXPECT_TRUE(cache->GetRootState(root).complete());
  EXPECT_EQ(inIndex(*cache), onDisk(root));
}

INSTANTIATE_TEST_SUITE_P(Signals, Crash, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGKILL ? "Kill" : "Term");
                         });
