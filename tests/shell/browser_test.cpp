// Browser mode over real HTTP on a free loopback port: the guard (token, Host,
// Origin) in front of every route, calls, events as Server-Sent Events, the
// local file route, the embedded page, and the `--serve` command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "shell/assets.h"
#include "shell/browser.h"
#include "support/program.h"
#include "support/temp_tree.h"

using namespace kestrova;
using kestrova::testing::TempTree;
using namespace std::chrono_literals;

namespace {

bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

// A file that cannot be opened reads as empty text instead of failing, so a test may look into the
// recently opened list before anything has written it.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A started App on a private home with the bridge in front of it.
class Bridge : public ::testing::Test {
 protected:
  // The environment is set before Startup but after the App is constructed, because app is a
  // member. The event sink is attached before Startup so that events emitted while starting up
  // have somewhere to go. The bridge already listens by then, and port is known only once start(0)
  // has picked a free one.
  void SetUp() override {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", tree.dir("config").c_str(), 1);
    ::setenv("KESTROVA_ROOTS", roots.c_str(), 1);
    auto tok = makeToken();
    ASSERT_TRUE(tok.ok()) << tok.err.str();
    token = tok.value;
    // The short heartbeat matters to more than the keep-alive check: an EventReader notices
    // close() only when a chunk arrives, so on a quiet stream these comment lines let it finish.
    bridge = std::make_unique<BrowserBridge>(app, token, BrowserOptions{.heartbeat = 100ms});
    app.windowless = true;
    app.setEventSink(bridge->eventSink());
    auto err = bridge->start(0);
    ASSERT_TRUE(err.ok()) << err.str();
    port = bridge->port();
    app.Startup(ctx);
  }
  // GoogleTest runs this even after a fatal failure in SetUp, when bridge may still be null. A
  // test may also have stopped the bridge itself, so stop() has to bear a second call.
  void TearDown() override {
    if (bridge) bridge->stop();
    ctx->cancel();
    app.Shutdown();
  }

  // The read timeout turns a call that is never answered into a failed result after ten seconds
  // instead of a hung test run.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    return c;
  }
  // Headers is a multimap, so the token is added beside whatever the caller passes. Tests that
  // want a wrong or missing token therefore build their headers without this helper.
  httplib::Headers withToken(httplib::Headers h = {}) {
    h.emplace("X-Kestrova-Token", token);
    return h;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  // POST /bridge/call; answers status and body (status -1 when no answer).
  std::pair<int, std::string> post(const std::string& body, httplib::Headers headers) {
    // A client per call keeps post() free of shared connection state, which lets the icon storm
    // run it from hundreds of threads at once.
    auto c = client();
    auto res = c.Post("/bridge/call", headers, body, "application/json");
    if (!res) return {-1, ""};
    return {res->status, res->body};
  }

  kestrova::testing::ScopedLoopback loopback;
  TempTree tree;
  // Members are initialised in the order they are declared, and these initialisers call
  // tree.dir(), so tree has to stay above home and roots.
  std::string home = tree.dir("home");
  std::string roots = tree.dir("roots");
  ContextPtr ctx = Context::background();
  App app;
  // Declared after app, which it is built with, so that it is destroyed first.
  std::unique_ptr<BrowserBridge> bridge;
  std::string token;
  int port = 0;
};

// Reads one event stream on a thread of its own until told to stop.
class EventReader {
 public:
  // The thread captures port and path by value because the constructor's parameters are gone long
  // before the stream ends. It is started in the constructor body, when the mutex, the condition
  // variable and the flags it uses already exist.
  EventReader(int port, std::string path) {
    thread_ = std::thread([this, port, path] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(10, 0);
      // Returning false makes the client abandon the request. stop_ is looked at only here, so
      // close() takes effect with the next chunk, not at once.
      auto res = c.Get(path.c_str(), [this](const char* data, size_t n) {
        std::lock_guard lock(mu_);
        text_.append(data, n);
        cv_.notify_all();
        return !stop_;
      });
      // Taken only after Get has returned: the receiver above locks the same non-recursive mutex.
      // A request that was abandoned or failed has no result and is recorded as -1; otherwise the
      // HTTP status is kept.
      std::lock_guard lock(mu_);
      status_ = res ? res->status : -1;
      finished_ = true;
      cv_.notify_all();
    });
  }
  // close() releases the mutex before the join. Joining while holding it would deadlock, because
  // the thread needs it to store its last chunk and its status. The join itself keeps the thread
  // from touching destroyed members.
  ~EventReader() {
    close();
    thread_.join();
  }
  // Waits until the stream text contains `fragment`.
  bool waitFor(const std::string& fragment, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    // A finished stream also ends the wait, so a refused or broken connection fails at once
    // instead of using up the limit; that is why the text is searched again afterwards. The search
    // covers everything received since the stream opened, so a fragment split over two chunks is
    // found, and so is one that arrived before this call.
    return cv_.wait_for(lock, limit, [&] { return text_.find(fragment) != std::string::npos || finished_; }) &&
           text_.find(fragment) != std::string::npos;
  }
  void close() {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  // There are three kinds of answer: 0 when the stream is still open at the limit, -1 when it
  // ended without a complete response, and otherwise the HTTP status.
  int finishedStatus(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return finished_; });
    return finished_ ? status_ : 0;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool stop_ = false;
  bool finished_ = false;
  int status_ = 0;
  std::thread thread_;
};

