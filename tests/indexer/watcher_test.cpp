// The watcher on real temporary folders used as drives (KESTROVA_ROOTS), with
// the kernel's notifications and a real index file, and the notifier alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "indexer/scanner.h"
#include "indexer/watcher.h"
#include "core/log.h"
#include "core/timefmt.h"
#include "platform/notifier.h"
#include "support/temp_tree.h"

using namespace kestrova;
using namespace std::chrono_literals;
using kestrova::testing::TempTree;
using platform::Notifier;

namespace {

template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout = 5s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return pred();
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void appendTo(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

struct FsEvent {
  std::string path;
  std::string op;
  std::string json;
};

// Two nested drives: drive/ and drive/inner/, never scanned: only their
// roots are watched. drive/deep/ is an ordinary folder below a root, so
// nothing inside it is watched.
class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive = tree.dir("drive");
    inner = tree.dir("drive/inner");
    deep = tree.dir("drive/deep");
    ::setenv("KESTROVA_ROOTS", (drive + ":" + inner).c_str(), 1);
    app.setEventSink([this](const std::string& n, const ordered_json& p) {
      if (n != "fsEvent") return;
      FsEvent e{p[0]["path"], p[0]["op"], encodeJson(p, {.indent = 0})};
      std::function<void(const FsEvent&)> hook;
      {
        std::lock_guard lock(mu);
        hook = onEvent;
      }
      if (hook) hook(e);
      std::lock_guard lock(mu);
      events.push_back(std::move(e));
    });
    app.ctx = Context::withCancel(Context::background());
    app.fileCache = Cache::openFile(tree.path("index.db"));
    auto w = Watcher::NewWatcher(app.ctx, app.fileCache, app.events());
    ASSERT_TRUE(w.ok()) << w.err.str();
    watcher = w.value;
  }
  void TearDown() override {
    if (watcher) watcher->Stop();
    ::unsetenv("KESTROVA_ROOTS");
  }

  std::vector<FsEvent> eventsFor(const std::string& path) {
    std::lock_guard lock(mu);
    std::vector<FsEvent> out;
    for (const auto& e : events)
      if (e.path == path) out.push_back(e);
    return out;
  }
  bool sawOp(const std::string& path, const std::string& op) {
    for (const auto& e : eventsFor(path))
      if (e.op == op) return true;
    return false;
  }
  size_t eventCount() {
    std::lock_guard lock(mu);
    return events.size();
  }
  // Creates a file in the drive root and waits for its event: every
  // notification that was queued before it has been handled by then.
  void sentinel(const std::string& name = "sentinel.txt") {
    std::string p = tree.file("drive/" + name, "s");
    ASSERT_TRUE(waitUntil([&] { return !eventsFor(p).empty(); })) << "no event for " << p;
  }

