// A process killed in the middle of its first scan leaves an index that opens,
// passes the integrity check, and counts the drive as scanned (its root is
// registered with the first stored batch), so the next start skips it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace

TEST(Crash, KilledDuringTheFirstScanLeavesASoundIndex) {
  kestrova::testing::TempTree t;
  std::string root = t.dir("drive");
  // Large enough that storing it takes many batches after the first.
  const int kDirs = 60, kFiles = 400;
  for (int d = 0; d < kDirs; ++d) {
    std::string dir = t.dir("drive/d" + std::to_string(d));
    for (int i = 0; i < kFiles; ++i) std::ofstream(dir + "/file" + std::to_string(i) + ".txt") << "x";
  }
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

  // The kill comes on a definite point: the first progress event that reports
  // stored files, while the scan still has most of the tree ahead of it.
  httplib::Client events("127.0.0.1", std::stoi(m[1].str()));
  events.set_read_timeout(30, 0);
  std::string stream;
  bool killed = false;
  std::regex stored(R"("filesFound":([1-9][0-9]*))");
  events.Get(("/bridge/events?token=" + m[2].str()).c_str(), [&](const char* data, size_t n) {
    stream.append(data, n);
    auto at = stream.find("event: scanProgress\ndata: ");
    for (; at != std::string::npos; at = stream.find("event: scanProgress\ndata: ", at + 1)) {
      auto end = stream.find('\n', at + 27);
      if (end == std::string::npos) break;
      if (std::regex_search(stream.substr(at, end - at), stored)) {
        killed = ::kill(first.pid(), SIGKILL) == 0;
        return false;
      }
    }
    return true;
  });
  ASSERT_TRUE(killed) << stream << "\n" << first.log();
  ASSERT_EQ(first.wait(10s), 128 + SIGKILL);
  ASSERT_EQ(first.log().find("Scan complete for"), std::string::npos) << "the scan ended before the kill";

  std::string db = home + "/.config/Kestrova/context.db";
  {
    auto cache = Cache::openFile(db);
    auto c = cache->GetDB().reader();
    auto check = c->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.ok()) << check.err.str();
    ASSERT_TRUE(check.value.step().value);
    EXPECT_EQ(check.value.getText(0), "ok");
    auto count = c->prepare("SELECT COUNT(*) FROM files");
    ASSERT_TRUE(count.ok()) << count.err.str();
    ASSERT_TRUE(count.value.step().value);
    EXPECT_GT(count.value.getInt(0), 0);
    EXPECT_LT(count.value.getInt(0), kDirs * (kFiles + 1) + 1);
    EXPECT_TRUE(cache->HasRoot(root));
  }

  // The next start treats the drive as scanned.
  kestrova::testing::ChildIo quiet;
  quiet.stdoutPath = "/dev/null";
  ProgramRun second({"--serve"}, env, t.path("second.log"), quiet);
  const std::string skipped = "[CACHE WORKER] Cache for " + root + " exists. Skipping scan.";
  EXPECT_TRUE(second.waitLog(skipped)) << second.log();
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait(30s), 0) << second.log();
}