// Polls every 10 ms on the steady clock, which changes to the system time do not disturb.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last try after the deadline, so a condition that came true during the final sleep still
  // counts, and the predicate runs at least once even with a limit of zero.
  return pred();
}

}  // namespace

TEST_F(Bridge, EveryRouteNeedsTheTokenAndNothingRunsWithoutIt) {
  std::string from = tree.file("roots/from.txt", "x");
  std::string to = tree.path("roots/to.txt");
  // The raw strings end at each )" so the paths are spliced between the JSON quotes without
  // escaping. This holds only for paths without quotes or backslashes, which the temporary tree
  // has to provide.
  std::string renameBody = R"({"method":"RenameFile","args":[")" + from + R"(",")" + to + R"("]})";
  std::string wrong = token;
  // Changes just the last digit, for example a final 7 becomes 0 and a final 0 becomes 1. The
  // length and every earlier digit stay right, so a comparison that stops early would be caught.
  wrong.back() = wrong.back() == '0' ? '1' : '0';

  EXPECT_EQ(post(renameBody, {}).first, 403);
  EXPECT_EQ(post(renameBody, {{"X-Kestrova-Token", wrong}}).first, 403);
  EXPECT_EQ(post(renameBody, {{"X-Kestrova-Token", ""}}).first, 403);
  EXPECT_EQ(post(renameBody, {{"Cookie", "kestrova_token_" + std::to_string(port) + "=" + token}}).first, 403)
      << "the cookie admits the page's files, never a call";
  EXPECT_TRUE(exists(from));
  EXPECT_FALSE(exists(to));

  auto c = client();
  // The file named here still exists, since the renames above were refused, so its 403 cannot be
  // mistaken for a missing file. The last entry offers the first half of the real token, which a
  // prefix comparison would accept.
  for (const std::string& path : std::vector<std::string>{"/", "/index.html", "/bridge.js", "/bridge/events", "/bridge/file?path=" + from,
                           "/?token=" + wrong, "/bridge/events?token=" + token.substr(0, 32)}) {
    auto res = c.Get(path.c_str());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 403) << path;
    // The cookie's value is the token itself, so a refusal that set it would hand the token to the
    // very caller being refused.
    EXPECT_EQ(res->get_header_value("Set-Cookie"), "") << path;
  }
  // A refused event request must not be left registered as a listener either.
  EXPECT_EQ(bridge->eventClients(), 0u);

  // With the token (header or query parameter) the same call goes through.
  auto ok = post(renameBody, withToken());
  EXPECT_EQ(ok.first, 200);
  EXPECT_EQ(ok.second, R"({"result":"File renamed successfully"})");
  EXPECT_FALSE(exists(from));
  auto viaQuery = c.Post(("/bridge/call?token=" + token).c_str(), R"({"method":"HomeDir","args":[]})",
                         "application/json");
  ASSERT_TRUE(viaQuery);
  EXPECT_EQ(viaQuery->status, 200);
}

