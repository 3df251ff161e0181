// bench_index: how fast the index store takes in a large scan, what it costs
// in memory and disk, and how its rate compares with the sqlite3 shell loading
// the same paths into a plain table.
//
//   bench_index [COUNT] [--seed N] [--keep] [--check]
//
// COUNT (default 1,000,000) corpus paths are streamed through
// Cache::AddPaths in batches of 1024, the way a scan hands them over, into a
// file-backed index (WAL, synchronous=NORMAL, FTS triggers) in a fresh
// temporary folder; only the AddPaths calls are timed. The same paths are
// written as a path list and the sqlite3 shell, with the same pragmas and one
// transaction, `.import`s the list into a one-column table and copies it into
// a two-column table (path, is_dir). The comparison is a ratio, not a target:
// the shell writes no indexes and derives nothing.
//
// --check validates the corpus generator instead (same seed gives the same
// paths, exact counts, folders before their contents, no duplicates, all
// paths under the root, path list and materialised tree) and exits non-zero
// when something is wrong. --keep leaves the temporary folder in place.
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/files.h"
#include "bench_util.h"
#include "corpus.h"
#include "index/cache.h"

namespace {

using namespace kestrova;
using namespace kestrova::platform;
using namespace kestrova::bench;
using kestrova::bench::CorpusEntry;
using kestrova::bench::CorpusOptions;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDefaultCount = 1'000'000;
constexpr std::size_t kBatch = 1024;
// Only a prefix for generated path text in the benchmark. The check that creates files on disk
// uses a root inside its own temporary folder.
constexpr const char* kRoot = "/home/user";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// ---- Output: aligned "name: value unit" lines ----

class Table {
 public:
  void add(std::string name, std::string value, std::string unit = "") {
    rows_.push_back({std::move(name), std::move(value), std::move(unit)});
  }
  // Makes two passes: the first finds the widest name (with its colon) and the widest value, the
  // second pads each row to those widths. Names are aligned left and values right, so figures line
  // up at their last digit.
  void print() const {
    std::size_t nw = 0, vw = 0;
    for (const auto& r : rows_) {
      nw = std::max(nw, r.name.size() + 1);
      vw = std::max(vw, r.value.size());
    }
    for (const auto& r : rows_) {
      std::string line = fmt::format("{:<{}} {:>{}}", r.name + ":", nw, r.value, vw);
      if (!r.unit.empty()) line += " " + r.unit;
      std::puts(line.c_str());
    }
    std::fflush(stdout);
  }

