// The local search service over real HTTP on a free loopback port, with a real
// index file and a real home folder in a temporary tree.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "model/limits.h"
#include "support/scoped_env.h"
#include "app/app.h"
#include "app/service/service.h"
#include "platform/files.h"
#include "search/engine.h"
#include "search/executor.h"
#include "core/log.h"
#include "support/deadline.h"
#include "support/program.h"
#include "support/temp_tree.h"

using namespace kestrova;
using namespace kestrova::platform;
using kestrova::testing::TempTree;
using namespace std::chrono_literals;

using kestrova::testing::finishWithin;
using kestrova::testing::ScopedEnv;

namespace {

// ---------------------------------------------------------------------------
// Body decoding, without a socket

TEST(DaemonBody, DecodingRules) {
  struct Case {
    std::string body;
    bool ok;
    std::string query;  // expected "query" when ok
  };
  std::string deepUnknown = "{\"x\":" + std::string(999, '[') + std::string(999, ']') + ",\"query\":\"q\"}";
  std::string tooDeep = "{\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  const Case cases[] = {
      {R"({"query":"a"})", true, "a"},
      {R"({"Query":"a"})", true, "a"},                      // keys without regard to case
      {R"({"QUERY":"a","query":"b"})", true, "b"},          // the later one wins
      {R"({"query":"a"} trailing words)", true, "a"},       // only the first value is read
      {R"({"query":"a"}{"query":"b"})", true, "a"},
      {R"({"query":null})", true, ""},                      // null leaves the field empty
      {R"({"other":{"deep":[1,2.5,{"x":null}],"t":true},"query":"q"})", true, "q"},
      {R"({"query":"\u003c&\u003e"})", true, "<&>"},
      {"null", true, ""},
      {"{}", true, ""},
      {deepUnknown, true, "q"},
      {"", false, ""},
      {"   ", false, ""},
      {R"({"query":"ab)", false, ""},                       // truncated
      {R"({"query":)", false, ""},
      {R"({"query":5})", false, ""},                        // wrong types
      {R"({"query":true})", false, ""},
      {R"({"activeCwd":["a"]})", false, ""},
      {R"({"keyword":{"a":"b"}})", false, ""},
      {"[]", false, ""},
      {R"("query")", false, ""},
      {"42", false, ""},
      {"{\"query\":\"\xff\xfe\"}", false, ""},              // invalid UTF-8
      {"{\"query\":\"\xc3\"}", false, ""},
      {R"({"query":"\ud800"})", false, ""},                 // lone surrogate
      {tooDeep, false, ""},
  };
  for (const auto& c : cases) {
    std::string query, cwd, keyword;
    Error err = decodeDaemonBody(c.body, {{"query", &query}, {"activeCwd", &cwd}, {"keyword", &keyword}});
    std::string shown = c.body.substr(0, 60);
    EXPECT_EQ(err.ok(), c.ok) << shown << " -> " << err.str();
    if (c.ok) EXPECT_EQ(query, c.query) << shown;
    else EXPECT_FALSE(err.message().empty()) << shown;
  }
}

TEST(DaemonBody, WrongTypeNamesTheKey) {
  std::string query;
  Error err = decodeDaemonBody(R"({"QUERY": 12})", {{"query", &query}});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("QUERY"), std::string::npos) << err.message();
}

// ---------------------------------------------------------------------------
// The service over HTTP

// A connected TCP socket to the service (raw requests, idle clients).
int connectTo(int port) { return kestrova::testing::connectLoopback(port); }