TEST_F(Bridge, HostAndOriginMustNameThisServer) {
  std::string p = std::to_string(port);
  // A neighbouring port that stays within the valid range: 8080 gives 8081, while 65535 gives
  // 65534.
  std::string other = std::to_string(port == 65535 ? port - 1 : port + 1);
  struct Case {
    httplib::Headers headers;
    int status;
  };
  // Each case sets a single header, and the token sent with it is right, so a 403 can come only
  // from that header. In the Origin cases the client fills in its own correct Host. An Origin
  // includes scheme and port, so https or another port on the same address counts as foreign.
  const std::vector<Case> cases = {
      {{{"Host", "evil.example:" + p}}, 403},
      {{{"Host", "127.0.0.1:" + other}}, 403},
      {{{"Host", "127.0.0.1"}}, 403},
      {{{"Host", "localhost:" + p}}, 200},
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", "http://127.0.0.1:" + other}}, 403},
      {{{"Origin", "https://127.0.0.1:" + p}}, 403},
      {{{"Origin", "http://127.0.0.1:" + p}}, 200},
      {{{"Origin", "http://localhost:" + p}}, 200},
  };
  // Each case tracks a file of its own, so whether the open was recorded is
  // seen per case in the recently opened list.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.begin()->first + ": " + c.headers.begin()->second);
    std::string seen = tree.file("roots/seen" + std::to_string(n++) + ".txt", "x");
    auto [status, reply] = post(R"({"method":"TrackFileOpened","args":[")" + seen + R"("]})",
                                withToken(c.headers));
    EXPECT_EQ(status, c.status);
    // Read straight after the reply, so the test also requires that the record is on disk before
    // the call is answered. The list grows from case to case, hence the search for this case's own
    // path.
    std::string list = slurp(home + "/.kestrova/recently_opened.json");
    if (c.status == 403) {
      // Refused before any handler: the open was not recorded.
      EXPECT_EQ(reply, "forbidden\n");
      EXPECT_EQ(list.find(seen), std::string::npos) << list;
    } else {
      EXPECT_EQ(reply, R"({"result":null})");
      EXPECT_NE(list.find(seen), std::string::npos) << list;
    }
  }
}

