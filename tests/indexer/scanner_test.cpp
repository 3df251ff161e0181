#include "indexer/scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/log.h"
#include "platform/linux/fs_linux.h"
#include "platform/platform.h"
#include "index/cache.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kestrova-scan-XXXXXX";
    const char* p = ::mkdtemp(tmpl);
    if (p) path_ = p;
    // Readable and traversable for the unprivileged child of the unreadable
    // folder test.
    if (p) ::chmod(p, 0755);
  }
  ~TempDir() {
    std::error_code ec;
    // Give locked folders back their permissions so the removal works for a
    // non-root runner too.
    for (auto it = fs::recursive_directory_iterator(
             path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

void makeFile(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "x";
}
void makeDir(const std::string& path) { fs::create_directories(path); }

using Strategy = Error (*)(const ContextPtr&, const std::string&, const ScanProgressCallback&);
struct NamedStrategy {
  const char* name;
  Strategy fn;
};
const NamedStrategy kStrategies[] = {
    {"sequential", &scanFilesSequential},
    {"parallel", &scanFilesParallel},
};

// Records every callback call and whether two calls ever overlapped.
struct Recorder {
  std::mutex mu;
  std::vector<std::pair<std::int64_t, std::vector<ScannedPath>>> calls;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::function<void()> afterCall;  // runs inside the callback
  std::chrono::microseconds linger{0};

  ScanProgressCallback cb() {
    return [this](std::int64_t n, const std::vector<ScannedPath>& batch) {
      if (inside.fetch_add(1) != 0) overlapped = true;
      {
        std::lock_guard lock(mu);
        calls.emplace_back(n, batch);
      }
      if (linger.count() > 0) std::this_thread::sleep_for(linger);
      if (afterCall) afterCall();
      inside.fetch_sub(1);
    };
  }

  std::size_t entryCount() {
    std::lock_guard lock(mu);
    std::size_t n = 0;
    for (auto& c : calls) n += c.second.size();
    return n;
  }
};

// A path relative to the root ("" for the root itself). A path that does not
// extend the root with exactly one "/" comes back marked, so a join fault
// shows in the comparison.
std::string rel(const std::string& root, const std::string& p) {
  if (p == root) return "";
  std::string prefix = root.back() == '/' ? root : root + "/";
  if (p.rfind(prefix, 0) != 0 || p.size() == prefix.size() || p[prefix.size()] == '/')
    return "!" + p;
  return p.substr(prefix.size());
}

using Listing = std::vector<std::pair<std::string, bool>>;

Listing sortedEntries(Recorder& r, const std::string& root) {
  Listing out;
  std::lock_guard lock(r.mu);
  for (auto& c : r.calls)
    for (auto& e : c.second) out.emplace_back(rel(root, e.Path), e.IsDir);
  std::sort(out.begin(), out.end());
  return out;
}

// The fixture: kept and skipped folders side by side, hidden entries, the
// ProgramData branch and symlinks that must not be followed.
Listing buildFixture(const TempDir& t) {
  makeFile(t / "a.txt");
  makeFile(t / ".env");
  makeFile(t / ".hidden/inner.txt");
  makeFile(t / "target");  // a file with a skipped name is not recorded either
  makeFile(t / "Build/out.o");
  makeFile(t / "node_modules/pkg/index.js");
  makeFile(t / "src/main.cpp");
  makeFile(t / "src/node_modules/dep.js");
  makeFile(t / ".git/HEAD");
  makeFile(t / "Windows/System32/kernel.dll");
  makeFile(t / "WINDOWS/notes.txt");
  makeFile(t / "$RECYCLE.BIN/junk");
  makeFile(t / "ProgramData/Microsoft/Windows/Start Menu/Programs/App.lnk");
  makeFile(t / "ProgramData/Microsoft/Windows/Caches/c.db");
  makeFile(t / "ProgramData/Microsoft/Windows/node_modules/x.js");
  makeFile(t / "ProgramData/Microsoft/Crypto/key");
  makeFile(t / "ProgramData/Package Cache/pkg.msi");
  makeFile(t / "ProgramData/readme.txt");
  makeDir(t / "links");
  fs::create_directory_symlink("../src", t / "links/to_dir");
  fs::create_symlink("nowhere", t / "links/dangling");
  fs::create_directory_symlink(t.path(), t / "links/loop");

  return {
      {"", true},
      {"ProgramData", true},
      {"ProgramData/Microsoft", true},
      // Windows' ProgramData rule does not apply to a POSIX tree.
      {"ProgramData/Microsoft/Crypto", true},
      {"ProgramData/Microsoft/Crypto/key", false},
      // "Windows" is a skipped name everywhere.
      {"ProgramData/Package Cache", true},
      {"ProgramData/Package Cache/pkg.msi", false},
      {"ProgramData/readme.txt", false},
      {"WINDOWS", true},
      {"WINDOWS/notes.txt", false},
      {"a.txt", false},
      {"links", true},
      {"links/dangling", false},
      {"links/loop", false},
      {"links/to_dir", false},
      {"src", true},
      {"src/main.cpp", false},
  };
}

std::int64_t fileCount(const Listing& l) {
  return std::count_if(l.begin(), l.end(), [](auto& e) { return !e.second; });
}

TEST(ScannerWalk, BothStrategiesRecordExactlyTheWalkableEntries) {
  TempDir t;
  Listing expected = buildFixture(t);
  for (const auto& s : kStrategies) {
    SCOPED_TRACE(s.name);
    Recorder r;
    ASSERT_TRUE(s.fn(Context::background(), t.path(), r.cb()).ok());
    EXPECT_EQ(sortedEntries(r, t.path()), expected);
    ASSERT_FALSE(r.calls.empty());
    EXPECT_EQ(r.calls.back().first, fileCount(expected));
  }
}

TEST(ScannerWalk, RootWithTrailingSlashGetsNoDoubleSlash) {
  TempDir t;
  makeFile(t / "d/x.txt");
  const std::string root = t.path() + "/";
  for (const auto& s : kStrategies) {
    SCOPED_TRACE(s.name);
    Recorder r;
    ASSERT_TRUE(s.fn(Context::background(), root, r.cb()).ok());
    std::vector<std::string> paths;
    for (auto& c : r.calls)
      for (auto& e : c.second) paths.push_back(e.Path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{root, root + "d", root + "d/x.txt"}));
  }
}

TEST(ScannerWalk, SequentialIsDepthFirstWithEachFolderSortedByName) {
  TempDir t;
  makeFile(t / "b/y.txt");
  makeFile(t / "b/x.txt");
  makeFile(t / "a/z.txt");
  makeFile(t / "c.txt");
  makeFile(t / "B.txt");
  Recorder r;
  ASSERT_TRUE(scanFilesSequential(Context::background(), t.path(), r.cb()).ok());
  std::vector<std::string> order;
  for (auto& c : r.calls)
    for (auto& e : c.second) order.push_back(rel(t.path(), e.Path));
  // The root's entries in byte order, then the folder pushed last (b) before a.
  EXPECT_EQ(order, (std::vector<std::string>{"", "B.txt", "a", "b", "c.txt", "b/x.txt", "b/y.txt",
                                             "a/z.txt"}));
}

TEST(ScannerWalk, EmptyRootGivesTheRootCallAndOneEmptyFinalCall) {
  TempDir t;
  for (const auto& s : kStrategies) {
    SCOPED_TRACE(s.name);
    Recorder r;
    ASSERT_TRUE(s.fn(Context::background(), t.path(), r.cb()).ok());
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0].first, 0);
    ASSERT_EQ(r.calls[0].second.size(), 1u);
    EXPECT_EQ(r.calls[0].second[0].Path, t.path());
    EXPECT_TRUE(r.calls[0].second[0].IsDir);
    EXPECT_EQ(r.calls[1].first, 0);
    EXPECT_TRUE(r.calls[1].second.empty());
  }
}

