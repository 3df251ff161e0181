// bench_search: the first index of a real folder tree and the searches over
// it, each figure beside a standard tool on the same tree in the same run.
//
//   bench_search [COUNT] [--rows N] [--seed N] [--reps N] [--keyword-files N]
//                [--keep-tree DIR] [--keep] [--no-other-strategy]
//
// 1. Tree: COUNT (default 1,000,000) corpus entries are created on disk under
//    a fresh temporary folder, text files with a few lines of words, and
//    synced. This takes minutes and is timed apart; it is no figure. With
//    --keep-tree DIR the tree lives in DIR/t and is reused by later runs
//    with the same COUNT and seed (DIR/t.stamp says which). --rows N picks a
//    COUNT whose tree leaves at least N rows in the index once the scanner has
//    left out tool and hidden folders.
// 2. First index: `find <root> > /dev/null` (the cost of walking the tree),
//    each scan strategy walking alone, then BuildCacheForRoot into a fresh
//    file-backed index (the strategy the scanner picks for this disk), and the
//    other strategy with AddPaths timed inside it. updatedb builds plocate's
//    database of the same tree. The page cache is warm for all of them: the
//    tree was just written and find reads it once before it is timed.
// 3. The metadata pass (EnrichMetadataBatch of 500 rows, as the cache manager
//    asks, back to back until none is left) so size and date filters see
//    sizes and times.
// 4. The in-memory search engine is attached and loads its table (load time,
//    the table's bytes, the process's resident memory before and after).
//    A fixed mix of queries in classes through SearchFromCache with the
//    engine, each query once to warm up and then --reps times (default 5);
//    p50 and p95 per class; the same queries through the SQL reference
//    (SQLite alone) beside them, with the ratio.
//    The name classes are compared with `plocate -i -b -l 1000 -d <db>` on
//    equal terms: plocate matches base names only and stops at 1,000 matches,
//    as the search matches names and answers at most 1,000 results, and both
//    sides are timed as whole processes from start to exit (the search by
//    this program started again with --one-query, which opens the index and
//    runs the one search). The in-process search time is printed beside it.
//    For those queries the full-text MATCH is also timed alone: the rest of a
//    search's time is the join, the ranking clause and the records.
// 5. Keyword check: --keyword-files (default 20,000) text files that the
//    check reads, checked for one word by concurrentContentSearch and by
//    `grep -rli` over the same list (xargs), median of three runs each.
//
// Every line is "name: value unit". Nothing here is a test.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/context.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "bench_util.h"
#include "corpus.h"
#include "index/cache.h"
#include "search/content_search.h"
#include "search/engine.h"
#include "search/executor.h"
#include "search/intent.h"
#include "search/query_builder.h"
#include "indexer/scanner.h"

namespace {

using namespace kestrova;
using namespace kestrova::platform;
using namespace kestrova::bench;
using kestrova::bench::CorpusEntry;
using kestrova::bench::CorpusOptions;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDefaultCount = 1'000'000;
constexpr std::size_t kDefaultKeywordFiles = 20'000;
constexpr int kDefaultReps = 5;
constexpr int kMetadataBatch = 500;  // what the cache manager asks for per tick
constexpr std::size_t kMaterialiseChunk = 1 << 16;
constexpr const char* kKeyword = "kestrel";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double mib(double bytes) { return bytes / (1024.0 * 1024.0); }
std::string num(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }

// ---- Output: aligned "name: value unit" lines, printed as they come ----

void line(const std::string& name, const std::string& value, const std::string& unit = "") {
  std::string out = fmt::format("{:<56} {:>12}", name + ":", value);
  if (!unit.empty()) out += " " + unit;
  std::puts(out.c_str());
  std::fflush(stdout);
}

void section(const std::string& title) {
  std::printf("\n== %s\n", title.c_str());
  std::fflush(stdout);
}

// ---- Process and file facts ----

// Sets VmHWM back to the current resident size, so the next reading is the
// peak of what ran in between. False on kernels without it.
bool resetPeakRss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

std::string mibText(long kib) { return kib < 0 ? "n/a" : num(mib(double(kib) * 1024), 1); }

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a.empty() ? "n/a" : a + " " + b + " " + c;
}

void removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// The run's own folder: "<TMPDIR or /tmp>/kb-<pid>-<n>". Its name has no
// letters that the name queries look for, so plocate, which matches the whole
// path, does not match every entry through the root alone.
struct WorkDir {
  std::string path;
  bool keep = false;
  WorkDir() {
    const char* base = std::getenv("TMPDIR");
    std::string dir = base && *base ? base : "/tmp";
    for (int n = 0; n < 1000 && path.empty(); ++n) {
      std::string p = fmt::format("{}/kb-{}-{}", dir, ::getpid(), n);
      if (::mkdir(p.c_str(), 0700) == 0) path = p;
    }
  }
  ~WorkDir() {
    if (!path.empty() && !keep) removeTree(path);
  }
};

// ---- Child processes ----

struct ChildRun {
  bool started = false;
  int exitCode = -1;  // -1: ended by a signal
  double secs = 0;
  long maxRssKiB = 0;
  long long lines = 0;  // only when counted
  std::string error;
};