// Connections that send nothing (not even a request line, so no token has
// been seen) hold a worker each until they time out; a call must still be
// answered at once, as fast as without them.
TEST_F(Bridge, IdleConnectionsDoNotDelayACall) {
  auto timedCall = [&] {
    auto t0 = std::chrono::steady_clock::now();
    auto [status, body] = post(R"({"method":"HomeDir","args":[]})", withToken());
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(status, 200) << body;
    return took;
  };
  // The slowest of three calls is the baseline, so one lucky fast call does not make the limit
  // below too strict.
  std::chrono::steady_clock::duration baseline{};
  for (int i = 0; i < 3; ++i) baseline = std::max(baseline, timedCall());

  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    // The sockets stay open and silent until after the timed call; closing them earlier would free
    // their workers and measure nothing.
    int fd = kestrova::testing::connectLoopback(port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  auto took = timedCall();
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  // Held workers would make it wait for a keep-alive period (seconds);
  // accepting the 200 connections and starting their workers costs up to about
  // 300 ms here on its own.
  EXPECT_LT(took, 600ms + 4 * baseline) << ms(took) << " ms with 200 idle connections, " << ms(baseline)
                                        << " ms without";
  for (int fd : idle) ::close(fd);
}

// The grid asks for one icon per card, all at once: a few hundred calls at the
// same moment must all be answered, and the bridge must answer after them.
TEST_F(Bridge, AStormOfIconCallsIsAnsweredAndTheBridgeStaysUp) {
  // The empty entry stands for a folder. With seven kinds, path 6 is a folder, path 7 is a .txt
  // file again, and so on.
  const std::vector<std::string> kinds = {".txt", ".pdf", ".png", ".mp3", ".zip", ".html", ""};
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    const std::string& kind = kinds[i % kinds.size()];
    paths.push_back(kind.empty() ? tree.dir("roots/storm/folder" + std::to_string(i))
                                 : tree.file("roots/storm/f" + std::to_string(i) + kind, "x"));
  }
  // Sized before any thread starts and never resized, so each caller writes its own element
  // without a lock. The results are read only after every thread has been joined.
  std::vector<std::string> icons(paths.size());
  std::vector<std::thread> callers;
  for (size_t i = 0; i < paths.size(); ++i)
    callers.emplace_back([&, i] {
      auto [status, body] = post(encodeJson(ordered_json{{"method", "ExtractFileIcon"}, {"args", {paths[i]}}},
                                            JsonStyle{.indent = 0}),
                                 withToken());
      // A bad reply is kept as text in place of the icon. It lacks the data URL prefix, so the
      // check after the joins fails and shows the status and body.
      json reply = parseJson(body);
      if (status == 200 && reply.is_object() && reply.contains("result") && reply["result"].is_string())
        icons[i] = reply["result"].get<std::string>();
      else
        icons[i] = "no answer: " + std::to_string(status) + " " + body;
    });
  for (auto& c : callers) c.join();
  for (size_t i = 0; i < paths.size(); ++i) {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test that does not scan the long icon text.
    EXPECT_EQ(icons[i].rfind("data:image/png;base64,", 0), 0u) << paths[i] << ": " << icons[i].substr(0, 80);
    // Compares with the first path of the same kind: for path 9 the remainder by seven is 2, and
    // both are .png files. This catches replies mixed up between simultaneous calls.
    EXPECT_EQ(icons[i], icons[i % kinds.size()]) << paths[i] << " differs from its kind's first icon";
  }
  EXPECT_EQ(post(R"({"method":"HomeDir"})", withToken()), std::make_pair(200, R"({"result":")" + home + R"("})"));
}

// A method that runs and fails still answers 200, with its reason under "error". The 400 and 413
// statuses are kept for bodies that never become a call.
TEST_F(Bridge, CallsAnswerResultErrorOrBadRequest) {
  std::string dir = tree.dir("roots/listing");
  tree.file("roots/listing/one.txt", "12345");
  auto c = client();

  auto [status, body] = post(R"({"method":"ListDirectory","args":[")" + dir + R"("]})", withToken());
  ASSERT_EQ(status, 200);
  json reply = parseJson(body);
  ASSERT_TRUE(reply.is_object()) << body;
  // A single member means that a result never comes with an "error" beside it.
  ASSERT_EQ(reply.size(), 1u);
  ASSERT_TRUE(reply["result"].is_array()) << body;
  ASSERT_EQ(reply["result"].size(), 1u);
  EXPECT_EQ(reply["result"][0]["name"], "one.txt");
  EXPECT_EQ(reply["result"][0]["size"], 5);

  EXPECT_EQ(post(R"({"method":"OpenFileDefault","args":[""]})", withToken()),
            std::make_pair(200, std::string(R"({"error":"path is required"})")));
  EXPECT_EQ(post(R"({"method":"GetRecentFiles","args":["ten"]})", withToken()),
            std::make_pair(200, std::string(
                                    R"({"error":"GetRecentFiles: argument 1 (limit) must be an integer, got a string"})")));
  EXPECT_EQ(post(R"({"method":"HomeDir"})", withToken()),
            std::make_pair(200, R"({"result":")" + home + R"("})"));
  EXPECT_EQ(post(R"({"method":"SearchFiles","args":[")" + dir + R"(","zzqqnothing","",false]})", withToken()),
            std::make_pair(200, std::string(R"({"result":[]})")));
  // These are wrong in shape: nothing, cut-off JSON, no object at the top, a method that is no
  // string, args that is no array. An argument of the wrong type inside a proper array, like "ten"
  // above, is the method's error instead and answers 200.
  for (const char* bad : {"", "{", "[]", R"({"method":1})", R"({"method":"HomeDir","args":"x"})"})
    EXPECT_EQ(post(bad, withToken()).first, 400) << bad;

  // Huge inputs are refused with their reason before any work: a body above
  // 4 MiB unread, a 16 MiB nest of arrays unparsed, query text above 4 KiB
  // before the search.
  EXPECT_EQ(post(std::string(16u << 20, '['), withToken()),
            std::make_pair(413, std::string("the request body is larger than 4 MiB\n")));
  // 1 MiB of brackets is below the 4 MiB body limit, so it gets past the size check and reaches
  // the one for nesting depth.
  EXPECT_EQ(post(std::string(1u << 20, '['), withToken()),
            std::make_pair(400, std::string("the request body nests deeper than 64 levels\n")));
  // The body is about 500 kB, well under the size limit and shallow, so only the limit on the
  // query text can refuse it. That refusal belongs to the method, hence status 200.
  EXPECT_EQ(post(R"({"method":"SearchFiles","args":[")" + dir + R"(",")" + std::string(500'000, 'q') +
                     R"(","",true]})",
                 withToken()),
            std::make_pair(200, std::string(R"({"error":"the query is too long: at most 4096 bytes"})")));
  EXPECT_EQ(post(R"({"method":"HomeDir"})", withToken()).first, 200);
}