// 3 folders of 1000 files: 3003 entries below the root.
void buildLargeTree(const TempDir& t, int folders, int filesPerFolder) {
  for (int d = 0; d < folders; ++d) {
    std::string dir = t / ("d" + std::to_string(d));
    makeDir(dir);
    for (int f = 0; f < filesPerFolder; ++f) std::ofstream(dir + "/f" + std::to_string(f));
  }
}

TEST(ScannerBatches, SequentialFillsBatchesOf1024AndCountsOnlyFiles) {
  TempDir t;
  buildLargeTree(t, 3, 1000);
  Recorder r;
  ASSERT_TRUE(scanFilesSequential(Context::background(), t.path(), r.cb()).ok());
  ASSERT_EQ(r.calls.size(), 4u);  // root, two full batches, the rest
  EXPECT_EQ(r.calls[1].second.size(), 1024u);
  EXPECT_EQ(r.calls[2].second.size(), 1024u);
  EXPECT_EQ(r.calls[3].second.size(), 3003u - 2048u);
  EXPECT_EQ(r.calls[3].first, 3000);
  EXPECT_LE(r.calls[1].first, r.calls[2].first);
}

TEST(ScannerBatches, ParallelBatchesStayWithin1024AndTheCallbackIsNeverEnteredTwice) {
  TempDir t;
  buildLargeTree(t, 6, 500);
  Recorder r;
  // A callback that takes its time gives overlapping calls every chance.
  r.linger = std::chrono::milliseconds(3);
  ASSERT_TRUE(scanFilesParallel(Context::background(), t.path(), r.cb()).ok());
  EXPECT_FALSE(r.overlapped.load());
  ASSERT_GE(r.calls.size(), 3u);
  std::int64_t lastCount = 0;
  for (std::size_t i = 0; i < r.calls.size(); ++i) {
    EXPECT_LE(r.calls[i].second.size(), 1024u) << "call " << i;
    EXPECT_GE(r.calls[i].first, lastCount) << "call " << i;
    lastCount = r.calls[i].first;
  }
  EXPECT_TRUE(r.calls.back().second.empty());
  EXPECT_EQ(r.calls.back().first, 3000);
  auto all = sortedEntries(r, t.path());
  EXPECT_EQ(all.size(), 3007u);
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an entry came twice";
}

