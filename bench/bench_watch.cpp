// bench_watch: how the index keeps up with the disk, on a generated tree.
//
//   bench_watch [COUNT] [--seed N] [--creates N] [--keep] [--no-engine]
//               [--tree DIR] [--first-index-only]
//
// 1. Tree: COUNT (default 1,000,000) corpus entries created under a fresh
//    temporary folder (files get small sizes, no text), synced, then a pause
//    of two seconds so that no folder changes in the second the index starts.
//    Timed apart; no figure. With --tree, the tree of an earlier --keep run
//    (its "t" folder) is indexed instead; step 6 adds its files to it.
// 2. Bare walk: every folder listed with readdir on one thread, nothing looked
//    at per entry and no rule applied (median of 3); and plocate's `updatedb`
//    over the same tree when it is installed. The page cache is warm for all.
// 3. First index: BuildCacheForRoot into a fresh file-backed index, sizes and
//    times read during the walk (elapsed and CPU time), with the search engine attached and following
//    every write as in the program (--no-engine leaves it out); the rows left
//    without a size or time when it returns (the goal: none), and the ratios
//    to updatedb and the bare walk.
// 4. Reconciliation of the unchanged tree, as at a restart: every stored
//    folder looked at once, none listed again; ratio to the bare walk.
// 5. Watches: a watcher reconciles the drive as at start-up and watches every
//    folder on the way (up to fs.inotify.max_user_watches): time and count.
// 6. Event-to-row latency: --creates (default 10,000) files created deep in the
//    tree at about 2,000 per second; for each, the time from its creation to
//    its row in the index (another connection polls the new rows); p50, p95.
// 7. Memory: the peak (VmHWM) from the first index on, and the resident size
//    once the watcher has settled.
// --first-index-only stops after step 4.
//
// Every line is "name: value unit". Nothing here is a test.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "core/context.h"
#include "core/timefmt.h"
#include "corpus.h"
#include "index/cache.h"
#include "indexer/reconcile.h"
#include "indexer/scanner.h"
#include "indexer/watcher.h"
#include "search/engine.h"

using namespace kestrova;
using namespace kestrova::bench;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void line(const std::string& name, const std::string& value, const std::string& unit = "") {
  std::printf("%s: %s%s%s\n", name.c_str(), value.c_str(), unit.empty() ? "" : " ", unit.c_str());
  std::fflush(stdout);
}
std::string num(double v, int digits) { return fmt::format("{:.{}f}", v, digits); }
std::string mibOf(long kib) { return kib < 0 ? "n/a" : num(double(kib) / 1024.0, 1); }

// Folders listed by a plain depth-first readdir walk; answers the entries seen.
long long bareWalk(const std::string& root) {
  long long entries = 0;
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
      ++entries;
      if (e->d_type == DT_DIR) stack.push_back(dir + "/" + e->d_name);
    }
    ::closedir(d);
  }
  return entries;
}

// CPU seconds (user and system) of this process's threads, or of its waited-for children.
double cpuSeconds(int who) {
  rusage u {};
  ::getrusage(who, &u);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

struct Child {
  int exitCode = -1;
  double secs = 0;
  double cpu = 0;
};
Child runChild(const std::vector<std::string>& argv) {
  Child out;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto t0 = Clock::now();
  const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
  pid_t pid = ::fork();
  if (pid < 0) return out;
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out.secs = seconds(Clock::now() - t0);
  out.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
  if (WIFEXITED(status)) out.exitCode = WEXITSTATUS(status);
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size() - 1) + 0.5))];
}