// Replies are compressed only when they are text of modest size: a large image
// preview goes out as it is, whatever the client accepts, and takes about as
// long as without compression; a folder listing is gzip-encoded.
TEST_F(Bridge, LargePreviewsGoOutUncompressedAndModestTextIsGzipped) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::mt19937 rng(7);
  // The resize keeps the 8 signature bytes, and the loop fills the rest with values from 0 to 63.
  // Six random bits per byte leave a compressor real work and a real gain. Encoded as base64 the
  // whole file comes to 10,000,000 characters. The fixed seed gives the same image on each run.
  png.resize(7'500'000);
  for (size_t i = 8; i < png.size(); ++i) png[i] = static_cast<char>(rng() & 0x3F);  // compressible bytes
  std::string image = tree.file("roots/big.png", png);
  std::string call = encodeJson(ordered_json{{"method", "GetFilePreview"}, {"args", {image}}}, JsonStyle{.indent = 0});

  // Each measurement opens its own client, so both include the cost of connecting and differ only
  // in the encodings they accept.
  auto preview = [&](const char* accept) {
    auto c = client();
    auto t0 = std::chrono::steady_clock::now();
    auto res = c.Post("/bridge/call", withToken({{"Accept-Encoding", accept}}), call, "application/json");
    auto took = std::chrono::steady_clock::now() - t0;
    return std::make_pair(std::move(res), took);
  };
  auto [plain, plainTook] = preview("identity");
  auto [offered, offeredTook] = preview("gzip, deflate, br");
  ASSERT_TRUE(plain && offered);
  ASSERT_EQ(offered->status, 200);
  EXPECT_FALSE(offered->has_header("Content-Encoding")) << offered->get_header_value("Content-Encoding");
  EXPECT_EQ(offered->body, plain->body);
  json reply = parseJson(offered->body);
  ASSERT_TRUE(reply.is_object() && reply.contains("result")) << offered->body.substr(0, 200);
  EXPECT_EQ(reply["result"]["content"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  // Relative to its own baseline only: brotli at its default level took 50x.
  EXPECT_LT(offeredTook, 3 * plainTook + 500ms);

  std::string dir = tree.dir("roots/many");
  for (int i = 0; i < 100; ++i) tree.file("roots/many/document-" + std::to_string(i) + ".txt", "x");
  std::string list = R"({"method":"ListDirectory","args":[")" + dir + R"("]})";
  auto c = client();
  auto gz = c.Post("/bridge/call", withToken({{"Accept-Encoding", "gzip, br"}}), list, "application/json");
  ASSERT_TRUE(gz);
  EXPECT_EQ(gz->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(parseJson(gz->body)["result"].size(), 100u);  // the client has inflated it
  auto br = c.Post("/bridge/call", withToken({{"Accept-Encoding", "br"}}), list, "application/json");
  ASSERT_TRUE(br);
  EXPECT_FALSE(br->has_header("Content-Encoding"));
  // The inflated gzip reply and the unencoded one must be the same text, so the choice of encoding
  // never alters the content.
  EXPECT_EQ(br->body, gz->body);
}

TEST_F(Bridge, EventsReachEveryOpenStreamUntilItCloses) {
  std::string path = "/bridge/events?token=" + token;
  // Both readers must have seen the greeting before anything is emitted; otherwise an event could
  // be sent before the streams are there to carry it.
  EventReader a(port, path), b(port, path);
  ASSERT_TRUE(a.waitFor(": connected"));
  ASSERT_TRUE(b.waitFor(": connected"));
  EXPECT_EQ(bridge->eventClients(), 2u);

  // ordered_json keeps the order of insertion, which the exact text compared below depends on:
  // "path" has to come before "op".
  ordered_json change = ordered_json::object();
  change["path"] = "/x/y.txt";
  change["op"] = "CREATE";
  app.emit("fsEvent", ordered_json::array({change}));
  app.emit("cache:loaded");
  app.emit("update:status", ordered_json::array({"ready"}));
  // The data line is the whole argument array, so an event emitted without arguments carries []
  // rather than nothing. The blank line in each fragment is what ends an event in this format.
  for (EventReader* r : {&a, &b}) {
    EXPECT_TRUE(r->waitFor("event: fsEvent\ndata: [{\"path\":\"/x/y.txt\",\"op\":\"CREATE\"}]\n\n")) << r->text();
    EXPECT_TRUE(r->waitFor("event: cache:loaded\ndata: []\n\n")) << r->text();
    EXPECT_TRUE(r->waitFor("event: update:status\ndata: [\"ready\"]\n\n")) << r->text();
  }
  // Idle streams get comment lines.
  EXPECT_TRUE(a.waitFor(": keep-alive\n\n", 2s));

  // An event raised by a call made through the bridge.
  std::string file = tree.file("roots/opened.txt", "x");
  EXPECT_EQ(post(R"({"method":"TrackFileOpened","args":[")" + file + R"("]})", withToken()).first, 200);
  EXPECT_TRUE(a.waitFor("event: fileOpened\ndata: [{\"path\":\"" + file + "\"}]\n\n")) << a.text();

  // A client that leaves is dropped; the other keeps receiving.
  a.close();
  // Needs polling because the reader hangs up only when its next chunk arrives, so the count drops
  // some time after close() has returned.
  EXPECT_TRUE(eventually([&] { return bridge->eventClients() == 1u; })) << bridge->eventClients();
  app.emit("launcher:open");
  EXPECT_TRUE(b.waitFor("event: launcher:open\ndata: []\n\n"));

  // Stopping the bridge ends the remaining stream instead of hanging.
  bridge->stop();
  // A status of 200 rather than -1 shows that the stream was ended as a complete response, not cut
  // off.
  EXPECT_EQ(b.finishedStatus(), 200);
  EXPECT_EQ(bridge->eventClients(), 0u);
}

TEST_F(Bridge, FileRouteServesRegularFilesByAbsolutePathWithRanges) {
  std::string text = tree.file("roots/notes.txt", "0123456789");
  // The upper-case extension checks that the content type does not depend on letter case.
  std::string image = tree.file("roots/Pic.PNG", std::string("\x89PNG\r\n\x1a\n", 8));
  std::string empty = tree.file("roots/empty.pdf", "");
  std::string spaced = tree.file("roots/a b&c.txt", "spaced");
  auto c = client();
  auto get = [&](const std::string& path, httplib::Headers h = {}) {
    // Without the encoding, the & in "a b&c.txt" would end the path parameter after "a b".
    return c.Get(("/bridge/file?path=" + httplib::detail::encode_query_param(path) + "&token=" + token).c_str(),
                 h);
  };

  auto whole = get(text);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789");
  EXPECT_EQ(whole->get_header_value("Content-Type"), "text/plain; charset=utf-8");

  // Both ends of a byte range are inclusive, so 2-5 is four bytes.
  auto part = get(text, {{"Range", "bytes=2-5"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "2345");
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 2-5/10");

  // Ranges are fitted to the file; one wholly past its end is refused.
  auto tail = get(text, {{"Range", "bytes=7-100"}});
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, "789");
  EXPECT_EQ(tail->get_header_value("Content-Range"), "bytes 7-9/10");
  auto suffix = get(text, {{"Range", "bytes=-3"}});
  ASSERT_TRUE(suffix);
  EXPECT_EQ(suffix->body, "789");
  // The file has 10 bytes, so its last offset is 9 and a range starting at 10 holds none of it.
  // The refusal still reports the size.
  auto past = get(text, {{"Range", "bytes=10-20"}});
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 416);
  EXPECT_EQ(past->get_header_value("Content-Range"), "bytes */10");

  auto png = get(image);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->status, 200);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(png->body.size(), 8u);

  auto none = get(empty);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 200);
  EXPECT_EQ(none->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(none->body, "");

  auto blanks = get(spaced);
  ASSERT_TRUE(blanks);
  EXPECT_EQ(blanks->body, "spaced");

  // Relative and empty paths are bad requests, while an absolute path that leads to a folder or to
  // nothing is simply not found.
  for (const auto& [path, status] : std::vector<std::pair<std::string, int>>{
           {"roots/notes.txt", 400}, {"", 400}, {roots, 404}, {tree.path("roots/missing.txt"), 404}}) {
    auto res = get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, status) << path;
  }
}