TEST(ScannerCancel, ACancelledContextStopsBeforeTheFirstFolderWithoutFinalCall) {
  TempDir t;
  buildFixture(t);
  for (const auto& s : kStrategies) {
    SCOPED_TRACE(s.name);
    auto ctx = Context::withCancel(Context::background());
    ctx->cancel();
    Recorder r;
    Error err = s.fn(ctx, t.path(), r.cb());
    EXPECT_EQ(err.message(), "context canceled");
    ASSERT_EQ(r.calls.size(), 1u);  // only the root
    EXPECT_EQ(r.calls[0].second.size(), 1u);
  }
}

TEST(ScannerCancel, SequentialDropsTheUnfinishedBatchAndMakesNoFinalCall) {
  TempDir t;
  buildLargeTree(t, 20, 300);
  auto ctx = Context::withCancel(Context::background());
  Recorder r;
  r.afterCall = [&] {
    if (r.calls.size() == 2) ctx->cancel();  // on the first full batch
  };
  Error err = scanFilesSequential(ctx, t.path(), r.cb());
  EXPECT_EQ(err.message(), "context canceled");
  ASSERT_GE(r.calls.size(), 2u);
  for (std::size_t i = 1; i < r.calls.size(); ++i)
    EXPECT_EQ(r.calls[i].second.size(), 1024u) << "call " << i;
  EXPECT_LT(r.entryCount(), 6021u);
}

TEST(ScannerCancel, ParallelKeepsWhatWasCollectedAndMakesNoFinalCall) {
  TempDir t;
  buildLargeTree(t, 40, 300);
  auto parent = Context::withCancel(Context::background());
  Recorder r;
  r.afterCall = [&] {
    if (r.calls.size() == 2) parent->cancel();
  };
  Error err = scanFilesParallel(parent, t.path(), r.cb());
  EXPECT_EQ(err.message(), "context canceled");
  ASSERT_GE(r.calls.size(), 2u);
  for (std::size_t i = 1; i < r.calls.size(); ++i)
    EXPECT_FALSE(r.calls[i].second.empty()) << "call " << i << " looks like the final call";
  // At most the batch in hand and a full channel get through after the cancel.
  EXPECT_LT(r.entryCount(), 12041u);
}

