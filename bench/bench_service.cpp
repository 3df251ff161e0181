// bench_service: the local search service under load, and its answers to
// malformed bodies, on a generated index.
//
//   bench_service [COUNT] [--seconds S] [--connections C] [--content N] [--wrk] [--serve]
//
// First the whole backend runs as `kestrova --serve` does (App::Startup on
// the generated tree as its only drive, under a temporary HOME): the first
// index by the background indexing with the search table following it, the
// watcher, the metadata pass, then the content of --content (default 20,000)
// files stored through the content pass's own calls without its pauses (the
// paced pass would need days at a million files; it goes on meanwhile). Then
// it sits without searches until it has given back what the work left
// (App::releaseIdleMemory), and its idle memory is printed: resident, Pss,
// anonymous, and the search table, page caches and heap. Then one keep-alive
// client posts a mix of queries in the search's classes one at a time (1
// warm-up + 5 timed runs each): p50 and p95 per class through the service.
//
// COUNT (default 1,650,000: about 1,000,000 rows once the scanner has left
// out tool and hidden folders) corpus entries are materialised in a fresh
// temporary folder (text files with a few lines of words); the service then
// runs on a free loopback port and C (default 32) keep-alive connections post searches from a fixed
// query mix for S (default 30) seconds through the loopback load generator
// below. Every answer is sorted into 200, 500 "context canceled" (a search
// that a newer one cancelled: the service shares one search slot with the
// UI, so concurrent searches cancelled each other before each request got a
// context of its own; the count must now stay at zero) and failures; the
// rate and the latencies are those of the 200 answers, the cancellations are
// counted (with their own latencies) beside them.
// With --wrk the same load is also run by wrk (when installed) with a Lua
// script that posts the same mix, and its report is printed as is.
// Afterwards each malformed body (truncated JSON, deep nesting, 50 MB, wrong
// types, invalid UTF-8, an over-long chunked body) is sent once and must get
// a 4xx while a normal search right after it still gets 200. --serve only
// starts the service on the index and prints its address, for manual runs.
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "core/timefmt.h"
#include "bench_util.h"
#include "corpus.h"
#include "indexer/cache_manager.h"
#include "indexer/extract.h"
#include "platform/files.h"
#include "search/engine.h"