TEST_F(Bridge, PageIsServedWithItsCookieAndTheCookieAdmitsOnlyThePagesFiles) {
  auto c = client();
  auto page = c.Get(("/?token=" + token).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  const EmbeddedFile* index = findEmbedded("index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(page->body, index->data);
  // Browsers share cookies between all ports of a host, so the port in the name keeps two servers
  // on this machine from overwriting each other's token.
  std::string cookieName = "kestrova_token_" + std::to_string(port);
  std::string setCookie = page->get_header_value("Set-Cookie");
  EXPECT_EQ(setCookie, cookieName + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");

  // The unrelated cookie in front makes the server pick its own out of several.
  httplib::Headers cookie = {{"Cookie", "theme=dark; " + cookieName + "=" + token}};
  // Every file the page names loads with the cookie alone.
  std::regex ref(R"re((?:src|href)="/?([^"?#:]+)")re");
  // A named string, because the iterator keeps pointing into it. The pattern allows no colon
  // before the closing quote, which leaves out references with a scheme such as https:, and it
  // drops a leading slash that the loop puts back.
  std::string html(index->data);
  int refs = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), ref); it != std::sregex_iterator(); ++it) {
    std::string path = "/" + (*it)[1].str();
    auto res = c.Get(path.c_str(), cookie);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), std::string(mimeFor(path))) << path;
    ++refs;
  }
  // Guards against a pattern that matches nothing, with which the loop above would pass without
  // checking a file.
  EXPECT_GT(refs, 0);

  // A path without an extension is taken as a route inside the page and gets the index, while a
  // missing file with an extension gets a real 404.
  auto spaRoute = c.Get("/explorer/view", cookie);
  ASSERT_TRUE(spaRoute);
  EXPECT_EQ(spaRoute->status, 200);
  EXPECT_EQ(spaRoute->body, index->data);
  auto missing = c.Get("/no-such-file.css", cookie);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // Refused: the cookie from another site's page, a wrong cookie, the cookie on a bridge route.
  httplib::Headers crossSite = cookie;
  // Another port on this host is a different origin but the same site, so a browser would still
  // attach a SameSite=Strict cookie to its requests. This header is what tells such a request
  // apart.
  crossSite.emplace("Sec-Fetch-Site", "same-site");
  std::string wrong = token;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // The third entry has the right token under the cookie name of port 1, so the name has to match
  // as well as the value. The file in the last entry exists, so its 403 comes from the guard.
  for (const auto& [path, headers] : std::vector<std::pair<std::string, httplib::Headers>>{
           {"/", crossSite},
           {"/", {{"Cookie", cookieName + "=" + wrong}}},
           {"/", {{"Cookie", "kestrova_token_1=" + token}}},
           {"/bridge/events", cookie},
           {"/bridge/file?path=" + tree.file("roots/f.txt"), cookie}}) {
    auto res = c.Get(path.c_str(), headers);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 403) << path;
  }
}