// Runs `argv` with standard input from `stdinPath` (/dev/null when empty) and
// standard output to /dev/null, or through a pipe whose lines are counted.
// Standard error stays the terminal's. The time is wall time from fork to
// reaping.
ChildRun runChild(const std::vector<std::string>& argv, bool countLines,
                  const std::string& stdinPath = "") {
  ChildRun out;
  int fds[2] = {-1, -1};
  if (countLines && ::pipe2(fds, O_CLOEXEC) != 0) {
    out.error = fmt::format("pipe: {}", errnoText(errno));
    return out;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid < 0) {
    out.error = fmt::format("fork: {}", errnoText(errno));
    return out;
  }
  if (pid == 0) {
    int in = ::open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
    int o = countLines ? fds[1] : ::open("/dev/null", O_WRONLY);
    if (in < 0 || o < 0) _exit(126);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  out.started = true;
  if (countLines) {
    ::close(fds[1]);
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.lines += std::count(buf, buf + n, '\n');
    }
    ::close(fds[0]);
  }
  int status = 0;
  struct rusage ru {};
  while (::wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      out.error = fmt::format("wait: {}", errnoText(errno));
      return out;
    }
  }
  out.secs = seconds(Clock::now() - t0);
  out.maxRssKiB = ru.ru_maxrss;
  if (WIFEXITED(status)) out.exitCode = WEXITSTATUS(status);
  if (out.exitCode == 127) out.error = argv[0] + ": cannot run";
  return out;
}

// ---- Statistics ----

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[(v.size() - 1) / 2];
}

// Nearest rank: the smallest sample with at least p% of the samples at or
// below it.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * double(v.size())));
  return v[std::max<std::size_t>(rank, 1) - 1];
}

std::string msText(double ms) { return std::isnan(ms) ? "n/a" : num(ms, ms < 10 ? 2 : 1); }

// ---- The tree ----

// The extensions the keyword check reads (it skips every other file unread),
// so that its candidates cost it a read, as they cost grep one.
bool checkedExtension(std::string_view name) {
  static const std::unordered_set<std::string> exts = {
      "txt", "md", "log",  "json", "xml", "html", "css", "js",   "ts",  "tsx", "jsx",
      "go",  "py", "java", "c",    "cpp", "h",    "sh",  "yaml", "yml", "csv"};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return exts.count(ext) > 0;
}

struct TreeFacts {
  std::size_t entries = 0, folders = 0, textFiles = 0;
  std::size_t kept = 0;                // entries the scanner stores (the root not counted)
  std::vector<std::string> checkable;  // stored text files the keyword check reads
};

// Walks the corpus in memory: what the scanner will keep and which files the
// keyword check can take. `each` sees every entry (to materialise it).
TreeFacts treeFacts(const CorpusOptions& opt, const std::function<void(const CorpusEntry&)>& each) {
  TreeFacts f;
  std::unordered_set<std::string> dropped;  // folders the scanner leaves out, with their contents
  bench::generateCorpus(opt, [&](const CorpusEntry& e) {
    ++f.entries;
    f.folders += e.isDir;
    if (each) each(e);
    const auto slash = e.path.rfind('/');
    const std::string_view parent(e.path.data(), slash);
    const std::string_view name = std::string_view(e.path).substr(slash + 1);
    const bool text = !e.isDir && bench::isTextName(name);
    f.textFiles += text;
    bool drop = dropped.count(std::string(parent)) > 0 || shouldSkipDir(parent, name);
    if (drop) {
      if (e.isDir) dropped.insert(e.path);
      return;
    }
    ++f.kept;
    if (text && checkedExtension(name)) f.checkable.push_back(e.path);
  });
  return f;
}

std::size_t keptFor(const std::string& root, std::size_t count, std::uint64_t seed) {
  return treeFacts({root, count, seed}, nullptr).kept;
}

// A tree size whose index holds at least `rows` rows besides the root's own,
// within about one percent of the smallest such size. What the scanner keeps
// does not grow evenly with the tree (a code project with its tool folders
// lands whole or not at all), so this steps in one-percent strides from an
// estimate instead of solving for the size.
std::size_t countForRows(const std::string& root, std::size_t rows, std::uint64_t seed) {
  const std::size_t atRows = std::max<std::size_t>(keptFor(root, rows, seed), 1);
  std::size_t count =
      static_cast<std::size_t>(std::ceil(double(rows) * double(rows) / double(atRows)));
  auto stride = [](std::size_t c) { return std::max<std::size_t>(c / 100, 1); };
  while (keptFor(root, count, seed) < rows) count += stride(count);
  while (count > rows && keptFor(root, count - stride(count), seed) >= rows) count -= stride(count);
  return count;
}

// ---- Index helpers ----

long long queryInt(Cache& cache, const char* sql) {
  auto c = cache.GetDB().reader();
  auto st = c->prepare(sql);
  if (st.err) return -1;
  auto row = st.value.step();
  return row.ok() && row.value ? st.value.getInt(0) : -1;
}

long long dbBytes(const std::string& dbPath) {
  return fileSize(dbPath) + fileSize(dbPath + "-wal");
}

void removeDb(const std::string& dbPath) {
  for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((dbPath + suffix).c_str());
}

// ---- The query mix ----

struct Query {
  const char* cls;
  const char* text;
  bool content = false;      // search content on
  const char* keyword = "";  // keyword check on the candidates
  bool plocate = false;      // also time plocate with the words of `text`
  bool onePattern = false;   // plocate gets `text` as one pattern, spaces and all
};

// The classes whose queries are names of three or more characters.
bool isLongNameClass(std::string_view cls) {
  return cls == "exact names" || cls == "prefixes (3+ chars)" || cls == "multi-word";
}

