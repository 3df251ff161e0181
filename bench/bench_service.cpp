// bench_service: the local search service under load, and its answers to
// malformed bodies, on a generated index.
//
//   bench_service [COUNT] [--seconds S] [--connections C] [--wrk] [--serve]
//
// Before the load, the in-memory search engine loads its table (load time,
// its bytes, resident memory at idle), and one keep-alive client posts a mix
// of queries in the search's classes one at a time (1 warm-up + 5 timed runs
// each): p50 and p95 per class through the service.
//
// COUNT (default 100,000) corpus entries are materialised in a fresh
// temporary folder (results are read from the disk, so the files must exist)
// and stored with Cache::AddPaths; the service then runs on a free loopback
// port and C (default 32) keep-alive connections post searches from a fixed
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
#include "search/engine.h"
#include "platform/files.h"
#include "corpus.h"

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

long statusKiB(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long v = -1;
  const std::size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') v = std::atol(line + n + 1);
  std::fclose(f);
  return v;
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
  std::size_t count = 100000;
  int seconds = 30, connections = 32;
  bool serveOnly = false, withWrk = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else if (a == "--connections" && i + 1 < argc) connections = std::atoi(argv[++i]);
    else if (a == "--serve") serveOnly = true;
    else if (a == "--wrk") withWrk = true;
    else if (!a.empty() && a[0] != '-') count = static_cast<std::size_t>(std::atoll(a.c_str()));
    else {
      std::fprintf(stderr, "usage: %s [COUNT] [--seconds S] [--connections C] [--wrk] [--serve]\n", argv[0]);
      return 2;
    }
  }

  char tmpl[] = "/tmp/kestrova-bench-service-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  std::string root = dir + "/tree";
  ::setenv("HOME", (dir + "/home").c_str(), 1);  // the track endpoint writes the data folder there

  auto t0 = Clock::now();
  auto entries = bench::generateCorpus({root, count, 1});
  if (auto err = bench::materialiseCorpus(root, entries)) {
    std::fprintf(stderr, "materialise: %s\n", err.str().c_str());
    return 1;
  }
  auto cache = Cache::openFile(dir + "/index.db");
  std::vector<ScannedPath> batch;
  for (const auto& e : entries) {
    batch.push_back({e.path, e.isDir});
    if (batch.size() == 1024) {
      cache->AddPaths(root, batch);
      batch.clear();
    }
  }
  if (!batch.empty()) cache->AddPaths(root, batch);
  fmt::print("index: {} entries under {} ready in {:.1f} s\n", entries.size(), root,
             std::chrono::duration<double>(Clock::now() - t0).count());

  App app;
  app.IsCLI = true;
  auto ctx = Context::background();
  app.ctx = ctx;
  app.fileCache = cache;
  const long rssBefore = statusKiB("VmRSS");
  auto l0 = Clock::now();
  app.engine = SearchEngine::attach(cache);
  if (!app.engine || !app.engine->waitReady(std::chrono::minutes(10))) {
    std::fprintf(stderr, "bench_service: the search engine did not load\n");
    return 1;
  }
  {
    const auto fig = app.engine->figures();
    fmt::print("search engine: {} rows loaded in {:.2f} s; table {:.1f} MiB (own count)\n", fig.rows,
               std::chrono::duration<double>(Clock::now() - l0).count(), static_cast<double>(fig.bytes) / 1048576.0);
    fmt::print("resident memory at idle: {:.1f} MiB with the engine ({:.1f} MiB before it loaded)\n",
               static_cast<double>(statusKiB("VmRSS")) / 1024.0, static_cast<double>(rssBefore) / 1024.0);
  }
  std::promise<int> bound;
  auto boundPort = bound.get_future();
  DaemonOptions opt;
  opt.port = 0;
  LocalSearchService service(app.serviceBackend());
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
  }

  ctx->cancel();
  server.join();
  app.engine->detach();
  cache->Close();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