namespace {

using namespace kestrova;
using namespace kestrova::platform;
using Clock = std::chrono::steady_clock;

const char* const kQueries[] = {"report",   "budget 2021", "invoice",  "photo",  "river",
                                "garden",   "notes",       "summer trip", "kyoto", "config",
                                "readme",   "package json", "lisbon",  "golden", "mirror",
                                "wedding",  "index js",    "settings", "march",  "signal"};

// The query classes, timed one request at a time through the service.
struct ClassQuery {
  const char* cls;
  const char* text;
};
constexpr ClassQuery kClassQueries[] = {
    {"exact name", "README.md"},           {"exact name", "package.json"},
    {"1-2 letters", "a"},                  {"1-2 letters", "re"},
    {"prefix of 3+ letters", "inv"},       {"prefix of 3+ letters", "budg"},
    {"two words", "meeting notes"},        {"two words", "tax return"},
    {"extension", "pdf files"},            {"extension", ".jpg"},
    {"category", "images"},                {"category", "music"},
    {"size and date filters", "files larger than 3kb"}, {"size and date filters", "photos modified this week"},
    {"count and statistics cards", "statistics"},       {"count and statistics cards", "how many pdf files"},
    {"no match, retries", "qqxzvv"},       {"no match, retries", "budget zebra"},
    {"no match, retries", "taxreturn"},
};

long statusKiB(const char* key) { return bench::procStatusKiB(key); }
long rollupKiB(const char* key) { return bench::procFileKiB("/proc/self/smaps_rollup", key); }

// Until no row waits for its size and time.
bool waitMetadata(Cache& cache, std::chrono::minutes most) {
  const auto until = Clock::now() + most;
  while (Clock::now() < until) {
    {
      auto c = cache.GetDB().reader();
      auto st = c->prepare("SELECT count(*) FROM files WHERE modified_at = 0");
      if (st.ok() && st.value.step().value && st.value.getInt(0) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

// The content pass's work for up to `most` files, without its pauses (the
// paced task stores a few files every two seconds, for days at a million
// files): the same queue, extraction and store calls. Answers the files stored.
std::size_t storeContent(Cache& cache, const std::string& root, std::size_t most) {
  std::size_t done = 0;
  while (done < most) {
    auto files = cache.GetNextFilesToContentIndex(500, CacheManager::kMaxContentFileSize);
    if (files.err || files.value.empty()) break;
    for (const auto& item : files.value) {
      auto text = ExtractText(item.Path, {root});
      (void)cache.UpdateFileContent(item.ID, text.err ? std::string() : text.value, nowUnix());
      if (++done == most) break;
    }
  }
  return done;
}

// Waits (at most 150 s) for the backend's next idle release, then 5 s more
// for its pages to settle; answers the seconds waited.
double waitForIdleRelease(App& app) {
  const int releases = app.idleReleases();
  const auto from = Clock::now();
  while (app.idleReleases() == releases && Clock::now() - from < std::chrono::seconds(150))
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  return std::chrono::duration<double>(Clock::now() - from).count();
}

void printIdleMemory(App& app, double waited) {
  const auto m = app.memoryFigures();
  auto mib = [](double bytes) { return bytes / 1048576.0; };
  const double rss = static_cast<double>(statusKiB("VmRSS")) / 1024.0;
  fmt::print("whole backend at idle ({:.0f} s without a search): resident {:.1f} MiB  (goal 150 MB = 143.1 MiB: {})\n",
             waited, rss, rss <= 150e6 / 1048576.0 ? "met" : "missed");
  fmt::print("  Pss {:.1f} MiB, anonymous {:.1f} MiB, shared files and libraries {:.1f} MiB\n",
             static_cast<double>(rollupKiB("Pss")) / 1024.0, static_cast<double>(rollupKiB("Anonymous")) / 1024.0,
             static_cast<double>(statusKiB("RssFile")) / 1024.0);
  fmt::print("  search table {:.1f} MiB, page caches {:.1f} MiB (writer) + {:.1f} MiB (readers), heap in use {:.1f} MiB, "
             "free blocks in the heap {:.1f} MiB (pages mostly given back)\n",
             mib(static_cast<double>(m.engineBytes)), mib(static_cast<double>(m.writerCacheBytes)),
             mib(static_cast<double>(m.readerCacheBytes)), mib(static_cast<double>(m.heapInUseBytes)),
             mib(static_cast<double>(m.heapFreeBytes)));
  std::fflush(stdout);
}

std::string searchBody(size_t i) {
  return encodeJson(ordered_json{{"query", kQueries[i % std::size(kQueries)]}, {"activeCwd", ""}}, {.indent = 0});
}

struct Tally {
  std::vector<double> latencyMs;          // 200 answers
  std::vector<double> canceledLatencyMs;  // 500 "context canceled"
  std::size_t ok = 0, canceled = 0, failed = 0;
  std::string firstFailure;
};

Tally runLoad(int port, int connections, int seconds) {
  std::vector<Tally> per(static_cast<size_t>(connections));
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int c = 0; c < connections; ++c) {
    workers.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_tcp_nodelay(true);
      cli.set_read_timeout(60, 0);
      Tally& t = per[static_cast<size_t>(c)];
      for (size_t i = static_cast<size_t>(c); !stop.load(); i += static_cast<size_t>(connections)) {
        auto t0 = Clock::now();
        auto r = cli.Post("/api/search", searchBody(i), "application/json");
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (r && r->status == 200) {
          ++t.ok;
          t.latencyMs.push_back(ms);
        } else if (r && r->status == 500 && r->body == "context canceled\n") {
          ++t.canceled;
          t.canceledLatencyMs.push_back(ms);
        } else {
          ++t.failed;
          if (t.firstFailure.empty())
            t.firstFailure = r ? fmt::format("{} {}", r->status, r->body) : httplib::to_string(r.error());
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& w : workers) w.join();
  Tally all;
  for (auto& t : per) {
    all.latencyMs.insert(all.latencyMs.end(), t.latencyMs.begin(), t.latencyMs.end());
    all.canceledLatencyMs.insert(all.canceledLatencyMs.end(), t.canceledLatencyMs.begin(), t.canceledLatencyMs.end());
    all.ok += t.ok;
    all.canceled += t.canceled;
    all.failed += t.failed;
    if (all.firstFailure.empty()) all.firstFailure = t.firstFailure;
  }
  std::sort(all.latencyMs.begin(), all.latencyMs.end());
  std::sort(all.canceledLatencyMs.begin(), all.canceledLatencyMs.end());
  return all;
}

double pct(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

// Each class query through the service, one request at a time on one
// keep-alive connection; answers how many requests failed.
int runClasses(int port) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);  // as browsers and curl send: no wait for the ACK of the headers
  cli.set_read_timeout(60, 0);
  std::vector<std::pair<std::string, std::vector<double>>> classes;
  int failed = 0;
  fmt::print("\nquery classes through the service (1 warm-up + 5 timed runs each):\n");
  for (const auto& q : kClassQueries) {
    if (classes.empty() || classes.back().first != q.cls) classes.push_back({q.cls, {}});
    const std::string body = encodeJson(ordered_json{{"query", q.text}, {"activeCwd", ""}}, {.indent = 0});
    for (int i = 0; i < 6; ++i) {
      auto t0 = Clock::now();
      auto r = cli.Post("/api/search", body, "application/json");
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (!r || r->status != 200) {
        ++failed;
        continue;
      }
      if (i > 0) classes.back().second.push_back(ms);
    }
  }
  for (auto& [cls, ms] : classes) {
    std::sort(ms.begin(), ms.end());
    const double p95 = pct(ms, 95);
    fmt::print("  {:<28} p50 {:8.2f} ms  p95 {:8.2f} ms  {}\n", cls, pct(ms, 50), p95,
               p95 <= 50 ? "(goal 50 ms: met)" : "(goal 50 ms: missed)");
  }
  if (failed) fmt::print("  failed requests: {}\n", failed);
  return failed;
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The status line of the answer to raw request bytes.
std::string rawStatus(int port, const std::string& request) {
  int fd = connectTo(port);
  if (fd < 0) return "connect failed";
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (size_t off = 0; off < request.size();) {
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::string out;
  char buf[4096];
  ssize_t n;
  while (out.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
    out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out.substr(0, out.find("\r\n"));
}

int checkMalformed(int port) {
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"truncated JSON", R"({"query":"repo)"},
      {"deep nesting (100,000 '[')", "{\"query\":" + std::string(100000, '[') + "}"},
      {"deep nesting under an unknown key", "{\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}"},
      {"50 MB body", "{\"query\":\"" + std::string(50u << 20, 'a') + "\"}"},
      {"wrong type (number)", R"({"query":42})"},
      {"wrong type (array)", R"({"activeCwd":["/"]})"},
      {"wrong top-level type", R"(["report"])"},
      {"invalid UTF-8", "{\"query\":\"rep\xff\xfeort\"}"},
      {"empty body", ""},
  };
  int bad = 0;
  fmt::print("\nmalformed bodies (cap {} bytes):\n", kDaemonMaxBody);
  auto probe = [&](const std::string& what, int status, const std::string& text) {
    httplib::Client after("127.0.0.1", port);
    auto ok = after.Post("/api/search", R"({"query":"report"})", "application/json");
    bool good = status >= 400 && status < 500 && ok && ok->status == 200;
    if (!good) ++bad;
    fmt::print("  {:<36} -> {} {:<46} then a normal search -> {}  {}\n", what, status, text,
               ok ? std::to_string(ok->status) : httplib::to_string(ok.error()), good ? "ok" : "FAIL");
  };
  for (const auto& c : cases) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(30, 0);
    auto r = cli.Post("/api/search", c.body, "application/json");
    std::string text = r ? r->body.substr(0, 44) : httplib::to_string(r.error());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    probe(c.what, r ? r->status : 0, "\"" + text + "\"");
  }
  std::string chunk(512 << 10, 'a');
  std::string req = "POST /api/search HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 4; ++i) req += fmt::format("{:x}\r\n", chunk.size()) + chunk + "\r\n";
  req += "0\r\n\r\n";
  std::string status = rawStatus(port, req);
  int code = status.size() > 12 ? std::atoi(status.c_str() + 9) : 0;
  probe("chunked body of 2 MiB", code, "(" + status + ")");
  return bad;
}

int runWrk(int port, int connections, int seconds, const std::string& dir) {
  if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
    fmt::print("\nwrk: not installed (scripts/setup installs it); skipped\n");
    return 0;
  }
  std::string script = dir + "/search.lua";
  std::string lua = "local bodies = {}\n";
  for (size_t i = 0; i < std::size(kQueries); ++i)
    lua += fmt::format("bodies[{}] = '{}'\n", i + 1, searchBody(i));
  lua += R"(local n = 0
request = function()
  n = n + 1
  return wrk.format("POST", "/api/search", {["Content-Type"] = "application/json"}, bodies[(n % #bodies) + 1])
end
)";
  if (auto err = writeFileAtomic(script, lua)) {
    fmt::print("wrk: {}\n", err.str());
    return 1;
  }
  std::string cmd = fmt::format("wrk -t 2 -c {} -d {}s --timeout 30s --latency -s '{}' http://127.0.0.1:{}/api/search 2>&1",
                                connections, seconds, script, port);
  fmt::print("\n$ {}\n", cmd);
  std::fflush(stdout);
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 1650000;
  int seconds = 30, connections = 32;
  std::size_t contentFiles = 20000;
  bool serveOnly = false, withWrk = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else if (a == "--connections" && i + 1 < argc) connections = std::atoi(argv[++i]);
    else if (a == "--content" && i + 1 < argc) contentFiles = static_cast<std::size_t>(std::atoll(argv[++i]));
    else if (a == "--serve") serveOnly = true;
    else if (a == "--wrk") withWrk = true;
    else if (!a.empty() && a[0] != '-') count = static_cast<std::size_t>(std::atoll(a.c_str()));
    else {
      std::fprintf(stderr, "usage: %s [COUNT] [--seconds S] [--connections C] [--content N] [--wrk] [--serve]\n", argv[0]);
      return 2;
    }
  }

  char tmpl[] = "/tmp/kestrova-bench-service-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  std::string root = dir + "/tree";
  // The backend keeps its index and data folder under this HOME, indexes
  // only the tree, and its update check stays on this machine.
  ::setenv("HOME", (dir + "/home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir + "/home/.config").c_str(), 1);
  ::setenv("KESTROVA_ROOTS", root.c_str(), 1);
  ::setenv("KESTROVA_SERVICE_PORT", "0", 1);
  ::setenv("KESTROVA_RELEASES_API", "http://127.0.0.1:9", 1);

  auto t0 = Clock::now();
  {
    auto entries = bench::generateCorpus({root, count, 1});
    if (auto err = bench::materialiseCorpus(root, entries, {.writeText = true, .seed = 1})) {
      std::fprintf(stderr, "materialise: %s\n", err.str().c_str());
      return 1;
    }
  }
  fmt::print("tree: {} entries under {} in {:.1f} s\n", count, root,
             std::chrono::duration<double>(Clock::now() - t0).count());
  std::fflush(stdout);

  // The whole backend, as `kestrova --serve` runs it: the first index by the
  // background indexing with the search table following it, the watcher,
  // the service, the metadata and content passes.
  App app;
  app.windowless = true;
  auto ctx = Context::background();
  t0 = Clock::now();
  app.Startup(ctx);
  app.cacheManager->waitInitialScan(*ctx);
  fmt::print("first index: {:.1f} s\n", std::chrono::duration<double>(Clock::now() - t0).count());
  if (!app.engine || !app.engine->waitReady(std::chrono::minutes(10))) {
    std::fprintf(stderr, "bench_service: the search engine is not ready\n");
    return 1;
  }
  if (!waitMetadata(*app.fileCache, std::chrono::minutes(10))) {
    std::fprintf(stderr, "bench_service: the metadata pass did not end\n");
    return 1;
  }
  const auto stored = storeContent(*app.fileCache, root, contentFiles);
  fmt::print("metadata pass done, then the content of {} files stored ({} s); the paced content pass goes on\n",
             stored, fmt::format("{:.1f}", std::chrono::duration<double>(Clock::now() - t0).count()));
  {
    const auto fig = app.engine->figures();
    fmt::print("search engine: {} rows, table {:.1f} MiB (own count)\n", fig.rows,
               static_cast<double>(fig.bytes) / 1048576.0);
  }
  std::fflush(stdout);
  // Idle: no search, only the paced content pass; the backend gives back
  // what the work left once it has been quiet for a while.
  printIdleMemory(app, waitForIdleRelease(app));

  std::promise<int> bound;
  auto boundPort = bound.get_future();
  DaemonOptions opt;
  opt.port = 0;
  LocalSearchService service(app.serviceBackend());  // the bench's own, on a port it learns
  std::thread server([&] { service.serve(ctx, opt, [&](int p) { bound.set_value(p); }); });
  if (boundPort.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "bench_service: the service did not start listening within 30 s\n");
    ctx->cancel();
    server.detach();  // may be stuck; the process ends here
    return 1;
  }
  int port = boundPort.get();

  int rc = 0;
  if (serveOnly) {
    fmt::print("serving http://127.0.0.1:{}/api/search (Ctrl-C ends)\n", port);
    std::fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    sigwait(&set, &sig);
  } else {
    if (runClasses(port)) rc = 1;
    fmt::print("\nload generator: {} keep-alive connections, {} s, POST /api/search\n", connections, seconds);
    std::fflush(stdout);
    Tally t = runLoad(port, connections, seconds);
    std::size_t total = t.ok + t.canceled + t.failed;
    fmt::print("  answered searches (200): {} in {} s = {:.0f} per s\n", t.ok, seconds,
               static_cast<double>(t.ok) / seconds);
    fmt::print("  latency of answered searches, ms: p50 {:.2f}  p90 {:.2f}  p99 {:.2f}  max {:.2f}\n",
               pct(t.latencyMs, 50), pct(t.latencyMs, 90), pct(t.latencyMs, 99),
               t.latencyMs.empty() ? 0 : t.latencyMs.back());
    fmt::print("  cancelled by a newer search (500 \"context canceled\"): {} = {:.1f}% of {} requests\n", t.canceled,
               total ? 100.0 * static_cast<double>(t.canceled) / static_cast<double>(total) : 0.0, total);
    fmt::print("  latency of cancelled ones, ms: p50 {:.2f}  p90 {:.2f}\n", pct(t.canceledLatencyMs, 50),
               pct(t.canceledLatencyMs, 90));
    fmt::print("  failed: {}{}\n", t.failed, t.firstFailure.empty() ? "" : " (first: " + t.firstFailure + ")");
    if (t.failed) rc = 1;
    if (withWrk && runWrk(port, connections, seconds, dir)) rc = 1;
    if (checkMalformed(port)) rc = 1;
    // The searches have stopped: what they left is given back too.
    const double waited = waitForIdleRelease(app);
    fmt::print("\nafter the searches:\n");
    printIdleMemory(app, waited);
  }

  ctx->cancel();
  server.join();
  app.Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