  struct Row {
    bool found = false;
    std::int64_t size = 0, mtime = 0, indexedAt = 0;
  };
  Row row(const std::string& path) {
    Row r;
    auto c = app.fileCache->GetDB().reader();
    auto st = c->prepare(
        "SELECT file_size, modified_at, content_indexed_at FROM files WHERE path = ?");
    EXPECT_TRUE(st.ok()) << st.err.str();
    if (!st.ok()) return r;
    st.value.bindAll(path);
    auto step = st.value.step();
    EXPECT_TRUE(step.ok()) << step.err.str();
    if (!step.ok() || !step.value) return r;
    r = {true, st.value.getInt(0), st.value.getInt(1), st.value.getInt(2)};
    return r;
  }
  std::set<std::string> roots() {
    std::set<std::string> out;
    auto c = app.fileCache->GetDB().reader();
    auto st = c->prepare("SELECT root FROM cached_roots");
    EXPECT_TRUE(st.ok()) << st.err.str();
    if (!st.ok()) return out;
    for (;;) {
      auto step = st.value.step();
      EXPECT_TRUE(step.ok()) << step.err.str();
      if (!step.ok() || !step.value) break;
      out.insert(st.value.getText(0));
    }
    return out;
  }
  // Creates drive/<name> and then a sentinel beside it, and waits until a
  // notifier of the test's own has the sentinel: by then the kernel has
  // handed the first change to every watch on the drive.
  void changeSeenByTheKernel(const std::string& name) {
    auto own = Notifier::create();
    ASSERT_TRUE(own.ok()) << own.err.str();
    ASSERT_TRUE(own.value->add(drive).ok());
    {
      std::lock_guard lock(mu);
      sentinelSeen = false;
    }
    tree.file("drive/" + name, "late");
    std::string mark = tree.file("drive/" + name + ".sentinel", "s");
    std::thread watchdog([&, n = own.value.get()] {
      std::unique_lock lock(mu);
      if (!watchdogCv.wait_for(lock, 10s, [&] { return sentinelSeen; })) n->interrupt();
    });
    bool seen = false;
    while (!seen) {
      auto msg = own.value->next();
      if (msg.kind != Notifier::Kind::Notification) break;
      seen = msg.event.path == mark;
    }
    {
      std::lock_guard lock(mu);
      sentinelSeen = true;
    }
    watchdogCv.notify_all();
    watchdog.join();
    ASSERT_TRUE(seen) << "the kernel never reported " << mark;
  }
  // Notifiers (inotify instances) this process has open.
  static int openNotifiers() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      n += std::filesystem::read_symlink(e.path(), ec).string() == "anon_inode:inotify";
    }
    return n;
  }
  std::int64_t mtimeOf(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : -2;
  }

  TempTree tree;
  std::string drive, inner, deep;
  LogCapture cap;
  App app;
  std::shared_ptr<Watcher> watcher;
  std::mutex mu;
  std::vector<FsEvent> events;
  std::function<void(const FsEvent&)> onEvent;
  std::condition_variable watchdogCv;
  bool sentinelSeen = false;
};

}  // namespace

TEST(WatcherText, OpStringListsFlagsInFixedOrder) {
  using namespace platform;
  struct Case {
    FsOps ops;
    const char* text;
  } cases[] = {
      {0, "[no events]"},
      {OpCreate, "CREATE"},
      {OpRename | OpRemove, "REMOVE|RENAME"},
      {OpChmod | OpWrite, "WRITE|CHMOD"},
      {OpCreate | OpRemove | OpWrite | OpOpen | OpRead | OpCloseWrite | OpCloseRead | OpRename |
           OpChmod,
       "CREATE|REMOVE|WRITE|OPEN|READ|CLOSE_WRITE|CLOSE_READ|RENAME|CHMOD"},
  };
  for (const auto& c : cases) EXPECT_EQ(opString(c.ops), c.text);
}

TEST(WatcherText, IgnoreListMatchesFragmentsAnywhereInAnyCase) {
  struct Case {
    const char* path;
    bool ignored;
  } cases[] = {
      {"C:\\$Recycle.Bin\\S-1-5\\x.txt", true},
      {"C:\\System Volume Information", true},
      {"C:\\.github", true},  // ".git" is a plain substring
      {"C:\\report.tmp.txt", true},
      {"C:\\Users\\Ann\\AppData\\Local\\Temp\\x.log", true},
      {"C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Edge", true},
      {"C:\\Windows\\Temp\\a", true},
      {"/home/ann/proj/NODE_MODULES/left-pad", true},
      {"/home/ann/.vscode", true},
      {"/home/ann/.IDEA/workspace.xml", true},
      {"/home/ann/Downloads/film.mkv.crdownload", true},
      {"C:\\Users\\Ann\\AppData\\Roaming\\x", false},
      {"C:\\notes.txt", false},
      {"/home/ann/temp/x.txt", false},
      {"/home/ann/Ünïcode.txt", false},
      {"/home/ann/GIT/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shouldIgnoreWatcherPath(c.path), c.ignored) << c.path;
}

TEST_F(WatcherTest, NewFileReachesTheUIFirstThenTheIndexUnderItsRoot) {
  // At the moment the UI hears of the new file, the index does not have it yet.
  std::string notes = drive + "/notes.txt";
  bool rowAtEvent = true;
  onEvent = [&](const FsEvent& e) {
    if (e.path == notes) rowAtEvent = row(notes).found;
  };
  watcher->Start();
  EXPECT_TRUE(cap.contains("[WATCHER] Watching filesystem for changes..."));

  tree.file("drive/notes.txt", "hello world");
  ASSERT_TRUE(waitUntil([&] { return row(notes).size == 11; }));
  auto evs = eventsFor(notes);
  ASSERT_FALSE(evs.empty());
  // The create and the write that followed at once are one event.
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].json, R"([{"path":")" + notes + R"(","op":"CREATE|WRITE"}])");
  EXPECT_FALSE(rowAtEvent);
  EXPECT_EQ(row(notes).mtime, mtimeOf(notes));

  // The nested drive's root is watched too. A row the watcher writes never
  // registers a drive: only a scan does, so neither drive's scan is skipped.
  std::string x = inner + "/x.txt";
  tree.file("drive/inner/x.txt", "abc");
  ASSERT_TRUE(waitUntil([&] { return row(x).size == 3; }));
  EXPECT_EQ(eventsFor(x)[0].op, "CREATE|WRITE");
  EXPECT_TRUE(roots().empty());
}