long long count(Cache& c, const std::string& sql) {
  auto conn = c.GetDB().reader();
  auto st = conn->prepare(sql);
  if (!st.ok()) return -1;
  auto row = st.value.step();
  return row.ok() && row.value ? st.value.getInt(0) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t entries = 1'000'000, seed = 1, creates = 10'000;
  bool keep = false, withEngine = true, firstIndexOnly = false;
  std::string givenTree;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::uint64_t& out) {
      if (i + 1 >= argc || !parseNumber(argv[++i], out)) {
        std::fprintf(stderr, "bench_watch: %s needs a number\n", a.c_str());
        std::exit(2);
      }
    };
    if (a == "--seed") value(seed);
    else if (a == "--creates") value(creates);
    else if (a == "--keep") keep = true;
    else if (a == "--no-engine") withEngine = false;
    else if (a == "--first-index-only") firstIndexOnly = true;
    else if (a == "--tree" && i + 1 < argc) givenTree = argv[++i];
    else if (!parseNumber(a, entries)) {
      std::fprintf(stderr,
                   "usage: bench_watch [COUNT] [--seed N] [--creates N] [--keep] [--no-engine] "
                   "[--tree DIR] [--first-index-only]\n");
      return 2;
    }
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string work = fmt::format("{}/kw-{}", tmp && *tmp ? tmp : "/tmp", ::getpid());
  std::filesystem::create_directories(work);
  const std::string root = givenTree.empty() ? work + "/t" : givenTree;
  line("load average at start", [] {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
  }());

  // ---- 1. The tree ----
  if (givenTree.empty()) {
    auto t0 = Clock::now();
    std::vector<CorpusEntry> chunk;
    Error err;
    generateCorpus({root, entries, seed}, [&](const CorpusEntry& e) {
      chunk.push_back(e);
      if (chunk.size() == 20000) {
        if (!err) err = materialiseCorpus(root, chunk);
        chunk.clear();
      }
    });
    if (!err && !chunk.empty()) err = materialiseCorpus(root, chunk);
    if (err) {
      std::fprintf(stderr, "bench_watch: %s\n", err.str().c_str());
      return 1;
    }
    ::sync();
    line("tree entries", std::to_string(entries), "entries");
    line("tree creation (not a figure)", num(seconds(Clock::now() - t0), 1), "s");
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }

  // ---- 2. Bare walk and updatedb ----
  bareWalk(root);  // warms the page cache
  std::vector<double> walks;
  long long walked = 0;
  for (int i = 0; i < 3; ++i) {
    auto t0 = Clock::now();
    walked = bareWalk(root);
    walks.push_back(seconds(Clock::now() - t0));
  }
  const double bare = percentile(walks, 0.5);
  line("bare walk entries", std::to_string(walked), "entries");
  line("bare walk (readdir only, one thread, median of 3)", num(bare, 2), "s");

  double updatedbSecs = 0, updatedbCpu = 0;
  const std::string updatedb = findOnPath("updatedb");
  if (updatedb.empty()) {
    line("updatedb", "skipped", "(install plocate: scripts/setup)");
  } else {
    auto u = runChild({updatedb, "-l", "0", "-U", root, "-o", work + "/plocate.db", "--prunepaths",
                       "", "--prunenames", "", "--prunefs", "", "--prune-bind-mounts", "no"});
    if (u.exitCode == 0) {
      updatedbSecs = u.secs;
      line("updatedb (plocate) time", num(u.secs, 2), "s");
      line("updatedb CPU time (user+sys)", num(u.cpu, 2), "s");
      updatedbCpu = u.cpu;
    } else {
      line("updatedb", "failed", fmt::format("(exit {})", u.exitCode));
    }
  }

  // ---- 3. First index ----
  {
    std::ofstream("/proc/self/clear_refs") << "5";
  }
  const std::string dbPath = work + "/index.db";
  auto cache = Cache::openFile(dbPath);
  auto ctx = Context::background();
  // As at a first start: the engine loads the empty index and then follows
  // every row the scan writes through its triggers on the writer connection.
  std::shared_ptr<SearchEngine> engine;
  if (withEngine) {
    engine = SearchEngine::attach(cache);
    if (!engine || !engine->waitReady(std::chrono::seconds(30))) {
      std::fprintf(stderr, "bench_watch: the search engine did not load\n");
      return 1;
    }
  }
  auto b0 = Clock::now();
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  if (Error err = BuildCacheForRoot(ctx, root, *cache, nullptr)) {
    std::fprintf(stderr, "bench_watch: BuildCacheForRoot: %s\n", err.str().c_str());
    return 1;
  }
  const double build = seconds(Clock::now() - b0);
  // All of this process's threads, the search engine's included: a figure
  // that a busy machine disturbs less than the elapsed time.
  const double buildCpu = cpuSeconds(RUSAGE_SELF) - cpu0;
  const long long rows = count(*cache, "SELECT count(*) FROM files");
  const long long bareRows = count(*cache, "SELECT count(*) FROM files WHERE modified_at <= 0");
  line("first index with sizes and times", num(build, 2), "s");
  line("first index CPU time (user+sys, all threads)", num(buildCpu, 2), "s");
  line("rows", std::to_string(rows), "rows");
  line("rows without size and time when the first index is built", std::to_string(bareRows), "rows");
  if (engine) line("rows in the search engine when the first index is built", std::to_string(engine->figures().rows), "rows");
  line("ratio first index / bare walk", num(build / bare, 1), "x");
  if (updatedbSecs > 0) {
    line("ratio first index / updatedb", num(build / updatedbSecs, 2), "x");
    line("first index within 3x updatedb (goal)", build <= 3 * updatedbSecs ? "met" : "missed");
    if (updatedbCpu > 0) line("ratio CPU time first index / updatedb", num(buildCpu / updatedbCpu, 2), "x");
  }

  // ---- 4. Unchanged reconciliation ----
  {
    const RootState state = cache->GetRootState(root);
    ReconcileOptions o;
    o.changedSince = state.checkedAt;
    auto r0 = Clock::now();
    auto r = reconcileRoot(ctx, root, *cache, o);
    const double secs = seconds(Clock::now() - r0);
    if (r.err) {
      line("reconciliation", "failed", r.err.str());
    } else {
      line("reconciliation of the unchanged tree", num(secs, 2), "s");
      line("folders looked at / listed again",
           fmt::format("{} / {}", r.value.foldersChecked, r.value.foldersListed));
      line("ratio reconciliation / bare walk", num(secs / bare, 2), "x");
      line("reconciliation within 2x a bare walk (goal)", secs <= 2 * bare ? "met" : "missed");
    }
  }

  if (firstIndexOnly) {
    line("peak memory from the first index on (VmHWM)", mibOf(procStatusKiB("VmHWM")), "MiB");
    if (engine) engine->detach();
    cache->Close();
    std::error_code ec;
    if (!keep || !givenTree.empty()) std::filesystem::remove_all(work, ec);
    return 0;
  }

  // ---- 5. Watches ----
  ::setenv("KESTROVA_ROOTS", root.c_str(), 1);
  auto made = Watcher::NewWatcher(ctx, cache, nullptr);
  if (!made.ok()) {
    std::fprintf(stderr, "bench_watch: %s\n", made.err.str().c_str());
    return 1;
  }
  auto watcher = made.value;
  watcher->Start();
  {
    auto w0 = Clock::now();
    watcher->reconcile({root});
    watcher->waitIdle(std::chrono::minutes(30));
    line("watch set-up (start-up reconciliation with a watch per folder)",
         num(seconds(Clock::now() - w0), 2), "s");
    line("folders watched", std::to_string(watcher->watchCount()), "watches");
    line("stored folders",
         std::to_string(count(*cache, "SELECT count(*) FROM files WHERE is_dir = 1")), "folders");
  }

  // ---- 6. Event-to-row latency ----
  {
    // The deepest stored folders that are watched (not below a skipped one).
    std::vector<std::string> deep;
    {
      auto conn = cache->GetDB().reader();
      auto st = conn->prepare(
          "SELECT path FROM files WHERE is_dir = 1 ORDER BY length(path) - "
          "length(replace(path, '/', '')) DESC LIMIT 20");
      if (st.ok())
        while (true) {
          auto row = st.value.step();
          if (!row.ok() || !row.value) break;
          deep.push_back(st.value.getText(0));
        }
    }
    if (deep.empty()) deep.push_back(root);
    std::mutex mu;
    std::unordered_map<std::string, Clock::time_point> createdAt, seenAt;
    std::atomic<bool> done{false};
    long long lastId = count(*cache, "SELECT ifnull(max(id), 0) FROM files");
    std::thread poller([&] {
      auto conn = cache->GetDB().reader();
      while (!done) {
        auto st = conn->prepare("SELECT id, path FROM files WHERE id > ? ORDER BY id");
        if (st.ok()) {
          st.value.bindAll(static_cast<std::int64_t>(lastId));
          const auto now = Clock::now();
          std::lock_guard lock(mu);
          while (true) {
            auto row = st.value.step();
            if (!row.ok() || !row.value) break;
            lastId = st.value.getInt(0);
            seenAt.emplace(st.value.getText(1), now);
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    const auto c0 = Clock::now();
    for (std::uint64_t i = 0; i < creates; ++i) {
      const std::string p = fmt::format("{}/bench-new-{}.dat", deep[i % deep.size()], i);
      {
        std::lock_guard lock(mu);
        createdAt[p] = Clock::now();
      }
      int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) {
        (void)!::write(fd, "data", 4);
        ::close(fd);
      }
      std::this_thread::sleep_until(c0 + std::chrono::microseconds(500) * (i + 1));
    }
    auto deadline = Clock::now() + std::chrono::minutes(2);
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(mu);
        std::size_t seen = 0;
        for (const auto& [p, t] : createdAt) seen += seenAt.count(p);
        if (seen == createdAt.size()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    done = true;
    poller.join();
    std::vector<double> ms;
    for (const auto& [p, t] : createdAt)
      if (auto it = seenAt.find(p); it != seenAt.end())
        ms.push_back(std::chrono::duration<double, std::milli>(it->second - t).count());
    line("creates", std::to_string(createdAt.size()), "files");
    line("rows that arrived", std::to_string(ms.size()), "rows");
    line("event-to-row latency p50", num(percentile(ms, 0.5), 0), "ms");
    line("event-to-row latency p95", num(percentile(ms, 0.95), 0), "ms");
  }

  // ---- 7. Memory ----
  watcher->waitIdle(std::chrono::minutes(1));
  line("peak memory from the first index on (VmHWM)", mibOf(procStatusKiB("VmHWM")), "MiB");
  line("idle memory with the watcher running (VmRSS)", mibOf(procStatusKiB("VmRSS")), "MiB");

  watcher->Stop();
  if (engine) engine->detach();
  cache->Close();
  if (!keep || !givenTree.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
  } else {
    line("kept", work);
  }
  return 0;
}