// Sends raw bytes and reads until the peer closes.
std::string rawExchange(int port, const std::string& request) {
  int fd = connectTo(port);
  if (fd < 0) return "";
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  size_t off = 0;
  while (off < request.size()) {
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

struct Event {
  std::string name;
  std::string payload;
};

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.emplace("HOME", tree.dir("home"));
    app.setEventSink([this](const std::string& n, const ordered_json& p) {
      std::lock_guard lock(evMu);
      events.push_back({n, encodeJson(p, {.indent = 0})});
    });
    app.ctx = ctx;
    app.fileCache = Cache::openFile(tree.path("index.db"));
    report = tree.file("docs/report&<draft>.txt", "r");
    notes = tree.file("docs/meeting notes.md", "n");
    other = tree.file("other/report-2025.txt", "o");
    app.fileCache->AddPaths(tree.root(), {{tree.path("docs"), true},
                                          {report, false},
                                          {notes, false},
                                          {tree.path("other"), true},
                                          {other, false}});
  }

  void TearDown() override {
    ctx->cancel();
    if (server.joinable()) server.join();
    if (app.engine) app.engine->detach();
    if (app.fileCache) app.fileCache->Close();
  }

  // Starts the service on a free port and answers it.
  int start(DaemonOptions o = {}) {
    o.port = 0;
    std::promise<int> bound;
    auto f = bound.get_future();
    server = std::thread([this, o, &bound] {
      service.serve(ctx, o, [&bound](int p) { bound.set_value(p); });
    });
    // A service that never listens is a failure, not a test waiting forever.
    if (f.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the service did not start listening within 10 s";
      return port = 0;
    }
    port = f.get();
    return port;
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    return c;
  }

  std::int64_t accessCount(const std::string& path) {
    auto r = app.fileCache->GetDB().reader();
    auto st = r->prepare("SELECT access_count FROM user_history WHERE file_path = ?");
    EXPECT_TRUE(st.ok());
    st.value.bindAll(path);
    auto row = st.value.step();
    return row.ok() && row.value ? st.value.getInt(0) : 0;
  }

  TempTree tree;
  std::optional<ScopedEnv> home_;
  ContextPtr ctx = Context::background();
  App app;
  LocalSearchService service{app.serviceBackend()};
  std::thread server;
  int port = 0;
  std::string report, notes, other;
  std::mutex evMu;
  std::vector<Event> events;
};

void expectCors(const httplib::Result& r, const std::string& origin = "") {
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Methods"), "POST, OPTIONS");
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "Content-Type");
  if (origin.empty()) EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
  else EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), origin);
}

void expectErrorText(const httplib::Result& r, int status, const std::string& body) {
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, status);
  EXPECT_EQ(r->body, body);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
}

TEST_F(Service, SearchAnswersTheRankedResultsInTheServiceShape) {
  start();
  auto cli = client();

  // Under the caller's folder only; the body bytes are fixed.
  auto r = cli.Post("/api/search", R"({"query":"report","activeCwd":")" + tree.path("docs") + "\"}",
                    "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_FALSE(r->has_header("X-Content-Type-Options"));
  expectCors(r);
  std::string name = "report\\u0026\\u003cdraft\\u003e.txt";
  std::string want = "{\"results\":[{\"path\":\"" + tree.path("docs/") + name + "\",\"filename\":\"" + name +
                     "\",\"category\":\"\",\"priority\":\"\",\"size\":1,\"sizeStr\":\"1 Bytes\",\"type\":\"Text "
                     "Document\",\"isDir\":false}],\"status\":\"success\"}\n";
  EXPECT_EQ(r->body, want);

  // An empty "activeCwd" searches the whole index.
  r = cli.Post("/api/search", R"({"query":"report","activeCwd":""})", "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  json doc = json::parse(r->body);
  std::vector<std::string> paths;
  for (const auto& e : doc["results"]) paths.push_back(e["path"]);
  EXPECT_EQ(paths.size(), 2u) << r->body;
  EXPECT_NE(std::find(paths.begin(), paths.end(), other), paths.end()) << r->body;
  EXPECT_NE(std::find(paths.begin(), paths.end(), report), paths.end()) << r->body;

  // "Query" fills "query"; no match answers [] (never null).
  r = cli.Post("/api/search", R"({"Query":"meeting"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("\"filename\":\"meeting notes.md\""), std::string::npos) << r->body;
  r = cli.Post("/api/search", R"({"query":"zzzqqqnothing"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"results\":[],\"status\":\"success\"}\n");
}