TEST_F(WatcherTest, RenameWriteAndDeleteKeepTheRowsInStep) {
  watcher->Start();
  std::string a = drive + "/a.txt", b = drive + "/b.txt", data = drive + "/data.csv";
  tree.file("drive/a.txt", "aaa");
  tree.file("drive/data.csv", "1,2\n");
  ASSERT_TRUE(waitUntil([&] { return row(a).size == 3 && row(data).size == 4; }));

  ASSERT_EQ(std::rename(a.c_str(), b.c_str()), 0);
  ASSERT_TRUE(waitUntil([&] { return row(b).found && !row(a).found; }));
  EXPECT_TRUE(sawOp(a, "RENAME"));
  EXPECT_TRUE(sawOp(b, "CREATE"));
  EXPECT_EQ(row(b).size, 3);

  // A content pass recorded for data.csv is undone by a write.
  {
    auto c = app.fileCache->GetDB().reader();
    auto st = c->prepare("SELECT id FROM files WHERE path = ?");
    ASSERT_TRUE(st.ok());
    st.value.bindAll(data);
    auto step = st.value.step();
    ASSERT_TRUE(step.ok() && step.value);
    std::int64_t id = st.value.getInt(0);
    ASSERT_TRUE(app.fileCache->UpdateFileContent(id, "1,2", nowUnix()).ok());
  }
  ASSERT_GT(row(data).indexedAt, 0);
  appendTo(data, "3,4\n");
  ASSERT_TRUE(waitUntil([&] { return row(data).size == 8; }));
  EXPECT_TRUE(sawOp(data, "WRITE"));
  EXPECT_EQ(row(data).indexedAt, 0);
  EXPECT_EQ(row(data).mtime, mtimeOf(data));

  ASSERT_EQ(::unlink(b.c_str()), 0);
  ASSERT_TRUE(waitUntil([&] { return !row(b).found; }));
  EXPECT_TRUE(sawOp(b, "REMOVE"));
}

TEST_F(WatcherTest, IgnoredAndHiddenPathsProduceNothing) {
  watcher->Start();
  tree.file("drive/.hidden.txt", "x");
  tree.file("drive/report.tmp.txt", "x");
  tree.file("drive/partial.crdownload", "x");
  tree.dir("drive/.github");
  tree.dir("drive/node_modules");
  sentinel();

  std::lock_guard lock(mu);
  for (const auto& e : events)
    EXPECT_EQ(e.path, drive + "/sentinel.txt") << "unexpected event " << e.json;
  for (const char* rel : {"drive/.hidden.txt", "drive/report.tmp.txt",
                          "drive/partial.crdownload", "drive/.github", "drive/node_modules"})
    EXPECT_FALSE(row(tree.path(rel)).found) << rel;
}