TEST(ServeArgs, PortForms) {
  struct Case {
    std::string arg;
    bool ok;
    int port;
  };
  for (const auto& c : std::vector<Case>{{"--serve", true, 0},
                                         {"--serve=8080", true, 8080},
                                         {"--serve=65535", true, 65535},
                                         {"--serve=0", false, 0},
                                         {"--serve=65536", false, 0},
                                         {"--serve=", false, 0},
                                         {"--serve=80x", false, 0},
                                         {"--serve=-1", false, 0},
                                         {"--server", false, 0}}) {
    // Starts at a value no case expects, so a parser that reports success without storing a port
    // is noticed. After a refusal the port is not looked at.
    int port = -1;
    EXPECT_EQ(parseServeArg(c.arg, &port), c.ok) << c.arg;
    if (c.ok) {
      EXPECT_EQ(port, c.port) << c.arg;
    }
  }
  // Recognising the option is separate from accepting its port: a malformed value still counts as
  // --serve, while a longer word that merely starts the same does not.
  EXPECT_TRUE(isServeArg("--serve=x"));
  EXPECT_FALSE(isServeArg("--server"));
}

TEST(Tokens, AreLongRandomAndHex) {
  auto a = makeToken(), b = makeToken();
  ASSERT_TRUE(a.ok() && b.ok());
  // The match must cover the whole string: 64 hex digits, which is 32 bytes.
  EXPECT_TRUE(std::regex_match(a.value, std::regex("[0-9a-f]{64}"))) << a.value;
  EXPECT_NE(a.value, b.value);
}