// The UI and two service clients search at the same time, each search
// reading files for a keyword (slow enough to overlap): every one is answered
// in full. A search is cancelled by its own caller's next search only.
TEST_F(Service, ConcurrentCallersDoNotCancelEachOther) {
  std::vector<ScannedPath> batch;
  for (int i = 0; i < 150; ++i)
    batch.push_back({tree.file("kw/kwfile" + std::to_string(i) + ".txt", "a needle in here"), false});
  app.fileCache->AddPaths(tree.root(), batch);
  app.engine = SearchEngine::attach(app.fileCache);
  ASSERT_TRUE(app.engine && app.engine->waitReady(30s));
  start();

  constexpr int kRounds = 15;
  auto serviceClient = [&] {
    auto cli = client();
    int full = 0;
    for (int i = 0; i < kRounds; ++i) {
      auto r = cli.Post("/api/search", R"({"query":"kwfile","keyword":"needle"})", "application/json");
      if (r && r->status == 200 && r->body.find("kwfile149.txt") != std::string::npos) ++full;
      else ADD_FAILURE() << (r ? std::to_string(r->status) + " " + r->body : "no answer");
    }
    return full;
  };
  auto a = std::async(std::launch::async, serviceClient);
  auto b = std::async(std::launch::async, serviceClient);
  int ui = 0;
  for (int i = 0; i < kRounds; ++i) {
    auto r = app.SearchFiles(tree.root(), "kwfile", "needle", false);
    if (r.ok() && r.value.size() == 150) ++ui;
    else ADD_FAILURE() << (r.ok() ? std::to_string(r.value.size()) + " results" : r.err.str());
  }
  EXPECT_EQ(a.get(), kRounds);
  EXPECT_EQ(b.get(), kRounds);
  EXPECT_EQ(ui, kRounds);

  // Query text beyond the limit is refused before any work, by both doors.
  auto cli = client();
  auto r = cli.Post("/api/search", R"({"query":")" + std::string(kMaxQueryBytes + 1, 'a') + R"("})",
                    "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_FALSE(app.SearchFiles(tree.root(), std::string(kMaxQueryBytes + 1, 'a'), "", false).ok());
  EXPECT_TRUE(app.SearchFiles(tree.root(), std::string(kMaxQueryBytes, 'a'), "", false).ok());
}

TEST_F(Service, MethodsPathsAndPreflight) {
  start();
  auto cli = client();

  auto r = cli.Post("/api/search", "", "application/json");  // empty body
  expectErrorText(r, 400, r ? r->body : "");
  EXPECT_FALSE(r->body.empty());
  expectCors(r);

  r = cli.Get("/api/search");
  expectErrorText(r, 405, "Method not allowed\n");
  expectCors(r);
  r = cli.Delete("/api/track");
  expectErrorText(r, 405, "Method not allowed\n");
  r = cli.Put("/api/search", R"({"query":"x"})", "application/json");
  expectErrorText(r, 405, "Method not allowed\n");

  r = cli.Options("/api/track");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  expectCors(r);

  for (const char* path : {"/", "/api", "/api/search/", "/api/Search", "/api/tracks"}) {
    r = cli.Post(path, R"({"query":"x"})", "application/json");
    expectErrorText(r, 404, "404 page not found\n");
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Methods")) << path;
    r = cli.Get(path);
    expectErrorText(r, 404, "404 page not found\n");
  }

  // A method the router has no table for.
  std::string raw = rawExchange(port, "TRACE /api/search HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(raw.rfind("HTTP/1.1 405", 0), 0u) << raw;
  EXPECT_NE(raw.find("Method not allowed\n"), std::string::npos) << raw;
}

TEST_F(Service, TrackCountsTheOpenOnceAndRefreshesTheList) {
  start();
  auto cli = client();

  auto r = cli.Post("/api/track", R"({"filePath":""})", "application/json");
  expectErrorText(r, 400, "filePath is required\n");
  expectCors(r);
  r = cli.Post("/api/track", R"({"other":"x"})", "application/json");
  expectErrorText(r, 400, "filePath is required\n");
  EXPECT_EQ(accessCount(""), 0);

  EXPECT_EQ(accessCount(notes), 0);
  r = cli.Post("/api/track", json{{"FILEPATH", notes}}.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->body, "{\"status\":\"success\"}\n");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  expectCors(r);
  EXPECT_EQ(accessCount(notes), 1);

  r = cli.Post("/api/track", json{{"filePath", notes}}.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(accessCount(notes), 2);

  auto list = readFile(tree.path("home/.kestrova/recently_opened.json"));
  ASSERT_TRUE(list.err.ok()) << list.err.str();
  json doc = json::parse(list.data);
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0]["path"], notes);
  EXPECT_EQ(doc[0]["name"], "meeting notes.md");

  std::lock_guard lock(evMu);
  int opened = 0;
  for (const auto& e : events)
    if (e.name == "fileOpened") {
      ++opened;
      EXPECT_EQ(e.payload, "[" + encodeJson(ordered_json{{"path", notes}}, {.indent = 0}) + "]");
    }
  EXPECT_EQ(opened, 2);
}

TEST_F(Service, TrackAnswers500WhenTheOpenCannotBeCounted) {
  start();
  ASSERT_TRUE(app.fileCache->GetDB().writer()->exec("DROP TABLE user_history").ok());
  auto r = client().Post("/api/track", json{{"filePath", notes}}.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(r->body.find("no such table: user_history"), std::string::npos) << r->body;
  // Nothing else happened: no list entry, no event.
  EXPECT_TRUE(readFile(tree.path("home/.kestrova/recently_opened.json")).missing);
  std::lock_guard lock(evMu);
  for (const auto& e : events) EXPECT_NE(e.name, "fileOpened");
}

TEST_F(Service, AdmittedOriginIsSentOnlyWhenConfigured) {
  DaemonOptions o;
  o.allowedOrigin = "http://localhost:5173";
  start(o);
  auto cli = client();

  auto r = cli.Options("/api/search");
  ASSERT_TRUE(r);
  expectCors(r, "http://localhost:5173");
  r = cli.Get("/api/track");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  expectCors(r, "http://localhost:5173");

  // The admitted page may post; any other page may not.
  r = cli.Post("/api/search", {{"Origin", "http://localhost:5173"}}, R"({"query":"report"})",
               "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  expectCors(r, "http://localhost:5173");
  r = cli.Post("/api/track", {{"Origin", "https://evil.example"}}, json{{"filePath", notes}}.dump(),
               "text/plain");
  expectErrorText(r, 403, "origin not allowed\n");
  EXPECT_EQ(accessCount(notes), 0);
}

TEST_F(Service, BrowsersAreKeptOutByDefault) {
  start();
  auto cli = client();
  // A page of any origin (no origin is admitted by default).
  auto r = cli.Post("/api/track", {{"Origin", "http://localhost:5173"}}, json{{"filePath", notes}}.dump(),
                    "text/plain");
  expectErrorText(r, 403, "origin not allowed\n");
  EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
  // A page that reached the port under its own host name (DNS rebinding).
  httplib::Headers rebound = {{"Host", "attacker.example:" + std::to_string(port)}};
  r = cli.Post("/api/search", rebound, R"({"query":"report"})", "application/json");
  expectErrorText(r, 403, "forbidden host\n");
  EXPECT_EQ(accessCount(notes), 0);
  // Loopback names in any form are the service's own.
  for (const std::string& host : std::vector<std::string>{"localhost", "127.0.0.1:" + std::to_string(port), "[::1]:80"}) {
    r = cli.Post("/api/search", {{"Host", host}}, R"({"query":"report"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << host;
  }
}

TEST_F(Service, MalformedBodiesGet4xxAndTheServiceKeepsServing) {
  start();
  auto cli = client();
  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"truncated", R"({"query":"rep)", 400},
      {"deep nesting", "{\"query\":" + std::string(100000, '[') + "}", 400},
      {"deep nesting under an unknown key", "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}", 400},
      {"wrong type", R"({"query":["report"]})", 400},
      {"wrong top-level type", R"(["report"])", 400},
      {"invalid UTF-8", "{\"query\":\"rep\xc0\xafort\"}", 400},
      {"just over the cap", std::string(kDaemonMaxBody + 1, ' '), 413},
      {"50 MB", "{\"query\":\"" + std::string(50u << 20, 'a') + "\"}", 413},
  };
  for (const auto& c : cases) {
    auto r = cli.Post("/api/search", c.body, "application/json");
    ASSERT_TRUE(r) << c.what << ": " << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8") << c.what;
    expectCors(r);
    auto ok = client().Post("/api/search", R"({"query":"report"})", "application/json");
    ASSERT_TRUE(ok) << "after " << c.what;
    EXPECT_EQ(ok->status, 200) << "after " << c.what;
  }

  // Query text past the limit is refused with the reason before any search;
  // one at the limit is searched.
  for (size_t len : {kMaxQueryBytes, kMaxQueryBytes + 1, size_t{500'000}}) {
    auto r = client().Post("/api/search", R"({"query":")" + std::string(len, 'q') + R"("})", "application/json");
    ASSERT_TRUE(r) << len;
    EXPECT_EQ(r->status, len > kMaxQueryBytes ? 400 : 200) << len << ": " << r->body;
    if (len > kMaxQueryBytes) {
      EXPECT_NE(r->body.find("the query is too long: at most 4096 bytes"), std::string::npos) << r->body;
    }
  }

  // A chunked body has no declared length: the cap holds while it arrives.
  std::string chunk(256 << 10, 'a');
  std::string req = "POST /api/track HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  for (int i = 0; i < 5; ++i) req += size + chunk + "\r\n";
  req += "0\r\n\r\n";
  std::string raw = rawExchange(port, req);
  EXPECT_EQ(raw.rfind("HTTP/1.1 413", 0), 0u) << raw.substr(0, 200);
  auto ok = client().Post("/api/search", R"({"query":"report"})", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

// Connections that send nothing hold a worker each until they time out; a
// new client must still be answered at once, as fast as without them.
TEST_F(Service, IdleClientsDoNotDelayANewRequest) {
  ASSERT_GT(start(), 0);
  auto timedSearch = [&] {
    auto t0 = std::chrono::steady_clock::now();
    auto r = client().Post("/api/search", R"({"query":"report"})", "application/json");
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : httplib::to_string(r.error()));
    return took;
  };
  std::chrono::steady_clock::duration baseline{};
  for (int i = 0; i < 3; ++i) baseline = std::max(baseline, timedSearch());

  std::vector<int> idle;
  auto c0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // All accepted at once: a burst must not overflow the listen queue.
  EXPECT_LT(std::chrono::steady_clock::now() - c0, 500ms);
  auto took = timedSearch();
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  // Held workers would make it wait for a keep-alive period (a second) or more;
  // accepting the 200 connections and starting their workers costs up to about
  // 300 ms here on its own.
  EXPECT_LT(took, 600ms + 4 * baseline) << ms(took) << " ms with 200 idle connections, " << ms(baseline)
                                        << " ms without";
  for (int fd : idle) ::close(fd);
}

// Ends with the context: it stops accepting, lets the connections it holds
// go, logs, and returns. A client that never sends holds its worker until the
// service drops it; the shutdown waits no longer than that (the service's own
// idle limit, measured here), however long such a client would stay.
TEST_F(Service, EndsWithTheContextAsSoonAsItsClientsAreDropped) {
  LogCapture cap;
  ASSERT_GT(start(), 0);
  EXPECT_TRUE(cap.contains("[DAEMON] Starting background HTTP server on http://127.0.0.1:" + std::to_string(port)));
  auto idleDrop = [&] {
    int fd = connectTo(port);
    EXPECT_GE(fd, 0);
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "the service kept a silent client for 30 s";
    ::close(fd);
    return std::chrono::steady_clock::now() - t0;
  }();

  // A keep-alive client that stays connected, and one that never sends.
  auto cli = client();
  cli.set_keep_alive(true);
  auto r = cli.Post("/api/search", R"({"query":"report"})", "application/json");
  ASSERT_TRUE(r);
  int silent = connectTo(port);
  ASSERT_GE(silent, 0);

  auto took = finishWithin([&] {
    ctx->cancel();
    server.join();
  }, 20s, "the service's shutdown");
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  EXPECT_LT(took, idleDrop + 500ms) << ms(took) << " ms to shut down; a silent client is dropped after "
                                  << ms(idleDrop) << " ms";
  EXPECT_TRUE(cap.contains("[DAEMON] Background HTTP server shut down."));
  EXPECT_FALSE(cap.contains("[DAEMON ERROR]"));
  ::close(silent);
  // Nothing listens any more.
  EXPECT_LT(connectTo(port), 0);
}

TEST_F(Service, ASecondInstanceLogsTheBindError) {
  start();
  LogCapture cap;
  App other;
  LocalSearchService second(other.serviceBackend());
  DaemonOptions o;
  o.port = port;
  // It returns at once, having nothing to serve; were it to share the port it
  // would serve until its context ends.
  auto life = Context::background();
  auto done = std::async(std::launch::async, [&] { second.serve(life, o); });
  bool returned = done.wait_for(2s) == std::future_status::ready;
  life->cancel();
  done.wait();
  EXPECT_TRUE(returned) << "the second instance bound the same port";
  EXPECT_TRUE(cap.contains("[DAEMON ERROR] HTTP server failed: listen tcp 127.0.0.1:" + std::to_string(port) +
                           ": bind: Address already in use"))
      << (cap.lines().empty() ? "" : cap.lines().back());
  // The first one still answers.
  auto r = client().Post("/api/search", R"({"query":"report"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// A port that was free a moment ago.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The task form Startup uses: it serves on the configured port and ends with
// the App even when the context never ends (command-line mode).
TEST(DaemonTask, EndsWithTheAppWhenTheContextNeverEnds) {
  TempTree tree;
  int port = freePort();
  ScopedEnv p("KESTROVA_SERVICE_PORT", std::to_string(port));
  ScopedEnv home("HOME", tree.dir("home"));
  std::chrono::steady_clock::duration took{};
  {
    App app;
    app.IsCLI = true;
    app.ctx = Context::background();  // never cancelled
    app.fileCache = Cache::openFile(tree.path("index.db"));
    LocalSearchService service(app.serviceBackend());
    service.start(app.ctx, daemonOptionsFromEnv());
    std::optional<httplib::Result> r;
    for (int i = 0; i < 200; ++i) {
      httplib::Client cli("127.0.0.1", port);
      r.emplace(cli.Post("/api/search", R"({"query":"x"})", "application/json"));
      if (*r) break;
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->status, 200);
    took = kestrova::testing::finishWithin([&] { service.stop(); }, 20s, "stopping the service task");
    app.fileCache->Close();
  }
  // No client was connected: nothing to wait for.
  EXPECT_LT(took, 2s);
  EXPECT_LT(connectTo(port), 0);
}

TEST(DaemonOptions, PortAndOriginFromTheEnvironment) {
  {
    ScopedEnv p("KESTROVA_SERVICE_PORT", std::nullopt);
    ScopedEnv o("KESTROVA_ALLOWED_ORIGIN", std::nullopt);
    auto opt = daemonOptionsFromEnv();
    EXPECT_EQ(opt.host, "127.0.0.1");
    EXPECT_EQ(opt.port, 54123);
    EXPECT_EQ(opt.allowedOrigin, "");
  }
  {
    ScopedEnv p("KESTROVA_SERVICE_PORT", "40111");
    ScopedEnv o("KESTROVA_ALLOWED_ORIGIN", "http://localhost:5173");
    auto opt = daemonOptionsFromEnv();
    EXPECT_EQ(opt.port, 40111);
    EXPECT_EQ(opt.allowedOrigin, "http://localhost:5173");
  }
  for (const char* bad : {"http", "70000", "-1", "12ab"}) {
    ScopedEnv p("KESTROVA_SERVICE_PORT", bad);
    EXPECT_EQ(daemonOptionsFromEnv().port, 54123) << bad;
  }
}

}  // namespace