// handleFileEvent picks the index change by the first matching flag: create,
// remove, rename, write; an attribute change or nothing changes no row. Each
// case still sends its event. The paths lie in an unwatched folder, so only
// these calls touch them.
TEST_F(WatcherTest, HandleFileEventAppliesTheFirstMatchingRule) {
  using namespace platform;
  watcher->Start();
  struct Case {
    const char* name;
    FsOps ops;
    bool rowBefore;
    bool rowAfter;
    const char* op;
  } cases[] = {
      {"create.txt", OpCreate, false, true, "CREATE"},
      {"write.txt", OpWrite, false, true, "WRITE"},
      {"remove.txt", OpRemove, true, false, "REMOVE"},
      {"rename.txt", OpRename, true, false, "RENAME"},
      {"create-remove.txt", OpCreate | OpRemove, false, true, "CREATE|REMOVE"},
      {"remove-write.txt", OpRemove | OpWrite, true, false, "REMOVE|WRITE"},
      {"rename-write.txt", OpWrite | OpRename, true, false, "WRITE|RENAME"},
      {"chmod-kept.txt", OpChmod, true, true, "CHMOD"},
      {"chmod-absent.txt", OpChmod, false, false, "CHMOD"},
      {"nothing.txt", 0, false, false, "[no events]"},
  };
  for (const auto& c : cases) {
    std::string p = tree.file(std::string("drive/deep/") + c.name, "data");
    SCOPED_TRACE(p);
    if (c.rowBefore) app.fileCache->AddPath(drive, p);
    ASSERT_EQ(row(p).found, c.rowBefore);
    watcher->handleFileEvent(p, c.ops);
    EXPECT_EQ(row(p).found, c.rowAfter);
    auto evs = eventsFor(p);
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].op, c.op);
  }
  // An ignored path: no event, no row.
  std::string tmp = tree.file("drive/deep/x.tmp", "t");
  watcher->handleFileEvent(tmp, OpCreate);
  EXPECT_TRUE(eventsFor(tmp).empty());
  EXPECT_FALSE(row(tmp).found);
  // No drive became registered by these rows.
  EXPECT_TRUE(roots().empty());
}

TEST_F(WatcherTest, NothingArrivesAfterStop) {
  watcher->Start();
  sentinel("before.txt");
  const int notifiers = openNotifiers();
  watcher->Stop();
  EXPECT_TRUE(cap.contains("[WATCHER] File watcher stopping."));
  // The loop has ended and its notifier is closed: nothing can be read any more.
  EXPECT_EQ(openNotifiers(), notifiers - 1);
  size_t n = eventCount();
  changeSeenByTheKernel("after.txt");
  EXPECT_EQ(eventCount(), n);
  EXPECT_FALSE(row(drive + "/after.txt").found);
  watcher->Stop();  // a second stop is harmless
}

TEST_F(WatcherTest, TheApplicationContextEndsTheLoopToo) {
  watcher->Start();
  app.ctx->cancel();
  // Logged as the loop leaves: from here on nothing reads the notifier.
  ASSERT_TRUE(waitUntil([&] { return cap.contains("[WATCHER] File watcher stopping."); }));
  changeSeenByTheKernel("after.txt");
  EXPECT_TRUE(eventsFor(drive + "/after.txt").empty());
  EXPECT_FALSE(row(drive + "/after.txt").found);
}