// Runs `fn` in a forked child and answers its exit status and the lines it
// produced. Exit status 77 means the child could not set up its conditions.
struct ChildOutcome {
  int status = -1;
  std::vector<std::string> lines;
};
ChildOutcome runInChild(const std::function<int(std::vector<std::string>&)>& fn) {
  ChildOutcome out;
  int fds[2];
  if (::pipe(fds) != 0) return out;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::vector<std::string> lines;
    int code = fn(lines);
    std::string text;
    for (auto& l : lines) text += l + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int st = 0;
  if (pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) out.status = WEXITSTATUS(st);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    out.lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Both strategies in the child, each entry as "<strategy> <relative path>".
int scanBothInto(const std::string& root, std::vector<std::string>& lines) {
  for (const auto& s : kStrategies) {
    Recorder r;
    if (!s.fn(Context::background(), root, r.cb()).ok()) return 2;
    for (auto& [p, dir] : sortedEntries(r, root))
      lines.push_back(std::string(s.name) + " " + p + (dir ? "/" : ""));
  }
  return 0;
}

std::vector<std::string> bothStrategies(const std::vector<std::string>& rels) {
  std::vector<std::string> out;
  for (const auto& s : kStrategies)
    for (auto& r : rels) out.push_back(std::string(s.name) + " " + r);
  return out;
}

// Root can read every folder, so the scan runs as "nobody" in a child process
// (setresuid/setresgid, supplementary groups cleared), where mode 000 binds.
TEST(ScannerFailures, UnreadableFolderIsRecordedButPassedOverSilently) {
  TempDir t;
  makeFile(t / "locked/secret.txt");
  makeFile(t / "open/file.txt");
  makeFile(t / "z.txt");
  ASSERT_EQ(::chmod((t / "locked").c_str(), 0), 0);

  auto outcome = runInChild([&](std::vector<std::string>& lines) {
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("nobody");
      const group* gr = ::getgrnam("nogroup");
      uid_t uid = pw ? pw->pw_uid : 65534;
      gid_t gid = gr ? gr->gr_gid : 65534;
      if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
          ::setresuid(uid, uid, uid) != 0)
        return 77;
    }
    // The condition itself must hold, or the test would prove nothing.
    if (DIR* d = ::opendir((t / "locked").c_str())) {
      ::closedir(d);
      lines.push_back("locked folder is readable");
      return 3;
    }
    return scanBothInto(t.path(), lines);
  });
  if (outcome.status == 77) GTEST_SKIP() << "cannot switch to the unprivileged user";
  ASSERT_EQ(outcome.status, 0) << (outcome.lines.empty() ? "" : outcome.lines[0]);
  EXPECT_EQ(outcome.lines, bothStrategies({"/", "locked/", "open/", "open/file.txt", "z.txt"}));
}

// A tmpfs mounted in a private mount namespace of a child process stands for
// another drive below the root: the mount point is recorded, its contents are
// not walked.
TEST(ScannerFailures, FolderOnAnotherFilesystemIsRecordedButNotEntered) {
  TempDir t;
  makeFile(t / "outside.txt");
  makeDir(t / "mnt");
  auto outcome = runInChild([&](std::vector<std::string>& lines) {
    if (::unshare(CLONE_NEWNS) != 0) return 77;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (::mount("kestrova-test", (t / "mnt").c_str(), "tmpfs", 0, nullptr) != 0) return 77;
    std::ofstream(t / "mnt/inside.txt") << "x";
    ::mkdir((t / "mnt/sub").c_str(), 0755);
    struct stat a {}, b {};
    if (::stat(t.path().c_str(), &a) != 0 || ::stat((t / "mnt").c_str(), &b) != 0 ||
        a.st_dev == b.st_dev) {
      lines.push_back("mount did not give another device");
      return 3;
    }
    return scanBothInto(t.path(), lines);
  });
  if (outcome.status == 77) GTEST_SKIP() << "cannot mount a tmpfs in a private namespace";
  ASSERT_EQ(outcome.status, 0) << (outcome.lines.empty() ? "" : outcome.lines[0]);
  EXPECT_EQ(outcome.lines, bothStrategies({"/", "mnt/", "outside.txt"}));
}