const std::vector<Query>& queryMix() {
  static const std::vector<Query> mix = {
      {"exact names", "cover.jpg", false, "", true, true},
      {"exact names", "Résumé.pdf", false, "", true, true},
      {"exact names", "package.json", false, "", true, true},
      {"exact names", "README.md", false, "", true, true},
      {"exact names", "model.rs", false, "", true, true},
      {"prefixes (short)", "a", false, "", true},
      {"prefixes (short)", "re", false, "", true},
      {"prefixes (3+ chars)", "inv", false, "", true},
      {"prefixes (3+ chars)", "budg", false, "", true},
      {"prefixes (3+ chars)", "scree", false, "", true},
      {"prefixes (3+ chars)", "pars", false, "", true},
      {"multi-word", "meeting notes", false, "", true},
      {"multi-word", "tax return", false, "", true},
      {"multi-word", "bank statement final", false, "", true},
      {"multi-word", "broken mountains", false, "", true},
      {"extension filter", "pdf files"},
      {"extension filter", "python files"},
      {"extension filter", "invoice pdf"},
      {"extension filter", "jpg files"},
      {"category filter", "images"},
      {"category filter", "music"},
      {"category filter", "budget documents"},
      {"category filter", "parser code"},
      {"size and date filters", "files larger than 3kb"},
      {"size and date filters", "pdf smaller than 1kb"},
      {"size and date filters", "photos modified this week"},
      {"size and date filters", "report modified today"},
      {"count and statistics cards", "statistics"},
      {"count and statistics cards", "how many pdf files"},
      {"count and statistics cards", "how many folders"},
      {"count and statistics cards", "count of images"},
      {"content search on", "budget", true},
      {"content search on", "meeting notes", true},
      {"content search on", "parser", true},
      {"content search on", "kestrel", true},
      {"retries (loosened, name-only)", "budget zebra", false, "", true},
      {"retries (loosened, name-only)", "zebra invoice", false, "", true},
      {"retries (loosened, name-only)", "meetingnotes", false, "", true},
      {"retries (loosened, name-only)", "taxreturn", false, "", true},
      {"retries (loosened, name-only)", "qqxzvv", false, "", true},
      {"keyword check on results", "txt files", false, kKeyword},
      {"keyword check on results", "notes", false, "budget"},
  };
  return mix;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

std::string asciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct SearchRun {
  double ms = 0;
  std::size_t results = 0;
  std::string card;  // a card's figure ("123 files" or the statistics)
  std::string error;
};

// This program, started again with --one-query: the search as a whole
// process, timed the way plocate is.
std::string selfExe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::vector<std::string> oneQueryArgv(const std::string& dbPath, const std::string& root, const Query& q) {
  return {selfExe(), "--one-query", dbPath, root, q.content ? "1" : "0", q.keyword, q.text};
}

SearchRun searchOnce(Cache& cache, const std::string& root, const Query& q, SearchEngine* engine = nullptr) {
  bool searching = false;
  std::function<void()> cancelSearch;
  std::mutex mu;
  auto t0 = Clock::now();
  auto res = SearchFromCache(Context::background(), SearchSlot{searching, cancelSearch, mu}, cache,
                             root, q.content, q.text, q.keyword, nullptr, engine);
  SearchRun r;
  r.ms = seconds(Clock::now() - t0) * 1000;
  if (res.err) {
    r.error = res.err.str();
    return r;
  }
  r.results = res.value.size();
  if (r.results == 1 && res.value[0].path.rfind("query:", 0) == 0) r.card = res.value[0].sizeStr;
  return r;
}

// The full-text step of a name query alone: how many index rows its MATCH
// yields and how long finding them takes (median of three), so that the rest
// of a search's time is the join, the ranking clause and the result records.
struct MatchAlone {
  double ms = NAN;
  long long rows = -1;
};

MatchAlone matchAlone(Cache& cache, const Query& q) {
  MatchAlone out;
  const std::string fts = PrepareSearchQuery(AnalyzeIntent(q.text).CleanQuery);
  if (fts.empty()) return out;
  const std::string match = q.content ? fts : metadataMatch(fts);
  auto c = cache.GetDB().reader();
  std::vector<double> t;
  for (int i = 0; i < 3; ++i) {
    auto st = c->prepare("SELECT count(*) FROM context_search WHERE context_search MATCH ?");
    if (st.err) return out;
    st.value.bind(1, match);
    auto t0 = Clock::now();
    auto row = st.value.step();
    t.push_back(seconds(Clock::now() - t0) * 1000);
    if (!row.ok() || !row.value) return out;
    out.rows = st.value.getInt(0);
  }
  out.ms = median(t);
  return out;
}

// ---- Phases ----

struct Options {
  std::size_t count = kDefaultCount;
  std::size_t rows = 0;  // 0: COUNT is the tree size
  std::uint64_t seed = 42;
  int reps = kDefaultReps;
  std::size_t keywordFiles = kDefaultKeywordFiles;
  std::string keepTree;
  bool keep = false;
  bool otherStrategy = true;
};

// Attaches the in-memory engine and prints its load time and memory; null
// (with a message) when it does not load.
std::shared_ptr<SearchEngine> attachEngine(const std::shared_ptr<Cache>& cache) {
  const long rssNoEngine = procStatusKiB("VmRSS");
  auto l0 = Clock::now();
  auto engine = SearchEngine::attach(cache);
  if (!engine || !engine->waitReady(std::chrono::minutes(10))) {
    std::fprintf(stderr, "bench_search: the search engine did not load\n");
    return nullptr;
  }
  const double loadSecs = seconds(Clock::now() - l0);
  const auto fig = engine->figures();
  const long rssEngine = procStatusKiB("VmRSS");
  line("engine rows", std::to_string(fig.rows), "rows");
  line("engine table load time at start", num(loadSecs, 2), "s");
  line("engine table bytes (own count)", num(mib(double(fig.bytes)), 1), "MiB");
  line("resident without the engine", mibText(rssNoEngine), "MiB");
  line("resident with the engine", mibText(rssEngine), "MiB");
  line("engine's share of resident memory", mibText(rssEngine - rssNoEngine), "MiB");
  return engine;
}

int run(Options opt) {
  const auto runStart = Clock::now();
  WorkDir work;
  if (work.path.empty()) {
    std::fprintf(stderr, "bench_search: cannot create a temporary folder: %s\n",
                 errnoText(errno).c_str());
    return 1;
  }
  work.keep = opt.keep;
  section("machine");
  line("load average at start", loadAverage(), "(1, 5, 15 min)");
  line("logical processors", std::to_string(std::thread::hardware_concurrency()));

  // ---- The tree ----
  std::string root = work.path + "/t";
  std::string stampPath;
  if (!opt.keepTree.empty()) {
    if (auto err = makeDirs(opt.keepTree)) {
      std::fprintf(stderr, "bench_search: %s\n", err.str().c_str());
      return 1;
    }
    root = opt.keepTree + "/t";
    stampPath = opt.keepTree + "/t.stamp";
  }
  if (opt.rows > 0) opt.count = countForRows(root, opt.rows, opt.seed);
  const std::string stamp = fmt::format("count={} seed={} text=1\n", opt.count, opt.seed);

  section("tree");
  line("tree root", root);
  line("tree entries", std::to_string(opt.count), "entries");
  line("corpus seed", std::to_string(opt.seed));
  if (opt.rows > 0) line("tree sized for index rows", std::to_string(opt.rows), "rows");

  bool reuse = false;
  if (!stampPath.empty()) {
    auto rd = readFile(stampPath);
    struct stat st {};
    const bool rootExists = ::stat(root.c_str(), &st) == 0;
    if (!rd.err && rd.data == stamp && rootExists) {
      reuse = true;
    } else if (std::error_code ec; rootExists && !std::filesystem::is_empty(root, ec)) {
      std::fprintf(stderr,
                   "bench_search: %s holds another tree (or an unfinished one); remove it or "
                   "choose another --keep-tree folder\n",
                   root.c_str());
      return 1;
    }
  }

  std::vector<CorpusEntry> chunk;
  Error materr;
  auto m0 = Clock::now();
  auto flushChunk = [&] {
    if (!materr && !chunk.empty()) materr = bench::materialiseCorpus(root, chunk, {true, opt.seed});
    chunk.clear();
  };
  TreeFacts facts = treeFacts({root, opt.count, opt.seed}, [&](const CorpusEntry& e) {
    if (reuse) return;
    chunk.push_back(e);
    if (chunk.size() == kMaterialiseChunk) flushChunk();
  });
  if (!reuse) {
    flushChunk();
    ::sync();  // written back now, not during the timed phases
  }
  const double matSecs = seconds(Clock::now() - m0);
  chunk = {};
  if (materr) {
    std::fprintf(stderr, "bench_search: materialise: %s\n", materr.str().c_str());
    return 1;
  }
  if (!stampPath.empty() && !reuse) (void)writeFileAtomic(stampPath, stamp);
  line("tree folders", std::to_string(facts.folders), "folders");
  line("tree text files", std::to_string(facts.textFiles), "files");
  line("entries the scanner keeps (not tool/hidden)", std::to_string(facts.kept), "entries");
  if (reuse)
    line("tree creation", "reused", "(from an earlier run)");
  else {
    line("tree creation time (not a figure)", num(matSecs, 1), "s");
    line("tree creation rate", num(double(opt.count) / matSecs, 0), "entries/s");
  }

  // Keyword candidates: spread evenly over the stored text files.
  std::vector<std::string> candidates;
  {
    const std::size_t n = std::min(opt.keywordFiles, facts.checkable.size());
    for (std::size_t i = 0; i < n; ++i)
      candidates.push_back(std::move(facts.checkable[i * facts.checkable.size() / n]));
    facts.checkable = {};
  }

  // ---- First index ----
  section("first index");
  const std::string findExe = findOnPath("find");
  double findSecs = 0;
  long long findLines = 0;
  if (findExe.empty()) {
    line("find", "skipped", "(no find on PATH)");
  } else {
    auto warm = runChild({findExe, root}, true);  // also reads the tree into the cache
    findLines = warm.lines;
    std::vector<double> t;
    for (int i = 0; i < 3; ++i) t.push_back(runChild({findExe, root}, false).secs);
    findSecs = median(t);
    line("find entries listed (root included)", std::to_string(findLines), "entries");
    line("find <root> > /dev/null (median of 3)", num(findSecs, 2), "s");
    line("find rate", num(double(findLines) / findSecs, 0), "entries/s");
  }

  const bool ssd = IsSolidState(root);
  line("disk kind (queue/rotational)", ssd ? "solid-state" : "rotating",
       ssd ? "-> parallel walk" : "-> sequential walk");

  auto ctx = Context::background();
  // Each strategy walking alone, nothing stored: the walking share of a build.
  for (bool parallel : {false, true}) {
    std::int64_t seen = 0;
    auto cb = [&](std::int64_t, const std::vector<ScannedPath>& b) {
      seen += std::int64_t(b.size());
    };
    auto w0 = Clock::now();
    Error err = parallel ? scanFilesParallel(ctx, root, cb) : scanFilesSequential(ctx, root, cb);
    double s = seconds(Clock::now() - w0);
    std::string name = parallel ? "walk only, parallel" : "walk only, sequential";
    if (err) {
      line(name, "failed", err.str());
      continue;
    }
    line(name + " (entries reported)", std::to_string(seen), "entries");
    line(name + " time", num(s, 2), "s");
  }

  const std::string dbPath = work.path + "/index.db";
  long rssBefore = procStatusKiB("VmRSS");
  bool peakReset = resetPeakRss();
  auto cache = Cache::openFile(dbPath);
  auto b0 = Clock::now();
  Error buildErr = BuildCacheForRoot(ctx, root, *cache, nullptr);
  const double buildSecs = seconds(Clock::now() - b0);
  const long hwm = procStatusKiB("VmHWM");
  if (buildErr) {
    std::fprintf(stderr, "bench_search: BuildCacheForRoot: %s\n", buildErr.str().c_str());
    return 1;
  }
  const long long rows = queryInt(*cache, "SELECT count(*) FROM files");
  line("BuildCacheForRoot time", num(buildSecs, 2), "s");
  line("rows in index", std::to_string(rows), "rows");
  line("BuildCacheForRoot rate (rows stored)", num(double(rows) / buildSecs, 0), "rows/s");
  line("BuildCacheForRoot rate (tree entries)", num(double(opt.count) / buildSecs, 0), "entries/s");
  if (findSecs > 0) line("time ratio BuildCacheForRoot / find", num(buildSecs / findSecs, 1), "x");
  line("resident before the build", mibText(rssBefore), "MiB");
  line(peakReset ? "peak rss during the build (VmHWM)" : "peak rss of the process (VmHWM)",
       mibText(hwm), "MiB");
  line("index size (main + wal)", num(mib(double(dbBytes(dbPath))), 1), "MiB");
  // The target is about a tree of a million entries, measured on one; a
  // smaller tree says nothing about it (costs do not grow linearly).
  if (opt.count >= 1'000'000)
    line(fmt::format("first index of {} entries within 60 s (target)", opt.count), buildSecs <= 60 ? "met" : "missed",
         fmt::format("({:.1f} s measured)", buildSecs));
  else
    line("1,000,000 entries within 60 s (target)", "not measured",
         fmt::format("(this tree has {} entries; run with 1000000)", opt.count));
  bool ok = rows == static_cast<long long>(facts.kept) + 1;
  if (!ok)
    line("rows expected (kept entries + root)", std::to_string(facts.kept + 1), "rows  <- differs");

  if (opt.otherStrategy) {
    const std::string otherDb = work.path + "/index-other.db";
    auto other = Cache::openFile(otherDb);
    double storeSecs = 0;
    std::int64_t stored = 0;
    auto cb = [&](std::int64_t, const std::vector<ScannedPath>& b) {
      if (b.empty()) return;
      auto a0 = Clock::now();
      other->AddPaths(root, b);
      storeSecs += seconds(Clock::now() - a0);
      stored += std::int64_t(b.size());
    };
    const std::string name = ssd ? "sequential + AddPaths" : "parallel + AddPaths";
    resetPeakRss();
    auto o0 = Clock::now();
    Error err = ssd ? scanFilesSequential(ctx, root, cb) : scanFilesParallel(ctx, root, cb);
    const double s = seconds(Clock::now() - o0);
    const long ohwm = procStatusKiB("VmHWM");
    if (err) {
      line(name, "failed", err.str());
    } else {
      line(name + " time", num(s, 2), "s");
      line(name + " rate", num(double(stored) / s, 0), "rows/s");
      line(name + ", of which in AddPaths", num(storeSecs, 2), "s");
      if (findSecs > 0) line("time ratio " + name + " / find", num(s / findSecs, 1), "x");
      line(name + " peak rss (VmHWM)", mibText(ohwm), "MiB");
    }
    other->Close();
    other.reset();
    removeDb(otherDb);
  }

  // plocate's database of the same tree.
  const std::string updatedb = findOnPath("updatedb"), plocate = findOnPath("plocate");
  const std::string plocateDb = work.path + "/plocate.db";
  bool havePlocate = false;
  if (updatedb.empty() || plocate.empty()) {
    line("plocate", "skipped", "(install the plocate package: scripts/setup)");
  } else {
    auto u = runChild({updatedb, "-l", "0", "-U", root, "-o", plocateDb, "--prunepaths", "",
                       "--prunenames", "", "--prunefs", "", "--prune-bind-mounts", "no"},
                      false);
    if (u.exitCode != 0) {
      line("updatedb", "failed", fmt::format("(exit {}) {}", u.exitCode, u.error));
    } else {
      havePlocate = true;
      auto c = runChild({plocate, "-d", plocateDb, root}, true);
      line("updatedb (plocate database) time", num(u.secs, 2), "s");
      line("updatedb entries", std::to_string(c.lines), "entries");
      line("updatedb peak rss", mibText(u.maxRssKiB), "MiB");
    }
  }

  // ---- Metadata pass ----
  section("metadata pass");
  {
    std::vector<double> batchMs;
    long long done = 0;
    Error err;
    auto e0 = Clock::now();
    for (;;) {
      auto t = Clock::now();
      auto r = cache->EnrichMetadataBatch(*ctx, kMetadataBatch);
      if (r.err) {
        err = r.err;
        break;
      }
      if (r.value == 0) break;
      batchMs.push_back(seconds(Clock::now() - t) * 1000);
      done += r.value;
    }
    const double s = seconds(Clock::now() - e0);
    if (err) line("EnrichMetadataBatch", "failed", err.str());
    auto meanOf = [&](std::size_t from, std::size_t to) {
      to = std::min(to, batchMs.size());
      from = std::min(from, to);
      return to > from ? std::accumulate(batchMs.begin() + from, batchMs.begin() + to, 0.0) /
                             double(to - from)
                       : NAN;
    };
    line("metadata pass time", num(s, 2), "s");
    line("metadata pass rate", num(double(done) / s, 0), "rows/s");
    line("batches of 500", std::to_string(batchMs.size()), "batches");
    line("mean batch, first 20", msText(meanOf(0, 20)), "ms");
    line("mean batch, last 20",
         msText(meanOf(batchMs.size() > 20 ? batchMs.size() - 20 : 0, batchMs.size())), "ms");
    line("rows still unexamined",
         std::to_string(queryInt(*cache, "SELECT count(*) FROM files WHERE modified_at = 0")),
         "rows");
  }

  // ---- The in-memory engine ----
  section("search engine");
  auto engine = attachEngine(cache);
  if (!engine) return 1;

  // ---- Query mix ----
  section(fmt::format("query mix ({} queries, 1 warm-up + {} timed runs each)", queryMix().size(),
                      opt.reps));
  struct ClassTimes {
    std::vector<double> ours, reference, oursProcess, theirs;
  };
  std::vector<std::pair<std::string, ClassTimes>> classes;
  auto classOf = [&](const std::string& cls) -> ClassTimes& {
    for (auto& [name, t] : classes)
      if (name == cls) return t;
    classes.push_back({cls, {}});
    return classes.back().second;
  };
  std::vector<double> longNames;
  const std::string rootLower = asciiLower(root);
  std::string lastClass;
  for (const Query& q : queryMix()) {
    ClassTimes& ct = classOf(q.cls);
    if (lastClass != q.cls) {
      std::printf("-- %s\n", q.cls);
      lastClass = q.cls;
    }
    SearchRun first = searchOnce(*cache, root, q, engine.get());
    std::vector<double> mine;
    for (int i = 0; i < opt.reps && first.error.empty(); ++i)
      mine.push_back(searchOnce(*cache, root, q, engine.get()).ms);
    ct.ours.insert(ct.ours.end(), mine.begin(), mine.end());
    // The SQL reference: the same search with SQLite alone.
    SearchRun refFirst = searchOnce(*cache, root, q);
    std::vector<double> ref;
    for (int i = 0; i < opt.reps && refFirst.error.empty(); ++i) ref.push_back(searchOnce(*cache, root, q).ms);
    ct.reference.insert(ct.reference.end(), ref.begin(), ref.end());
    if (isLongNameClass(q.cls)) longNames.insert(longNames.end(), mine.begin(), mine.end());

    std::string detail;
    if (!first.error.empty())
      detail = "error: " + first.error;
    else if (!first.card.empty())
      detail = "card: " + first.card;
    else
      detail = fmt::format("{} results", first.results);
    if (q.plocate) {
      MatchAlone m = matchAlone(*cache, q);
      if (m.rows >= 0) detail += fmt::format("; MATCH alone {} ms, {} rows", msText(m.ms), m.rows);
    }
    std::string label = fmt::format("  \"{}\"", q.text);
    if (q.content) label += " +content";
    if (*q.keyword) label += fmt::format(" +keyword '{}'", q.keyword);
    if (refFirst.results != first.results || refFirst.card != first.card)
      detail += fmt::format("; SQL reference gave {} results {}", refFirst.results, refFirst.card);
    line(label, msText(median(mine)), fmt::format("ms (median); SQL reference {} ms; {}", msText(median(ref)), detail));
  }

  // The name queries as whole processes beside plocate. They come after the
  // in-process timings: a process that opens the index writes to it (rows
  // whose normalized name is empty are rewritten on every open), and the
  // engine reloads its table when another process writes.
  if (havePlocate) section("name queries as whole processes, beside plocate");
  for (const Query& q : queryMix()) {
    if (!q.plocate || !havePlocate) continue;
    ClassTimes& ct = classOf(q.cls);
    std::string detail;
    {
      // Both sides as whole processes; the search's count must come back.
      const auto self = oneQueryArgv(dbPath, root, q);
      auto selfWarm = runChild(self, true);
      std::vector<double> asProcess;
      for (int i = 0; i < opt.reps && selfWarm.exitCode == 0; ++i) asProcess.push_back(runChild(self, false).secs * 1000);
      ct.oursProcess.insert(ct.oursProcess.end(), asProcess.begin(), asProcess.end());
      if (selfWarm.exitCode != 0) detail += "; --one-query failed";
      else detail += fmt::format("; as a process {} ms", msText(median(asProcess)));
      std::vector<std::string> argv{plocate, "-i", "-b", "-l", "1000", "-d", plocateDb};
      std::vector<std::string> pats =
          q.onePattern ? std::vector<std::string>{q.text} : words(q.text);
      for (const auto& p : pats)
        if (rootLower.find(asciiLower(p)) != std::string::npos)
          detail += fmt::format("; the root path holds '{}'", p);
      argv.insert(argv.end(), pats.begin(), pats.end());
      auto warm = runChild(argv, true);
      std::vector<double> theirs;
      for (int i = 0; i < opt.reps; ++i) theirs.push_back(runChild(argv, false).secs * 1000);
      ct.theirs.insert(ct.theirs.end(), theirs.begin(), theirs.end());
      detail += fmt::format("; plocate {} ms, {} matches", msText(median(theirs)), warm.lines);
    }
    line(fmt::format("  \"{}\"", q.text), "", detail.substr(2));
  }

  section("query latency per class");
  for (const auto& [cls, t] : classes) {
    const double p95 = percentile(t.ours, 95);
    line(cls + " p50", msText(percentile(t.ours, 50)), "ms");
    line(cls + " p95", msText(p95), p95 <= 50 ? "ms  (goal 50 ms: met)" : "ms  (goal 50 ms: missed)");
    line(cls + " SQL reference p50", msText(percentile(t.reference, 50)), "ms");
    line(cls + " SQL reference p95", msText(percentile(t.reference, 95)), "ms");
    line(cls + " p95 ratio SQL reference / engine", num(percentile(t.reference, 95) / p95, 1), "x");
    if (!t.theirs.empty() && !t.oursProcess.empty()) {
      const double theirP95 = percentile(t.theirs, 95);
      line(cls + " as a process (SQL, no engine) p50", msText(percentile(t.oursProcess, 50)), "ms");
      line(cls + " as a process (SQL, no engine) p95", msText(percentile(t.oursProcess, 95)), "ms");
      line(cls + " plocate -b -l 1000 p50", msText(percentile(t.theirs, 50)), "ms");
      line(cls + " plocate -b -l 1000 p95", msText(theirP95), "ms");
      line(cls + " p95 ratio search / plocate (processes)", num(percentile(t.oursProcess, 95) / theirP95, 1), "x");
    }
  }
  const double longP95 = percentile(longNames, 95);
  line("names of 3+ chars p95 (target under 200 ms)", msText(longP95),
       longP95 < 200 ? "ms  met" : "ms  missed");

  // ---- Keyword check ----
  section(fmt::format("keyword check ('{}')", kKeyword));
  const std::string listPath = work.path + "/candidates.lst";
  {
    std::string data;
    for (const auto& p : candidates) {
      data += p;
      data.push_back('\0');
    }
    if (auto err = writeFileAtomic(listPath, data)) {
      std::fprintf(stderr, "bench_search: %s\n", err.str().c_str());
      return 1;
    }
  }
  line("candidate files", std::to_string(candidates.size()), "files");
  std::size_t ourMatches = 0;
  std::vector<double> ourTimes;
  for (int i = 0; i < 4; ++i) {  // the first run warms up
    auto t0 = Clock::now();
    auto r = concurrentContentSearch(ctx, candidates, kKeyword, nullptr);
    double s = seconds(Clock::now() - t0);
    if (r.err) {
      line("concurrentContentSearch", "failed", r.err.str());
      break;
    }
    ourMatches = r.value.size();
    if (i > 0) ourTimes.push_back(s);
  }
  const double ours = median(ourTimes);
  line("concurrentContentSearch time (median of 3)", num(ours * 1000, 1), "ms");
  line("concurrentContentSearch rate", num(double(candidates.size()) / ours, 0), "files/s");
  line("concurrentContentSearch matches", std::to_string(ourMatches), "files");
  const std::string xargs = findOnPath("xargs"), grep = findOnPath("grep");
  if (xargs.empty() || grep.empty()) {
    line("grep -rli", "skipped", "(no xargs or grep on PATH)");
  } else {
    const unsigned procs = std::max(1u, std::thread::hardware_concurrency());
    for (bool parallel : {false, true}) {
      std::vector<std::string> argv{xargs, "-0"};
      if (parallel) {
        argv.insert(argv.end(), {"-P", std::to_string(procs), "-n",
                                 std::to_string(candidates.size() / procs + 1)});
      }
      argv.insert(argv.end(), {grep, "-rli", "--", kKeyword});
      auto warm = runChild(argv, true, listPath);
      std::vector<double> t;
      for (int i = 0; i < 3; ++i) t.push_back(runChild(argv, false, listPath).secs);
      const double theirs = median(t);
      const std::string name =
          parallel ? fmt::format("xargs -P {} grep -rli", procs) : "xargs grep -rli";
      line(name + " time (median of 3)", num(theirs * 1000, 1), "ms");
      line(name + " rate", num(double(candidates.size()) / theirs, 0), "files/s");
      line(name + " matches", std::to_string(warm.lines),
           warm.lines == static_cast<long long>(ourMatches) ? "files" : "files  <- differs");
      line("rate ratio concurrentContentSearch / " + name, num(theirs / ours, 2), "x");
    }
  }

  cache->Close();
  cache.reset();
  section("end");
  if (opt.keep) line("kept", work.path);
  if (!opt.keepTree.empty()) line("tree kept", root);
  line("load average at end", loadAverage(), "(1, 5, 15 min)");
  auto c0 = Clock::now();
  if (!opt.keep && opt.keepTree.empty()) {
    removeTree(work.path);
    line("cleanup time (not a figure)", num(seconds(Clock::now() - c0), 1), "s");
  }
  line("total time", num(seconds(Clock::now() - runStart), 0), "s");
  if (!ok) std::fprintf(stderr, "bench_search: the index row count differs from the tree\n");
  return ok ? 0 : 1;
}

void usage() {
  std::fprintf(stderr,
               "usage: bench_search [COUNT] [--rows N] [--seed N] [--reps N] [--keyword-files N]\n"
               "                    [--keep-tree DIR] [--keep] [--no-other-strategy]\n"
               "  COUNT              entries in the tree (default %zu)\n"
               "  --rows N           size the tree so that the index holds at least N rows\n"
               "  --seed N           corpus seed (default 42)\n"
               "  --reps N           timed runs per query (default %d)\n"
               "  --keyword-files N  files for the keyword check (default %zu)\n"
               "  --keep-tree DIR    create the tree in DIR/t and reuse it on later runs\n"
               "  --keep             keep the temporary folder (index, plocate database, lists)\n"
               "  --no-other-strategy  skip the second scan strategy's build\n",
               kDefaultCount, kDefaultReps, kDefaultKeywordFiles);
}

}  // namespace