// A flood of notifications while the loop is busy overflows the kernel queue;
// the loop logs the loss and keeps going.
TEST_F(WatcherTest, QueueOverflowIsLoggedAndTheLoopContinues) {
  long maxQueued = 0;
  {
    std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
    in >> maxQueued;
  }
  if (maxQueued <= 0 || maxQueued > 200000) GTEST_SKIP() << "queue size " << maxQueued;

  std::mutex gateMu;
  std::condition_variable gateCv;
  bool open = false, held = false;
  onEvent = [&](const FsEvent&) {
    std::unique_lock lock(gateMu);
    if (held) return;
    held = true;
    gateCv.notify_all();
    gateCv.wait_for(lock, 20s, [&] { return open; });
  };
  watcher->Start();
  tree.file("drive/hold.txt", "h");
  {
    std::unique_lock lock(gateMu);
    ASSERT_TRUE(gateCv.wait_for(lock, 5s, [&] { return held; }));
  }
  // Each file gives a create and a close-write notification; the names are on
  // the ignore list, so handling the backlog costs no index writes.
  for (long i = 0; i <= maxQueued; ++i) {
    std::string p = drive + "/flood" + std::to_string(i) + ".tmp";
    int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  {
    std::lock_guard lock(gateMu);
    open = true;
  }
  gateCv.notify_all();
  ASSERT_TRUE(waitUntil([&] { return cap.contains("[WATCHER ERROR] event queue overflow"); }, 20s));
  sentinel();
}

// The notifier alone: how kernel changes map to operation flags, the
// non-recursive scope, waking a waiting reader, and the close.
TEST(NotifierTest, MapsChangesWakesAndCloses) {
  using namespace platform;
  TempTree tree;
  std::string dir = tree.dir("w");
  auto created = Notifier::create();
  ASSERT_TRUE(created.ok()) << created.err.str();
  Notifier& n = *created.value;
  EXPECT_FALSE(n.add(tree.path("missing")).ok());
  EXPECT_FALSE(n.add(tree.file("plain.txt")).ok());  // a watch is on a folder
  ASSERT_TRUE(n.add(dir).ok());

  std::string f = dir + "/f.txt", g = dir + "/g.txt";
  int fd = ::open(f.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
  ASSERT_EQ(std::rename(f.c_str(), g.c_str()), 0);
  appendTo(g, "more");
  tree.dir("w/sub");
  tree.file("w/sub/below.txt", "x");  // below the watched folder: nothing
  ASSERT_EQ(::unlink(g.c_str()), 0);

  // A watchdog wakes the reader if an expected notification never comes.
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, 10s, [&] { return finished; })) n.interrupt();
  });
  std::vector<std::string> seen;
  for (;;) {
    auto msg = n.next();
    if (msg.kind != Notifier::Kind::Notification) {
      ADD_FAILURE() << "reading stopped early";
      break;
    }
    std::string t = msg.event.path.substr(dir.size() + 1) + " " + opString(msg.event.ops);
    // Repeats of one change (a write is a modify and a close-write) count once.
    if (seen.empty() || seen.back() != t) seen.push_back(t);
    if (t == "g.txt REMOVE") break;
  }
  {
    std::lock_guard lock(m);
    finished = true;
  }
  cv.notify_all();
  watchdog.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"f.txt CREATE", "f.txt WRITE", "f.txt CHMOD",
                                            "f.txt RENAME", "g.txt CREATE", "g.txt WRITE",
                                            "sub CREATE", "g.txt REMOVE"}));

  // A reader blocked with nothing to read is woken by interrupt.
  std::thread waker([&] {
    std::this_thread::sleep_for(100ms);
    n.interrupt();
  });
  EXPECT_EQ(n.next().kind, Notifier::Kind::Interrupted);
  waker.join();

  // A close wakes a blocked reader too, and ends the notifier for good.
  std::thread closer([&] {
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(n.close().ok());
  });
  EXPECT_EQ(n.next().kind, Notifier::Kind::Closed);
  closer.join();
  EXPECT_EQ(n.next().kind, Notifier::Kind::Closed);
  EXPECT_FALSE(n.add(dir).ok());
  n.interrupt();  // harmless after the close
  EXPECT_TRUE(n.close().ok());
}