// The mount table decides where a walk stops: a folder listed there is
// recorded but not entered, whatever its device number says.
TEST(ScannerWalk, FoldersTheMountTableListsAreRecordedButNotEntered) {
  TempDir t;
  Listing expected = buildFixture(t);
  ScanOptions o;
  o.mountPoints = std::vector<std::string>{t / "src", t / "elsewhere"};
  expected.erase(std::remove(expected.begin(), expected.end(), std::make_pair(std::string("src/main.cpp"), false)),
                 expected.end());
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel);
    Recorder r;
    ASSERT_TRUE((parallel ? scanFilesParallel(Context::background(), t.path(), r.cb(), o)
                          : scanFilesSequential(Context::background(), t.path(), r.cb(), o))
                    .ok());
    EXPECT_EQ(sortedEntries(r, t.path()), expected);
  }
}

TEST(ScannerRules, ShouldSkipDir) {
  struct Case {
    const char* parent;
    const char* name;
    PathStyle style;
    bool skip;
  };
  const PathStyle W = PathStyle::Windows, P = PathStyle::Posix;
  const Case cases[] = {
      // The listed names, as they are or in lower case.
      {"C:\\", "Windows", W, true},
      {"C:\\", "WINDOWS", W, false},
      {"C:\\", "windows", W, false},
      {"C:\\", "$Recycle.Bin", W, true},
      {"C:\\", "$RECYCLE.BIN", W, true},
      {"C:\\", "System Volume Information", W, true},
      {"C:\\", "SYSTEM VOLUME INFORMATION", W, false},
      {"/home/ann/app", "node_modules", P, true},
      {"/home/ann/app", "Build", P, true},
      {"/home/ann/app", "BUILD", P, true},
      {"/home/ann/app", "builds", P, false},
      {"/home/ann/app", "dist", P, true},
      // Hidden names: a leading dot and more than one character.
      {"/home/ann", ".env", P, true},
      {"/home/ann", ".", P, false},
      {"/home/ann", "a.git", P, false},
      // ProgramData: only the way to Microsoft/Windows, then the general rule.
      {"C:\\", "ProgramData", W, false},
      {"C:\\ProgramData", "Microsoft", W, false},
      {"C:\\ProgramData", "Package Cache", W, true},
      {"C:\\ProgramData", "readme.txt", W, true},
      {"C:\\ProgramData\\Microsoft", "Windows", W, false},
      {"C:\\ProgramData\\Microsoft", "Crypto", W, true},
      {"C:\\ProgramData\\Microsoft\\Windows", "Start Menu", W, false},
      {"C:\\ProgramData\\Microsoft\\Windows", "Caches", W, false},
      {"C:\\ProgramData\\Microsoft\\Windows", "node_modules", W, true},
      {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs", "App.lnk", W, false},
      {"C:/PROGRAMDATA", "programs", W, false},
      // ProgramData is a Windows folder: on a POSIX path its rule never applies.
      {"/srv/ProgramData\\Microsoft\\Windows", "Caches", P, false},
      {"/srv/ProgramData/Microsoft/Windows", "Caches", P, false},
      {"/home/ann/myprogramdata_stuff", "notes.txt", P, false},
      {"/home/ann", "ProgramData", P, false},
      {"/home/ann/ProgramData", "node_modules", P, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shouldSkipDir(c.parent, c.name, c.style), c.skip) << c.parent << " | " << c.name;
}

TEST(ScannerRules, EntryKindComesFromTheListingAndUnknownCostsOneLstat) {
  TempDir t;
  makeDir(t / "d");
  makeFile(t / "f");
  fs::create_directory_symlink("d", t / "ld");
  fs::create_symlink("missing", t / "lx");
  int dfd = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dfd, 0);
  struct Case {
    const char* name;
    unsigned char dtype;
    bool folder;
  };
  const Case cases[] = {
      {"d", DT_UNKNOWN, true},
      {"f", DT_UNKNOWN, false},
      {"ld", DT_UNKNOWN, false},  // a link to a folder is not followed
      {"lx", DT_UNKNOWN, false},
      {"gone", DT_UNKNOWN, false},
      {"d", DT_LNK, false},
      // A known kind is trusted as it is: no look at the disk.
      {"f", DT_DIR, true},
      {"d", DT_REG, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::direntKind(dfd, c.name, c.dtype) == platform::FileKind::Folder, c.folder)
        << c.name << " type " << int(c.dtype);
  ::close(dfd);
}

TEST(ScannerDriveType, RotationalFlagFromSysfs) {
  TempDir t;
  const std::string sys = t / "sys";
  auto write = [](const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  };
  write(sys + "/devices/disk0/queue/rotational", "1\n");
  write(sys + "/devices/disk0/disk0p1/partition", "1\n");
  makeDir(sys + "/devices/disk0/other");  // not a partition: borrows nothing
  write(sys + "/devices/disk1/queue/rotational", "0\n");
  write(sys + "/devices/disk1/disk1p2/partition", "2\n");
  write(sys + "/devices/odd/queue/rotational", "garbage");
  makeDir(sys + "/devices/noqueue");
  makeDir(sys + "/dev/block");
  const std::pair<const char*, const char*> links[] = {
      {"8:0", "disk0"},    {"8:1", "disk0/disk0p1"}, {"8:2", "disk0/other"},
      {"8:16", "disk1"},   {"8:18", "disk1/disk1p2"}, {"9:0", "odd"},
      {"9:1", "noqueue"},
  };
  for (auto& [dev, target] : links)
    fs::create_directory_symlink(std::string("../../devices/") + target, sys + "/dev/block/" + dev);

  struct Case {
    unsigned major, minor;
    bool ssd;
  };
  const Case cases[] = {
      {8, 0, false},  {8, 1, false}, {8, 2, true}, {8, 16, true}, {8, 18, true},
      {9, 0, true},   {9, 1, true},  {7, 7, true},  // no such device
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::ssdFromSysfs(sys, c.major, c.minor), c.ssd) << c.major << ":" << c.minor;
}

// The root's own device number in a sysfs tree of the test's making: the
// answer follows the tree, is asked once per device, and a missing root counts
// as solid-state.
TEST(ScannerDriveType, IsSSDReadsTheRootsDeviceOnceAndCountsUnknownAsSolidState) {
  TempDir t;
  const std::string root = t / "root";
  makeDir(root);
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  const std::string dev = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  auto fakeSys = [&](const std::string& name, const std::string& rotational) {
    const std::string sys = t / name;
    makeDir(sys + "/devices/disk/queue");
    std::ofstream(sys + "/devices/disk/queue/rotational") << rotational;
    makeDir(sys + "/dev/block");
    fs::create_directory_symlink("../../devices/disk", sys + "/dev/block/" + dev);
    return sys;
  };
  const std::string rotating = fakeSys("sys-rotating", "1\n");
  const std::string solid = fakeSys("sys-solid", "0\n");

  EXPECT_FALSE(platform::IsSolidState(root, rotating));
  EXPECT_TRUE(platform::IsSolidState(root, solid));
  // The disk's answer is kept: a changed sysfs file is not read again.
  std::ofstream(rotating + "/devices/disk/queue/rotational") << "0\n";
  std::ofstream(solid + "/devices/disk/queue/rotational") << "1\n";
  EXPECT_FALSE(platform::IsSolidState(root, rotating));
  EXPECT_TRUE(platform::IsSolidState(root, solid));
  EXPECT_FALSE(platform::IsSolidState(root + "/.", rotating));  // another spelling of the same device

  EXPECT_TRUE(platform::IsSolidState("/no/such/kestrova/root", rotating));
}

std::vector<std::pair<std::string, bool>> storedRows(Cache& cache, const std::string& root) {
  std::vector<std::pair<std::string, bool>> out;
  auto conn = cache.GetDB().reader();
  auto st = conn->prepare("SELECT path, is_dir FROM files ORDER BY path");
  EXPECT_TRUE(st.ok()) << st.err.str();
  if (!st.ok()) return out;
  for (;;) {
    auto row = st.value.step();
    EXPECT_TRUE(row.ok()) << row.err.str();
    if (!row.ok() || !row.value) break;
    out.emplace_back(rel(root, st.value.getText(0)), st.value.getInt(1) != 0);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The secondary indexes a scan of an empty index builds at its end.
std::int64_t secondaryIndexes(Cache& cache) {
  auto conn = cache.GetDB().reader();
  auto st = conn->prepare(
      "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
      "('idx_files_norm_filename', 'idx_files_directory', 'idx_files_folders')");
  if (!st.ok() || !st.value.step().value) return -1;
  return st.value.getInt(0);
}

TEST(BuildCacheForRoot, StoresTheWalkAndReportsProgress) {
  TempDir t;
  TempDir dbDir;
  Listing expected = buildFixture(t);
  std::ofstream(t / "src/main.cpp") << "int main() {}";
  auto cache = Cache::openFile(dbDir / "index.db");
  LogCapture logs;
  std::vector<std::int64_t> progress;
  Error err = BuildCacheForRoot(Context::background(), t.path(), *cache,
                                [&](std::int64_t n) { progress.push_back(n); });
  ASSERT_TRUE(err.ok()) << err.str();
  EXPECT_TRUE(cache->HasRoot(t.path()));
  EXPECT_TRUE(cache->GetRootState(t.path()).complete());
  EXPECT_EQ(storedRows(*cache, t.path()), expected);
  EXPECT_EQ(secondaryIndexes(*cache), 3);
  // Each row has the size and time the walk read, links not followed.
  for (const char* rel : {"", "src", "src/main.cpp", "links/to_dir", "links/dangling"}) {
    const std::string path = rel[0] ? t / rel : t.path();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    auto conn = cache->GetDB().reader();
    auto q = conn->prepare("SELECT file_size, modified_at FROM files WHERE path = ?");
    ASSERT_TRUE(q.ok());
    q.value.bindAll(path);
    ASSERT_TRUE(q.value.step().value) << path;
    if (!S_ISDIR(st.st_mode)) EXPECT_EQ(q.value.getInt(0), st.st_size) << path;
    EXPECT_EQ(q.value.getInt(1), std::max<std::int64_t>(st.st_mtim.tv_sec, 1)) << path;
  }
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), fileCount(expected));
  EXPECT_TRUE(logs.contains("[CACHE WORKER] Starting scan for root: " + t.path()));
  EXPECT_TRUE(logs.contains("[CACHE WORKER] Scan complete for " + t.path() + "."));
  EXPECT_FALSE(logs.contains("canceled"));
}

TEST(BuildCacheForRoot, CancelledScanKeepsStoredBatchesAndLogsTheCancel) {
  TempDir t;
  TempDir dbDir;
  // More entries than the scan stores in one transaction, so that the cancel
  // at the second progress call leaves most of the tree unstored.
  buildLargeTree(t, 24, 1000);
  const std::size_t total = 24 * 1000 + 24 + 1;
  auto cache = Cache::openFile(dbDir / "index.db");
  auto ctx = Context::withCancel(Context::background());
  LogCapture logs;
  std::vector<std::int64_t> progress;
  Error err = BuildCacheForRoot(ctx, t.path(), *cache, [&](std::int64_t n) {
    progress.push_back(n);
    if (progress.size() == 2) ctx->cancel();
  });
  EXPECT_EQ(err.message(), "context canceled");
  EXPECT_TRUE(cache->HasRoot(t.path()));
  // Registered but unfinished: the next start scans it again.
  EXPECT_FALSE(cache->GetRootState(t.path()).complete());
  auto rows = storedRows(*cache, t.path());
  EXPECT_GT(rows.size(), 1u);
  EXPECT_LT(rows.size(), total);
  EXPECT_EQ(secondaryIndexes(*cache), 3);
  // No progress after the cancel, and every file a progress call counted is stored.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0], 0);
  EXPECT_GT(progress[1], 0);
  EXPECT_GE(fileCount(rows), progress[1]);
  EXPECT_TRUE(logs.contains("[CACHE WORKER] Scan was canceled for root: " + t.path()));
  EXPECT_FALSE(logs.contains("Scan complete"));
}

TEST(BuildCacheForRoot, MissingRootStoresOnlyTheRootEntry) {
  // A root that cannot be listed is passed over like any unreadable folder:
  // the scan succeeds with the root entry alone.
  TempDir dbDir;
  auto cache = Cache::openFile(dbDir / "index.db");
  const std::string root = dbDir / "missing";
  Error err = BuildCacheForRoot(Context::background(), root, *cache, nullptr);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(storedRows(*cache, root), (Listing{{"", true}}));
}

}  // namespace
}  // namespace kestrova