// The program itself: `kestrova --serve` prints the address once it answers,
// runs without the window-only start-up steps and ends cleanly on SIGTERM.
TEST(ServeCommand, PrintsTheAddressServesAndStopsOnSignal) {
  TempTree tree;
  std::string home = tree.dir("home"), roots = tree.dir("roots");
  int out[2];
  // Close-on-exec keeps the program from inheriting the pipe's own descriptors. A stray copy of
  // the write end would hold the pipe open and could keep the read below from seeing its end.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  kestrova::testing::ChildIo io;
  io.stdoutFd = out[1];
  // Without a display a hotkey attempt would log its warning: none may appear.
  kestrova::testing::ProgramRun run({"--serve"},
                                    {{"HOME", home},
                                     {"XDG_CONFIG_HOME", tree.dir("config")},
                                     {"KESTROVA_ROOTS", roots},
                                     {"DISPLAY", std::nullopt},
                                     {"WAYLAND_DISPLAY", std::nullopt}},
                                    tree.path("stderr.txt"), io, /*inherit=*/true);
  ::close(out[1]);
  // This side's write end is closed by now, so if the program dies before printing, read returns 0
  // and the loop ends with a partial line instead of blocking. Reading byte by byte stops exactly
  // at the newline.
  std::string line;
  char ch;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  ::close(out[0]);
  // The match refers into line rather than copying it, so line must stay unchanged while m is in
  // use.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")))
      << "line: " << line << "\nstderr: " << run.log();
  int port = std::stoi(m[1].str());
  std::string token = m[2].str();

  httplib::Client c("127.0.0.1", port);
  auto res = c.Post(("/bridge/call?token=" + token).c_str(), R"({"method":"HomeDir","args":[]})",
                    "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"result":")" + home + R"("})");
  auto page = c.Get(("/?token=" + token).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  run.signal(SIGTERM);
  // Exit code 0 means the signal led to an orderly end. The log is read only after this wait, so
  // that the shutdown message is already in it.
  EXPECT_EQ(run.wait(30s), 0);
  std::string log = run.log();
  EXPECT_NE(log.find("[INFO] Application startup complete."), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] Application shutdown complete."), std::string::npos) << log;
  EXPECT_EQ(log.find("Alt+U"), std::string::npos) << log;
  EXPECT_EQ(log.find("launch at login"), std::string::npos) << log;
  EXPECT_FALSE(exists(home + "/.config/autostart"));
}