// Watches follow the folders the caller renames and removes, however deep,
// and report under the new paths; names that share a prefix stay apart.
TEST(NotifierTest, RenamesAndRemovesMoveWholeSubtrees) {
  using namespace platform;
  TempTree tree;
  auto created = Notifier::create();
  ASSERT_TRUE(created.ok()) << created.err.str();
  Notifier& n = *created.value;
  const std::vector<std::string> folders = {"r", "r/a", "r/a/b", "r/a/b/c", "r/a/b/d",
                                            "r/a b", "r/a.x", "r/e"};
  for (const auto& f : folders) ASSERT_TRUE(n.add(tree.dir(f)).ok()) << f;
  ASSERT_TRUE(n.add(tree.path("r/a/b") + "/").ok());  // the same folder again
  EXPECT_EQ(n.watchCount(), folders.size());

  // The next message of kind `want`, its path below the tree; another kind
  // than a notification ends the wait.
  auto nextPath = [&](Notifier::Kind want) {
    for (;;) {
      auto m = n.next(5000);
      if (m.kind == want) return m.event.path.substr(tree.path("").size());
      if (m.kind != Notifier::Kind::Notification) return "<" + std::to_string(int(m.kind)) + ">";
    }
  };
  auto expectWrite = [&](const std::string& rel) {
    tree.file(rel, "x");
    EXPECT_EQ(nextPath(Notifier::Kind::Notification), rel);
    while (n.next(200).kind == Notifier::Kind::Notification) {}  // its write and close
  };

  ASSERT_EQ(std::rename(tree.path("r/a").c_str(), tree.path("r/m").c_str()), 0);
  n.rename(tree.path("r/a"), tree.path("r/m"));
  while (n.next(200).kind == Notifier::Kind::Notification) {}  // the rename's own halves
  EXPECT_TRUE(n.watching(tree.path("r/m/b/c")));
  EXPECT_FALSE(n.watching(tree.path("r/a/b/c")));
  EXPECT_FALSE(n.watching(tree.path("r/a")));
  EXPECT_TRUE(n.watching(tree.path("r/a b")));
  EXPECT_TRUE(n.watching(tree.path("r/a.x")));
  expectWrite("r/m/b/c/f.txt");
  expectWrite("r/a b/g.txt");

  // A folder renamed over an empty one takes its place; the old watch ends.
  ASSERT_EQ(std::rename(tree.path("r/m/b/d").c_str(), tree.path("r/e").c_str()), 0);
  n.rename(tree.path("r/m/b/d"), tree.path("r/e"));
  while (n.next(200).kind == Notifier::Kind::Notification) {}
  EXPECT_EQ(n.watchCount(), folders.size() - 1);
  EXPECT_FALSE(n.watching(tree.path("r/m/b/d")));
  expectWrite("r/e/h.txt");

  // Removing a folder ends the watches below it, and only those.
  n.remove(tree.path("r/m/b"));
  EXPECT_EQ(n.watchCount(), folders.size() - 3);
  EXPECT_TRUE(n.watching(tree.path("r/m")));
  EXPECT_FALSE(n.watching(tree.path("r/m/b/c")));
  n.rename(tree.path("r/m/b"), tree.path("r/z"));  // gone: nothing to move
  EXPECT_FALSE(n.watching(tree.path("r/z")));

  // A watched folder deleted on disk is Lost under its current path.
  std::filesystem::remove_all(tree.path("r/e"));
  EXPECT_EQ(nextPath(Notifier::Kind::Lost), "r/e");
  while (n.next(200).kind == Notifier::Kind::Notification) {}
  EXPECT_EQ(n.watchCount(), folders.size() - 4);
  EXPECT_FALSE(n.watching(tree.path("r/e")));

  n.remove(tree.path("r"));
  EXPECT_EQ(n.watchCount(), 0u);
  ASSERT_TRUE(n.add(tree.path("r/m")).ok());  // the map is usable after emptying
  EXPECT_TRUE(n.watching(tree.path("r/m")));
}

// ---- The whole tree, through real notifications ------------------------------------

namespace {

namespace fs = std::filesystem;

// path -> size (-1 for a folder).
using State = std::map<std::string, std::int64_t>;

// What a scan of `root` keeps: every entry the scanner's rules let through.
State diskState(const std::string& root) {
  State out{{root, -1}};
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    std::string dir = stack.back();
    stack.pop_back();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string name = e.path().filename().string();
      if (shouldSkipDir(dir, name)) continue;
      std::string p = dir + "/" + name;
      if (e.is_directory(ec) && !e.is_symlink(ec)) {
        out[p] = -1;
        stack.push_back(p);
      } else {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) out[p] = st.st_size;
      }
    }
  }
  return out;
}

State indexState(Cache& cache, const std::string& root) {
  State out;
  auto c = cache.GetDB().reader();
  auto st = c->prepare("SELECT path, is_dir, file_size FROM files WHERE path = ? OR path LIKE ?");
  if (!st.ok()) return out;
  st.value.bindAll(root, root + "/%");
  for (;;) {
    auto row = st.value.step();
    if (!row.ok() || !row.value) break;
    out[st.value.getText(0)] = st.value.getInt(1) ? -1 : st.value.getInt(2);
  }
  return out;
}

std::string difference(const State& disk, const State& index) {
  std::string out;
  int n = 0;
  for (const auto& [p, s] : disk) {
    auto it = index.find(p);
    if (it == index.end()) out += "missing " + p + "\n";
    else if (it->second != s) out += "size " + p + " " + std::to_string(it->second) + " != " + std::to_string(s) + "\n";
    else continue;
    if (++n > 10) return out + "...";
  }
  for (const auto& [p, s] : index)
    if (!disk.count(p)) {
      out += "stale " + p + "\n";
      if (++n > 10) return out + "...";
    }
  return out;
}