 private:
  struct Row {
    std::string name, value, unit;
  };
  // Rows are held back until print(), because the column widths depend on all of them.
  std::vector<Row> rows_;
};

std::string num(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }

// ---- Process and file facts ----

long maxRssKiB() {
  // This is the highest resident size over the life of the process, so it includes everything that
  // ran before the call, not just the index work.
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;  // KiB on Linux
}

// Owns a fresh temporary folder and deletes it with its contents on destruction unless `keep` is
// set. An empty `path` means that creation failed, which callers must check before they build file
// names from it.
struct TempDir {
  std::string path;
  bool keep = false;
  TempDir() {
    // An empty TMPDIR counts as unset. Without this test the template would start at the file
    // system root.
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kestrova-bench-XXXXXX";
    // mkdtemp fills in the name inside `tmpl`. On failure `path` stays empty and errno is left for
    // the caller's message.
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~TempDir() {
    if (path.empty() || keep) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Runs a query that answers one integer; -1 on any failure.
long long queryInt(const std::string& dbPath, const char* sql) {
  sqlite3* db = nullptr;
  long long out = -1;
  // Read-only without the create flag, so a missing database is an error and gives -1 instead of a
  // new empty file.
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      out = sqlite3_column_int64(st, 0);
    // Finalizing a null statement does nothing, so this also covers a failed prepare. The handle
    // is closed even after a failed open, because SQLite may still have allocated it.
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// ---- The sqlite3 shell side ----

struct ShellRun {
  // Outcome of one shell process. `error` is filled when `ok` is false, and the time and memory
  // are set once the child has been reaped.
  bool ok = false;
  double secs = 0;
  long maxRssKiB = 0;
  std::string error;
};

// Runs the sqlite3 shell as a child with the script as its standard input, its output discarded
// and its errors sent to a file. The time runs from before the fork until the child is reaped, so
// it includes process start and the closing of the database.
ShellRun runShell(const std::string& exe, const std::string& dbPath, const std::string& scriptPath,
                  const std::string& errPath) {
  ShellRun out;
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid < 0) {
    out.error = fmt::format("fork: {}", errnoText(errno));
    return out;
  }
  if (pid == 0) {
    int in = ::open(scriptPath.c_str(), O_RDONLY);
    int null = ::open("/dev/null", O_WRONLY);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child leaves through _exit, so it neither flushes stdio buffers copied from the parent
    // nor runs the parent's destructors, which would delete the temporary folder. Status 126
    // stands for a failed open and 127 for a failed exec.
    if (in < 0 || null < 0 || err < 0) _exit(126);
    ::dup2(in, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    ::execl(exe.c_str(), "sqlite3", "-bail", dbPath.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  // A signal can interrupt the wait, in which case it is simply repeated. wait4 also returns the
  // resource use of this one child, so its peak memory stays apart from the benchmark's own.
  while (::wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      out.error = fmt::format("wait: {}", errnoText(errno));
      return out;
    }
  }
  // Taken before the error file is read, so that work is not counted.
  out.secs = seconds(Clock::now() - t0);
  out.maxRssKiB = ru.ru_maxrss;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    out.ok = true;
  } else {
    // The shell's own message is in the error file. The status shows as -1 when a signal ended the
    // child, and trailing newlines are trimmed to keep the report on one line.
    auto rd = readFile(errPath);
    out.error = fmt::format("sqlite3 exited with status {}: {}",
                            WIFEXITED(status) ? WEXITSTATUS(status) : -1, rd.data);
    while (!out.error.empty() && out.error.back() == '\n') out.error.pop_back();
  }
  return out;
}

std::string shellScript(const std::string& listPath) {
  // The journal mode is set before BEGIN because SQLite cannot switch to WAL inside a transaction.
  // The column separator is a control character, so commas and spaces in a path do not split it. A
  // folder is marked by its trailing slash in the list: "/home/user/a/" becomes the path
  // "/home/user/a" with is_dir 1.
  return fmt::format(
      "PRAGMA journal_mode=WAL;\n"
      "PRAGMA synchronous=NORMAL;\n"
      "CREATE TABLE list(line TEXT);\n"
      "CREATE TABLE paths(path TEXT NOT NULL, is_dir INTEGER NOT NULL);\n"
      "BEGIN;\n"
      ".mode ascii\n"
      ".separator \"\\037\" \"\\n\"\n"
      ".import '{}' list\n"
      "INSERT INTO paths(path, is_dir) SELECT rtrim(line, '/'), line LIKE '%/' FROM list;\n"
      "COMMIT;\n",
      listPath);
}

// ---- The benchmark ----

int runBench(std::size_t count, std::uint64_t seed, bool keep) {
  // Declared first, so it is destroyed last and the folder outlives the databases inside it on
  // every return path.
  TempDir tmp;
  tmp.keep = keep;
  if (tmp.path.empty()) {
    std::fprintf(stderr, "bench_index: cannot create a temporary folder: %s\n",
                 errnoText(errno).c_str());
    return 1;
  }
  // The same options go to each generator call and to the path list, so the index and the shell
  // get identical paths from one seed.
  const CorpusOptions opt{kRoot, count, seed};
  Table t;
  t.add("corpus paths", std::to_string(count), "paths");
  t.add("corpus seed", std::to_string(seed));

  // Generation alone, and the corpus's shape.
  std::size_t folders = 0, bytes = 0, maxDepth = 0;
  // Depth is counted relative to the root. "/home/user" has 2 slashes and "/home/user/a/b" has 4,
  // which makes a depth of 2.
  const std::size_t rootSlashes = std::count(opt.root.begin(), opt.root.end(), '/');
  auto g0 = Clock::now();
  bench::generateCorpus(opt, [&](const CorpusEntry& e) {
    folders += e.isDir;
    bytes += e.path.size();
    maxDepth = std::max<std::size_t>(
        maxDepth,
        static_cast<std::size_t>(std::count(e.path.begin(), e.path.end(), '/')) - rootSlashes);
  });
  double genSecs = seconds(Clock::now() - g0);
  t.add("corpus folders", std::to_string(folders), "folders");
  // The guard covers a COUNT of 0, which the command line accepts.
  t.add("corpus mean path length", num(count ? double(bytes) / double(count) : 0, 1), "bytes");
  t.add("corpus max depth", std::to_string(maxDepth), "levels");
  t.add("generation", num(genSecs > 0 ? double(count) / genSecs : 0, 0), "paths/s");

  const std::string listPath = tmp.path + "/paths.txt";
  if (auto err = bench::writePathList(listPath, opt)) {
    std::fprintf(stderr, "bench_index: %s\n", err.str().c_str());
    return 1;
  }

  // The index store, fed batch by batch while the corpus streams.
  const std::string dbPath = tmp.path + "/index.db";
  auto cache = Cache::openFile(dbPath);
  double addSecs = 0;
  std::vector<ScannedPath> batch;
  batch.reserve(kBatch);
  // Only the AddPaths call lies between the two clock readings, so generating paths and copying
  // them into the batch stay out of the rate. Clearing keeps the reserved capacity for the next
  // batch.
  auto flush = [&] {
    auto a0 = Clock::now();
    cache->AddPaths(opt.root, batch);
    addSecs += seconds(Clock::now() - a0);
    batch.clear();
  };
  bench::generateCorpus(opt, [&](const CorpusEntry& e) {
    batch.push_back({e.path, e.isDir});
    if (batch.size() == kBatch) flush();
  });
  // Hands over the last, partly filled batch. With 1,000,000 paths there are 976 full batches and
  // a rest of 576, which would otherwise be missing from the index.
  if (!batch.empty()) flush();

  // Starts at -1, so a query that fails counts as a mismatch in the test of `ok` below. The inner
  // block gives the reader back before the cache is closed.
  long long rows = -1;
  {
    auto c = cache->GetDB().reader();
    if (auto st = c->prepare("SELECT count(*) FROM files"); st.ok()) {
      auto row = st.value.step();
      if (row.ok() && row.value) rows = st.value.getInt(0);
    }
  }
  // Sizes are taken while the cache is still open. Closing the last connection normally moves the
  // WAL into the main file and removes it, which would hide its share.
  const long long mainBytes = fileSize(dbPath), walBytes = fileSize(dbPath + "-wal");
  const long rssPeak = maxRssKiB(), hwm = procStatusKiB("VmHWM");
  cache->Close();
  cache.reset();

  const double ours = addSecs > 0 ? double(count) / addSecs : 0;
  // Scales the total of both files to a million rows: 50 MB for 100,000 paths gives 500 MB per
  // million.
  const double perMillion = count ? double(mainBytes + walBytes) * 1e6 / double(count) : 0;
  t.add("AddPaths rate", num(ours, 0), "rows/s");
  t.add("AddPaths time", num(addSecs, 2), "s");
  t.add("rows in index", std::to_string(rows), "rows");
  t.add("peak rss (ru_maxrss)", num(mib(double(rssPeak) * 1024), 1), "MiB");
  t.add("peak rss (VmHWM)", hwm < 0 ? "n/a" : num(mib(double(hwm) * 1024), 1), "MiB");
  t.add("db main file", num(mib(double(mainBytes)), 1), "MiB");
  t.add("db -wal file", num(mib(double(walBytes)), 1), "MiB");
  t.add("db size per million rows", num(mib(perMillion), 1), "MiB");
  bool ok = rows == static_cast<long long>(count);

  // The sqlite3 shell on the same list.
  const std::string shell = findOnPath("sqlite3");
  // A missing sqlite3 skips the comparison and leaves `ok` alone, while a shell that is found but
  // fails makes the whole run fail.
  if (shell.empty()) {
    t.add("sqlite3 shell", "skipped", "(no sqlite3 on PATH)");
  } else {
    const std::string scriptPath = tmp.path + "/shell.sql", shellDb = tmp.path + "/shell.db";
    // The script goes through a file because runShell opens it as the child's standard input. If
    // it cannot be written, the shell is not started and the write error takes the place of the
    // run's error.
    Error werr = writeFileAtomic(scriptPath, shellScript(listPath));
    ShellRun run;
    if (werr)
      run.error = werr.str();
    else
      run = runShell(shell, shellDb, scriptPath, tmp.path + "/shell.err");
    if (!run.ok) {
      t.add("sqlite3 shell", "failed", "(see below)");
      std::fprintf(stderr, "bench_index: sqlite3 shell: %s\n", run.error.c_str());
      ok = false;
    } else {
      const long long shellRows = queryInt(shellDb, "SELECT count(*) FROM paths");
      const double theirs = run.secs > 0 ? double(count) / run.secs : 0;
      t.add("sqlite3 shell rate", num(theirs, 0), "rows/s");
      t.add("sqlite3 shell time", num(run.secs, 2), "s");
      t.add("sqlite3 shell rows", std::to_string(shellRows), "rows");
      t.add("sqlite3 shell peak rss", num(mib(double(run.maxRssKiB) * 1024), 1), "MiB");
      // Above 1 means the shell was faster: 2,000,000 rows/s against 500,000 prints 4.00.
      t.add("ratio shell / AddPaths", ours > 0 ? num(theirs / ours, 2) : "n/a", "x");
      // The shell's table must also hold one row per corpus path, otherwise the two rates would
      // describe different amounts of work.
      ok = ok && shellRows == static_cast<long long>(count);
    }
  }
  t.print();
  if (keep) std::printf("kept: %s\n", tmp.path.c_str());
  if (!ok) std::fprintf(stderr, "bench_index: a row count differs from the corpus size\n");
  return ok ? 0 : 1;
}

// ---- --check: the generator's promises ----

class Checker {
 public:
  // Prints the outcome at once and carries on after a failure, so one run reports every broken
  // promise it reaches. `detail` appears only for failures.
  void expect(bool ok, const std::string& name, const std::string& detail = "") {
    if (ok) {
      std::printf("ok      %s\n", name.c_str());
    } else {
      ++failures_;
      std::printf("FAILED  %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    std::fflush(stdout);
  }
  int failures() const { return failures_; }

 private:
  int failures_ = 0;
};

// Changes A to Z only and leaves bytes from 0x80 up alone, so UTF-8 sequences stay intact and the
// result does not depend on the locale.
std::string asciiLowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence. 0xC3 shifted right by 5 is 6, so two bytes
    // are expected; a stray continuation byte such as 0x80 matches no pattern and gives 0, which
    // is rejected below.
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || i + n > s.size()) return false;
    // Each following byte must have the top bits 10. The length test above has already made sure
    // that these bytes exist.
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The first broken promise of corpus.h in `entries`, or "".
std::string shapeProblem(const std::vector<CorpusEntry>& entries, const std::string& root) {
  // For a corpus directly under "/" the caller passes an empty root, which makes the prefix "/".
  const std::string prefix = root + "/";
  // `folders` keeps exact spelling for the parent test, while `seen` holds lower-cased paths for
  // the duplicate test.
  std::unordered_set<std::string> folders, seen;
  for (const auto& e : entries) {
    const std::string& p = e.path;
    if (p.compare(0, prefix.size(), prefix) != 0 || p.size() == prefix.size())
      return "not under the root: " + p;
    std::string_view rel(p);
    rel.remove_prefix(prefix.size());
    std::size_t start = 0;
    // The bound includes rel.size() so that a trailing slash is caught: for "a/" the second round
    // starts at 2, finds an empty name and reports it.
    while (start <= rel.size()) {
      auto slash = rel.find('/', start);
      std::string_view name =
          rel.substr(start, slash == std::string_view::npos ? slash : slash - start);
      if (name.empty() || name == "." || name == "..") return "bad path element in " + p;
      if (name.size() > 255) return "name longer than 255 bytes in " + p;
      for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\')
          return "control character or backslash in " + p;
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    if (!validUtf8(p)) return "invalid UTF-8: " + p;
    std::string parent = p.substr(0, p.rfind('/'));
    // Entries must come in creation order, each folder ahead of its contents. A parent that was
    // listed as a file fails too, since only folders enter the set.
    if (parent != root && !folders.count(parent)) return "appears before its folder: " + p;
    // Compared without ASCII case, so "A.txt" and "a.txt" in one folder count as duplicates.
    if (!seen.insert(asciiLowerCopy(p)).second) return "duplicate (ignoring case): " + p;
    if (e.isDir) folders.insert(p);
  }
  return {};
}

// The mix corpus.h describes, with generous bounds: a generator that
// degenerates into flat or ASCII-only names fails here.
std::string mixProblem(const std::vector<CorpusEntry>& entries, const std::string& root) {
  std::size_t dirs = 0, nonAscii = 0, spaced = 0, dottedDirs = 0, git = 0, nodeModules = 0,
              maxDepth = 0;
  std::set<std::string> exts;
  const std::size_t rootSlashes = std::count(root.begin(), root.end(), '/');
  for (const auto& e : entries) {
    std::string_view name(e.path);
    // Cuts the path down to its last element, so the name tests below count each folder's traits
    // once and not again for everything inside it.
    name.remove_prefix(e.path.rfind('/') + 1);
    if (std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; })) ++nonAscii;
    if (name.find(' ') != std::string_view::npos) ++spaced;
    maxDepth = std::max<std::size_t>(
        maxDepth,
        static_cast<std::size_t>(std::count(e.path.begin(), e.path.end(), '/')) - rootSlashes);
    if (e.isDir) {
      ++dirs;
      if (name == ".git") ++git;
      if (name == "node_modules") ++nodeModules;
      // The search starts at position 1, so ".git" does not count as dotted but "v1.2" does.
      if (name.find('.', 1) != std::string_view::npos) ++dottedDirs;
    } else if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
      // A dot in first place does not start an extension, so ".profile" has none, while "a.tar.gz"
      // counts as "gz". Lower case makes "JPG" and "jpg" one extension.
      exts.insert(asciiLowerCopy(name.substr(dot + 1)));
    }
  }
  const double n = double(entries.size());
  // The share limits scale with the corpus: for the 100,000 entries runCheck uses, 3,000 to 40,000
  // folders pass. The limits further down for dotted names, tool folders, depth and extensions are
  // fixed numbers, so this test suits only large corpora.
  if (dirs < n * 0.03 || dirs > n * 0.4) return fmt::format("{} folders of {} entries", dirs, n);
  if (nonAscii < n * 0.01) return fmt::format("only {} non-ASCII names", nonAscii);
  if (spaced < n * 0.03) return fmt::format("only {} names with spaces", spaced);
  if (dottedDirs < 20) return fmt::format("only {} folder names with dots", dottedDirs);
  if (git < 5 || nodeModules < 5)
    return fmt::format("{} .git and {} node_modules folders", git, nodeModules);
  if (maxDepth < 30) return fmt::format("deepest path is {} levels", maxDepth);
  if (exts.size() < 60) return fmt::format("only {} distinct extensions", exts.size());
  return {};
}

int runCheck() {
  Checker ck;
  const std::string root = kRoot;

  // Each seed is generated twice and compared entry by entry, then compared with the next seed, so
  // a generator that ignored its seed would fail the second test.
  for (std::uint64_t seed : {1ULL, 42ULL, 0xdeadbeefcafeULL}) {
    CorpusOptions opt{root, 100'000, seed};
    auto a = bench::generateCorpus(opt);
    auto b = bench::generateCorpus(opt);
    ck.expect(a == b, fmt::format("seed {}: the same seed gives the same paths", seed));
    CorpusOptions other = opt;
    other.seed = seed + 1;
    ck.expect(a != bench::generateCorpus(other),
              fmt::format("seed {}: the next seed gives other paths", seed));
    auto problem = shapeProblem(a, root);
    ck.expect(
        problem.empty(),
        fmt::format("seed {}: under the root, folders first, no duplicates, clean names", seed),
        problem);
    problem = mixProblem(a, root);
    ck.expect(problem.empty(), fmt::format("seed {}: realistic mix", seed), problem);
  }

  {
    // Holds the first failure of the loops below. An empty string at the end means that all counts
    // passed.
    std::string bad;
    for (std::size_t count : {0, 1, 2, 3, 5, 10, 37, 100, 1000, 4096, 10007, 250'000}) {
      for (std::uint64_t seed : {1ULL, 7ULL}) {
        CorpusOptions opt{root, count, seed};
        std::size_t streamed = 0;
        // Both the number of callbacks and the returned number must equal the request, including
        // for a count of 0.
        std::size_t answered = bench::generateCorpus(opt, [&](const CorpusEntry&) { ++streamed; });
        if (streamed != count || answered != count) {
          bad = fmt::format("count {} seed {}: {} streamed, {} answered", count, seed, streamed,
                            answered);
          break;
        }
        // The 250,000 case is tested for its count alone. The shape test needs the whole corpus in
        // memory and runs up to 10,007 entries.
        if (count <= 10007) {
          auto problem = shapeProblem(bench::generateCorpus(opt), root);
          if (!problem.empty()) {
            bad = fmt::format("count {} seed {}: {}", count, seed, problem);
            break;
          }
        }
      }
      // The inner break leaves only the loop over seeds, so this one ends the loop over counts.
      if (!bad.empty()) break;
    }
    ck.expect(bad.empty(), "exact counts, and small corpora keep their shape", bad);
  }

  {
    auto withSlash = bench::generateCorpus({root + "//", 500, 3});
    ck.expect(withSlash == bench::generateCorpus({root, 500, 3}),
              "trailing slashes on the root are ignored");
    auto top = bench::generateCorpus({"/", 200, 3});
    // The root is passed as "" and not "/", because shapeProblem appends a slash and would
    // otherwise look for paths that begin with "//".
    ck.expect(shapeProblem(top, "").empty(), "a corpus under / keeps its shape",
              shapeProblem(top, ""));
  }

  TempDir tmp;
  // The remaining checks need files on disk, so the run ends here with a failure status.
  if (tmp.path.empty()) {
    ck.expect(false, "temporary folder", errnoText(errno));
    return 1;
  }

  {
    CorpusOptions opt{root, 20'000, 9};
    auto entries = bench::generateCorpus(opt);
    const std::string a = tmp.path + "/a.txt", b = tmp.path + "/b.txt";
    // One list is written from entries in memory and the other is streamed from the generator.
    // They must match byte for byte, and reading the first must return the original entries.
    Error e1 = bench::writePathList(a, entries), e2 = bench::writePathList(b, opt);
    auto back = bench::readPathList(a);
    auto da = readFile(a), db = readFile(b);
    ck.expect(!e1 && !e2 && back.ok() && back.value == entries && !da.err && da.data == db.data,
              "path list: written from memory or streamed, read back the same",
              fmt::format("{} {} {}", e1.str(), e2.str(), back.err.str()));
    // The list holds one path per line, so a name with a newline would read back as two paths. The
    // writer has to return an error for it.
    Error nl = bench::writePathList(tmp.path + "/c.txt",
                                    std::vector<CorpusEntry>{{root + "/a\nb", false}});
    ck.expect(static_cast<bool>(nl), "path list: a name with a newline is refused");
  }

  {
    const std::string treeRoot = tmp.path + "/tree";
    CorpusOptions opt{treeRoot, 3000, 5};
    auto entries = bench::generateCorpus(opt);
    Error err = bench::materialiseCorpus(treeRoot, entries, {true, 5});
    std::string bad = err ? err.str() : "";
    std::size_t texts = 0;
    for (const auto& e : entries) {
      if (!bad.empty()) break;
      struct stat st {};
      // lstat does not follow links, so a symbolic link in place of an entry is reported as a
      // wrong type.
      if (::lstat(e.path.c_str(), &st) != 0) {
        bad = "missing: " + e.path;
      } else if (e.isDir != S_ISDIR(st.st_mode) || (!e.isDir && !S_ISREG(st.st_mode))) {
        bad = "wrong type: " + e.path;
      } else if (!e.isDir && bench::isTextName(e.path.substr(e.path.rfind('/') + 1))) {
        ++texts;
        if (st.st_size == 0) bad = "text file left empty: " + e.path;
      } else if (!e.isDir && st.st_size > 4096) {
        bad = "file larger than 4 KiB: " + e.path;
      }
    }
    // Without at least one text file the size test above would have passed without testing
    // anything.
    if (bad.empty() && texts == 0) bad = "no text files in the tree";
    ck.expect(bad.empty(), "materialise: every entry on disk with its type, text files written",
              bad);
    Error again = bench::materialiseCorpus(treeRoot, entries, {true, 5});
    ck.expect(!again, "materialise: running again over the same tree succeeds", again.str());
    // The path lies beside the tree and not in it, so success here would mean that the generator's
    // output can be written outside the given root.
    Error outside =
        bench::materialiseCorpus(treeRoot, {{tmp.path + "/elsewhere", false}}, {false, 5});
    ck.expect(static_cast<bool>(outside), "materialise: a path outside the root is refused");
  }

  // The formatted text is a temporary that lives until printf has returned, so taking its c_str()
  // here is valid.
  std::printf("%s\n", ck.failures() ? fmt::format("{} check(s) failed", ck.failures()).c_str()
                                    : "all checks passed");
  return ck.failures() ? 1 : 0;
}

void usage() {
  std::fprintf(stderr,
               "usage: bench_index [COUNT] [--seed N] [--keep] [--check]\n"
               "  COUNT     paths to index (default %zu)\n"
               "  --seed N  corpus seed (default 42)\n"
               "  --keep    keep the temporary folder with the databases and the path list\n"
               "  --check   validate the corpus generator and exit\n",
               kDefaultCount);
}

}  // namespace

int main(int argc, char** argv) {
  // `count` is a 64-bit value for parseNumber and is converted to size_t only in the call to
  // runBench.
  std::uint64_t count = kDefaultCount, seed = 42;
  bool keep = false, check = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--check") {
      check = true;
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--seed" && i + 1 < argc && parseNumber(argv[i + 1], seed)) {
      // Skips the value that the condition has already parsed. A --seed without a valid number
      // falls through to the last branch, where it does not parse as a COUNT either and ends in
      // the usage text with status 2.
      ++i;
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (!parseNumber(a, count)) {
      usage();
      return 2;
    }
  }
  // --check takes precedence: COUNT, --seed and --keep are accepted beside it but have no effect,
  // because runCheck uses its own sizes and seeds.
  if (check) return runCheck();
  return runBench(static_cast<std::size_t>(count), seed, keep);
}
