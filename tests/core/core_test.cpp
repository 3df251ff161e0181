/*
 * Exercises the log, time formatting, context and file helpers through their public calls. The log
 * tests read lines back through a LogCapture, which has to exist before the lines are written. The
 * POSIX time test changes the zone of the whole process and ends by putting UTC back. The context
 * tests follow a cancellation into children, hooks, waits and tickers, and the TempDir tests each
 * get a fresh folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <regex>
#include <thread>

#include "core/context.h"
#include "platform/files.h"
#include "core/log.h"
#include "core/timefmt.h"

using namespace kestrova;
using namespace kestrova::platform;
using namespace std::chrono_literals;

TEST(Log, PrefixAndNewlineRules) {
  setenv("TZ", "UTC", 1);
  tzset();
  // One day plus 3661 seconds, which is 1 h 1 min 1 s, lands on 2 January at 01:01:01.
  EXPECT_EQ(logPrefix(86400 + 3661), "1970/01/02 01:01:01 ");
  LogCapture cap;
  logLine("[INFO] one");
  logLine("[INFO] two\n");
  logf("[WARN] {} and {}", "x", 3);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[INFO] one");
  EXPECT_EQ(lines[1], "[INFO] two");
  EXPECT_EQ(lines[2], "[WARN] x and 3");
}

TEST(Log, LinesFromManyThreadsStayWhole) {
  LogCapture cap;
  std::vector<std::thread> ts;
  // The index is captured by value because the loop goes on changing it while earlier threads run.
  // 4 threads with 200 lines each give the 800 checked below.
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 200; ++i) logf("[INFO] thread {} line {}", t, i);
    });
  for (auto& t : ts) t.join();
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, std::regex(R"(\[INFO\] thread \d line \d+)")));
}

#ifndef _WIN32
// Linux takes the zone from TZ, so the test sets its own zones.
TEST(Time, Rfc3339Forms) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(rfc3339Local(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339LocalNano(1, 500000000), "1970-01-01T00:00:01.5Z");
  EXPECT_EQ(localYmdHm(90061), "1970-01-02 01:01");
  // POSIX counts the TZ offset westward, so CET-1 is one hour ahead of UTC.
  setenv("TZ", "CET-1", 1);
  tzset();
  EXPECT_EQ(rfc3339Local(0), "1970-01-01T01:00:00+01:00");
  setenv("TZ", "<-0330>3:30", 1);
  tzset();
  EXPECT_EQ(rfc3339Local(0), "1969-12-31T20:30:00-03:30");
  // The offset is worked out from the calendar fields: across a leap day and
  // a month and year end, and before 1970.
  setenv("TZ", "<+0545>-5:45", 1);
  tzset();
  // 23:00 plus 5:45 is 04:45 the next day. The day of the month falls from 29 to 1, so subtracting
  // day numbers alone would give a wrong offset.
  EXPECT_EQ(rfc3339Local(1709247600), "2024-03-01T04:45:00+05:45");  // 2024-02-29T23:00Z
  EXPECT_EQ(rfc3339Local(1704064500), "2024-01-01T05:00:00+05:45");  // 2023-12-31T23:15Z
  EXPECT_EQ(rfc3339Local(-86400), "1969-12-31T05:45:00+05:45");
  EXPECT_TRUE(std::regex_match(ts(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")));
  // TZ belongs to the process, so a zone left set here would reach the tests that run after this
  // one.
  setenv("TZ", "UTC", 1);
  tzset();
}
#else
// Windows takes the zone from the system (TZ means nothing to it): every
// form is a well-formed local time, before 1970 too (the C runtime's
// localtime refuses those).
TEST(Time, Rfc3339Forms) {
  const std::regex form(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(Z|[+-]\d\d:\d\d))");
  // -2208988800 is 1900-01-01T00:00Z, which is still 1899 in zones west of UTC; hence the lower
  // bound on the year.
  for (std::int64_t t : {std::int64_t{0}, std::int64_t{-86400}, std::int64_t{-2208988800}, std::int64_t{1709247600}}) {
    std::string s = rfc3339Local(t);
    SCOPED_TRACE(s);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(s, m, form));
    int year = std::stoi(m[1]);
    EXPECT_GE(year, 1899);
    EXPECT_LE(year, 2024);
    EXPECT_GE(std::stoi(m[2]), 1);
    EXPECT_GE(std::stoi(m[3]), 1);
  }
  // 1969-12-31T00:00Z is the 30th or 31st in every zone.
  EXPECT_EQ(rfc3339Local(-86400).substr(0, 9), "1969-12-3");
  EXPECT_TRUE(std::regex_match(rfc3339LocalNano(1, 500000000),
                               std::regex(R"(19(69|70)-\d\d-\d\dT\d\d:\d\d:01\.5(Z|[+-]\d\d:\d\d))")));
  EXPECT_TRUE(std::regex_match(ts(), form));
}
#endif

TEST(Context, CancelReachesChildrenNotParents) {
  auto root = Context::background();
  auto a = Context::withCancel(root);
  auto b = Context::withCancel(a);
  auto sibling = Context::withCancel(root);
  a->cancel();
  EXPECT_TRUE(a->done());
  EXPECT_TRUE(b->done());
  EXPECT_EQ(b->err().str(), "context canceled");
  EXPECT_FALSE(root->done());
  EXPECT_FALSE(sibling->done());
  EXPECT_TRUE(sibling->err().ok());
  // A child of a cancelled context starts cancelled.
  EXPECT_TRUE(Context::withCancel(a)->done());
}

TEST(Context, WaitEndsAtOnceOnCancelAndHooksRun) {
  auto ctx = Context::background();
  std::atomic<int> hooks = 0;
  ctx->addHook([&] { hooks++; });
  // Adding 100 makes a removed hook that still ran stand out: the count would be 101, not 1.
  auto removed = ctx->addHook([&] { hooks += 100; });
  ctx->removeHook(removed);
  auto start = std::chrono::steady_clock::now();
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    ctx->cancel();
  });
  EXPECT_TRUE(ctx->waitFor(10s));
  // The waiter may wake before cancel has finished with the hooks. After the join cancel has
  // returned, so the count can be read.
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(hooks.load(), 1);
  EXPECT_FALSE(Context::background()->waitFor(1ms));
  ctx->addHook([&] { hooks++; });  // already cancelled: runs at once
  EXPECT_EQ(hooks.load(), 2);
}

TEST(Context, TickerCollapsesMissedTicksAndStopsWithContext) {
  auto ctx = Context::background();
  Ticker t(20ms);
  ASSERT_TRUE(t.next(*ctx));
  std::this_thread::sleep_for(100ms);  // five periods missed
  // Taken before both ticks: if the missed ones were handed out singly, the two calls would return
  // almost at once. The 15 ms bound sits below the 20 ms period to allow for jitter.
  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(t.next(*ctx));           // one collapsed tick, at once
  ASSERT_TRUE(t.next(*ctx));           // then a full period later
  EXPECT_GE(std::chrono::steady_clock::now() - before, 15ms);
  ctx->cancel();
  EXPECT_FALSE(t.next(*ctx));
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the template must be a writable
    // array.
    char tmpl[] = "/tmp/kestrova-core-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string dir;
};

TEST_F(TempDir, AtomicWriteReplacesWholeFileWithMode0644) {
  std::string p = dir + "/state.json";
  ASSERT_TRUE(writeFileAtomic(p, "first version, long").ok());
  // Shorter than the first text, so writing over the old bytes without truncation would leave a
  // tail behind.
  ASSERT_TRUE(writeFileAtomic(p, "second").ok());
  auto r = readFile(p);
  ASSERT_TRUE(r.err.ok());
  EXPECT_EQ(r.data, "second");
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
  // No temporary file is left behind.
  auto names = listFolderNames(dir);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names.value, std::vector<std::string>{"state.json"});
  // Writing where the folder is a file fails cleanly.
  EXPECT_FALSE(writeFileAtomic(p + "/x", "y").ok());
  auto missing = readFile(dir + "/none");
  EXPECT_TRUE(missing.missing);
  EXPECT_FALSE(missing.err.ok());
}

TEST_F(TempDir, MakeDirsCreatesParentsAndReportsAFileInTheWay) {
  EXPECT_TRUE(makeDirs(dir + "/a/b/c").ok());
  struct stat st {};
  ASSERT_EQ(stat((dir + "/a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A folder that already exists counts as success; a file in its place, as below, does not.
  EXPECT_TRUE(makeDirs(dir + "/a/b/c").ok());
  ASSERT_TRUE(writeFileAtomic(dir + "/f", "x").ok());
  EXPECT_FALSE(makeDirs(dir + "/f/sub").ok());
  EXPECT_FALSE(makeDirs(dir + "/f").ok());
}