// One drive holding top<t>/mid<m>/file<f>.txt (3 x 3 x 5), scanned the way
// the cache manager does it: the watcher follows the scan and watches each
// folder as the walk reaches it.
class LiveTree : public ::testing::Test {
 protected:
  void SetUp() override {
    drive = tree.dir("drive");
    outside = tree.dir("outside");
    for (int t = 0; t < 3; ++t)
      for (int m = 0; m < 3; ++m)
        for (int f = 0; f < 5; ++f)
          tree.file("drive/top" + std::to_string(t) + "/mid" + std::to_string(m) + "/file" +
                        std::to_string(f) + ".txt",
                    std::string(f + 1, 'x'));
    tree.file("drive/.hidden/secret.txt", "s");
    ::setenv("KESTROVA_ROOTS", drive.c_str(), 1);
    ctx = Context::withCancel(Context::background());
    cache = Cache::openFile(tree.path("index.db"));
  }
  void TearDown() override {
    if (watcher) watcher->Stop();
    ::unsetenv("KESTROVA_ROOTS");
    ::unsetenv("KESTROVA_MAX_WATCHES");
  }

  void startWatcher(Watcher::Settings s = quickSettings()) {
    auto w = Watcher::NewWatcher(ctx, cache, [this](const std::string& n, const ordered_json& p) {
      if (n != "fsEvent") return;
      std::lock_guard lock(mu);
      events[p[0]["path"].get<std::string>()].push_back(p[0]["op"].get<std::string>());
    }, s);
    ASSERT_TRUE(w.ok()) << w.err.str();
    watcher = w.value;
    watcher->Start();
  }
  static Watcher::Settings quickSettings() {
    Watcher::Settings s;
    // Wide windows: a file's notifications are one update even on a busy machine.
    s.quiet = 400ms;
    s.longest = 5s;
    s.unwatchedRecheck = 300ms;
    return s;
  }
  void scan() {
    watcher->scanStarting(drive);
    ScanOptions o;
    o.beforeList = [this](const std::string& f) { watcher->folderReached(f); };
    ASSERT_TRUE(BuildCacheForRoot(ctx, drive, *cache, nullptr, o).ok());
    watcher->scanFinished(drive);
  }
  // Waits until the index holds exactly what the disk holds below the drive.
  void expectInStep(const std::string& what, std::chrono::milliseconds timeout = 20s) {
    const bool ok = waitUntil([&] { return indexState(*cache, drive) == diskState(drive); }, timeout);
    EXPECT_TRUE(ok) << what << ":\n" << difference(diskState(drive), indexState(*cache, drive));
  }
  std::vector<std::string> eventsOf(const std::string& path) {
    std::lock_guard lock(mu);
    auto it = events.find(path);
    return it == events.end() ? std::vector<std::string>{} : it->second;
  }
  std::string p(const std::string& rel) { return drive + "/" + rel; }

  TempTree tree;
  std::string drive, outside;
  ContextPtr ctx;
  std::shared_ptr<Cache> cache;
  std::shared_ptr<Watcher> watcher;
  LogCapture cap;
  std::mutex mu;
  std::map<std::string, std::vector<std::string>> events;
};

}  // namespace

TEST_F(LiveTree, ChangesAnywhereInTheTreeReachTheIndex) {
  startWatcher();
  scan();
  expectInStep("after the scan");
  EXPECT_EQ(indexState(*cache, drive).count(p(".hidden/secret.txt")), 0u);
  // Every folder the scan kept is watched: the root, 3 top and 9 mid folders.
  EXPECT_EQ(watcher->watchCount(), 13u);

  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"create deep", [&] { tree.file("drive/top0/mid0/new.txt", "12345"); }},
      {"write deep many times",
       [&] {
         for (int i = 0; i < 50; ++i) appendTo(p("top0/mid1/file0.txt"), "more");
       }},
      {"rename deep", [&] { fs::rename(p("top1/mid1/file2.txt"), p("top1/mid1/renamed.txt")); }},
      {"delete deep", [&] { fs::remove(p("top1/mid2/file3.txt")); }},
      {"folder made with files inside",
       [&] {
         fs::create_directories(p("top1/made/inner"));
         for (int i = 0; i < 15; ++i)
           tree.file("drive/top1/made/inner/m" + std::to_string(i) + ".txt", std::string(i + 1, 'm'));
       }},
      {"folder moved within the drive", [&] { fs::rename(p("top2/mid0"), p("top0/moved")); }},
      {"file created in the moved folder", [&] { tree.file("drive/top0/moved/after.txt", "abc"); }},
      {"folder moved out of the drive", [&] { fs::rename(p("top2/mid1"), outside + "/mid1"); }},
      {"folder moved in from outside",
       [&] {
         tree.file("outside/brought/b.txt", "bb");
         fs::rename(outside + "/brought", p("top2/brought"));
       }},
      {"hidden entries stay out", [&] { tree.file("drive/top2/.cache/x.txt", "h"); }},
      {"top folder renamed", [&] { fs::rename(p("top0"), p("top0-renamed")); }},
      {"file created below the renamed top folder",
       [&] { tree.file("drive/top0-renamed/mid0/late.txt", "late"); }},
      {"folder tree deleted", [&] { fs::remove_all(p("top1")); }},
  };
  for (const auto& c : cases) {
    c.change();
    expectInStep(c.what);
  }
  // A file written 50 times in a burst is one update and one event.
  EXPECT_EQ(eventsOf(p("top0/mid1/file0.txt")).size(), 1u);
  // The folder moved out is no longer followed: a change there is not indexed.
  tree.file("outside/mid1/gone.txt", "x");
  tree.file("drive/top2/mid2/marker.txt", "m");
  expectInStep("after a change outside");
  EXPECT_TRUE(eventsOf(outside + "/mid1/gone.txt").empty());
}