// --one-query DB ROOT CONTENT KEYWORD TEXT: one search on an existing index,
// its result count on standard output.
int oneQuery(int argc, char** argv) {
  if (argc != 6) return 2;
  // The index logs its opening; the parent reads only the exit status.
  if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 2);
  auto cache = Cache::openFile(argv[1]);
  Query q{"", argv[5], std::string_view(argv[3]) == "1", argv[4]};
  SearchRun r = searchOnce(*cache, argv[2], q);
  cache->Close();
  if (!r.error.empty()) {
    std::fprintf(stderr, "%s\n", r.error.c_str());
    return 1;
  }
  std::printf("%zu\n", r.results);
  return 0;
}

// --on-index DB ROOT [REPS] [TEXT]: the engine on an existing index (a tree
// kept with --keep): its load, its memory, then every query of the mix (or
// only TEXT, or the queries of TEXT separated by '|') REPS times (default 20) with the engine and with SQLite alone,
// p50 and p95 of each. For profiling (perf record) and for repeating the
// query figures without building the index again.
int onIndex(int argc, char** argv) {
  if (argc < 3 || argc > 5) return 2;
  std::uint64_t reps = 20;
  if (argc >= 4 && (!parseNumber(argv[3], reps) || reps == 0)) return 2;
  const std::string only = argc == 5 ? argv[4] : "";
  line("load average at start", loadAverage(), "(1, 5, 15 min)");
  auto cache = Cache::openFile(argv[1]);
  auto engine = attachEngine(cache);
  if (!engine) return 1;
  for (const Query& q : queryMix()) {
    if (!only.empty() && ("|" + only + "|").find("|" + std::string(q.text) + "|") == std::string::npos) continue;
    std::vector<double> mine, ref;
    SearchRun first = searchOnce(*cache, argv[2], q, engine.get());
    // Processor time of the whole process per search (every thread): the
    // work a search costs, apart from how busy the machine is.
    auto cpuMs = [] {
      struct rusage ru {};
      ::getrusage(RUSAGE_SELF, &ru);
      return (double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
              double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3);
    };
    const double cpu0 = cpuMs();
    for (std::uint64_t i = 0; i < reps; ++i) mine.push_back(searchOnce(*cache, argv[2], q, engine.get()).ms);
    const double cpu = (cpuMs() - cpu0) / double(reps);
    if ((only.empty() && !std::getenv("KB_NO_SQL")) || std::getenv("KB_WITH_SQL"))
      for (std::uint64_t i = 0; i < std::min<std::uint64_t>(reps, 3); ++i) ref.push_back(searchOnce(*cache, argv[2], q).ms);
    line(fmt::format("  [{}] \"{}\"", q.cls, q.text), msText(percentile(mine, 50)),
         fmt::format("ms p50, {} ms p95, {} ms processor; SQL reference p50 {} ms; {} results {}",
                     msText(percentile(mine, 95)), msText(cpu), msText(percentile(ref, 50)), first.results,
                     first.card));
  }
  line("load average at end", loadAverage(), "(1, 5, 15 min)");
  engine->detach();
  cache->Close();
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--one-query") return oneQuery(argc - 1, argv + 1);
  if (argc > 1 && std::string_view(argv[1]) == "--on-index") {
    int rc = onIndex(argc - 1, argv + 1);
    if (rc == 2) std::fprintf(stderr, "usage: bench_search --on-index DB ROOT [REPS] [TEXT]\n");
    return rc;
  }
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    std::uint64_t n = 0;
    auto next = [&](std::uint64_t& out) { return i + 1 < argc && parseNumber(argv[++i], out); };
    if (a == "--keep") {
      opt.keep = true;
    } else if (a == "--no-other-strategy") {
      opt.otherStrategy = false;
    } else if (a == "--keep-tree" && i + 1 < argc) {
      opt.keepTree = argv[++i];
      while (opt.keepTree.size() > 1 && opt.keepTree.back() == '/') opt.keepTree.pop_back();
    } else if (a == "--seed") {
      if (!next(opt.seed)) return usage(), 2;
    } else if (a == "--rows") {
      if (!next(n) || n == 0) return usage(), 2;
      opt.rows = n;
    } else if (a == "--reps") {
      if (!next(n) || n == 0 || n > 1000) return usage(), 2;
      opt.reps = static_cast<int>(n);
    } else if (a == "--keyword-files") {
      if (!next(n) || n == 0) return usage(), 2;
      opt.keywordFiles = n;
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (parseNumber(a, n) && n > 0) {
      opt.count = n;
    } else {
      usage();
      return 2;
    }
  }
  return run(opt);
}