TEST_F(LiveTree, ABurstOfCreatesDeepInTheTreeIsIndexedWithOneEventPerFile) {
  startWatcher();
  scan();
  std::string dir = p("top1/mid1/burst");
  fs::create_directories(dir);
  // Once the new folder is stored, it is watched: every file below gets its event.
  expectInStep("after the folder is made");
  for (int i = 0; i < 10000; ++i) {
    int fd = ::open((dir + "/b" + std::to_string(i) + ".dat").c_str(),
                    O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "data", 4), 4);
    ::close(fd);
  }
  expectInStep("after 10,000 creates", 60s);
  std::lock_guard lock(mu);
  std::size_t files = 0, repeated = 0;
  for (const auto& [path, ops] : this->events)
    if (path.rfind(dir + "/", 0) == 0) {
      ++files;
      repeated += ops.size() > 1;
    }
  // The create and the write of each file are one event. Only when the
  // kernel's queue overflowed (a very busy machine) may some files have
  // arrived through the reconciliation, without an event.
  EXPECT_EQ(repeated, 0u);
  if (!cap.contains("event queue overflow")) EXPECT_EQ(files, 10000u);
  else EXPECT_LE(files, 10000u);
}

// Changes made while the watcher was stopped reach the index through the
// reconciliation at the next start.
TEST_F(LiveTree, ChangesWhileStoppedArriveWithTheNextReconciliation) {
  startWatcher();
  scan();
  expectInStep("after the scan");
  watcher->Stop();
  watcher.reset();

  tree.file("drive/top0/mid0/while-stopped.txt", "new");
  fs::remove(p("top0/mid1/file1.txt"));
  fs::rename(p("top1"), p("top1-renamed"));
  fs::remove_all(p("top2/mid2"));
  tree.file("drive/top2/fresh/deeper/f.txt", "ffff");

  startWatcher();
  watcher->reconcile({drive});
  expectInStep("after the reconciliation");
  ASSERT_TRUE(waitUntil([&] { return cap.contains("[WATCHER] Reconciled " + drive); }));
  // The folders it walked are watched again: a later change is live.
  tree.file("drive/top2/fresh/deeper/later.txt", "l");
  expectInStep("after a change once reconciled");
}

// With too few watches for every folder the watcher logs the limit once and
// finds the changes in the folders it could not watch by reconciling them.
TEST_F(LiveTree, AtTheWatchLimitTheRestIsReconciled) {
  ::setenv("KESTROVA_MAX_WATCHES", "4", 1);
  startWatcher();
  scan();
  EXPECT_EQ(watcher->watchCount(), 4u);
  auto lines = cap.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("fs.inotify.max_user_watches") != std::string::npos;
                          }),
            1);
  // Most of the 13 folders have no watch; a change in each reaches the index.
  for (int t = 0; t < 3; ++t)
    for (int m = 0; m < 3; ++m) {
      std::string mid = "top" + std::to_string(t) + "/mid" + std::to_string(m);
      tree.file("drive/" + mid + "/unwatched.txt", "u");
      fs::remove(p(mid + "/file0.txt"));
    }
  expectInStep("after changes in folders without a watch");
}
