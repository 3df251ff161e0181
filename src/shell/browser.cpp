#include "shell/browser.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/service/server_base.h"
#include "core/log.h"
#include "core/text.h"
#include "shell/assets.h"
#include "model/events.h"
#include "platform/hotkey.h"
#include "platform/instance.h"
#include "platform/open.h"
#include "platform/shell_services.h"
#include "platform/stop.h"
#include "shell/compress.h"
#include "shell/file_route.h"
#include "shell/local_file.h"

namespace kestrova {
namespace {

using httplib::DataSink;
using httplib::Request;
using httplib::Response;
using httplib::Server;

constexpr std::size_t kMaxQueuedEvents = 4096;  // a stream this far behind is dropped
// Each open connection (an event stream, an idle keep-alive one, a silent
// one that never sent its request) holds a worker; workers start on demand up
// to this many, so a few hundred held connections do not keep a call waiting.
constexpr std::size_t kWorkers = 512;
constexpr const char* kTokenHeader = "X-Kestrova-Token";

// Compares without an early exit, so timing does not tell how much matched.
bool sameSecret(std::string_view given, std::string_view token) {
  if (given.size() != token.size() || token.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

// The value of cookie `name` in a Cookie header, or "".
std::string cookieValue(const std::string& header, std::string_view name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string_view part(header.data() + pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}

bool isBridgePath(const std::string& path) { return path.rfind("/bridge/", 0) == 0 || path == "/bridge"; }

// The client's Accept-Encoding is moved off the request before routing, so
// that the library never compresses a reply itself (it would compress any
// text, however large, at its slowest setting); the bridge applies
// compress.h's rule instead. The request object is the server's own mutable
// one, handed to handlers as const.
constexpr const char* kAcceptStash = "X-Kestrova-Accept-Encoding";

void stashAcceptEncoding(const Request& req) {
  auto& headers = const_cast<Request&>(req).headers;
  headers.erase(kAcceptStash);
  std::string value = req.get_header_value("Accept-Encoding");
  headers.erase("Accept-Encoding");
  if (!value.empty()) headers.emplace(kAcceptStash, value);
}

std::string acceptEncodingOf(const Request& req) { return req.get_header_value(kAcceptStash); }

// Every body the bridge builds leaves through here.
void sendBody(const Request& req, Response& res, std::string_view body, const std::string& type,
              bool fileBytes = false) {
  if (!fileBytes && worthCompressing(type, body.size())) {
    res.set_header("Vary", "Accept-Encoding");
    if (auto z = compressedReply(acceptEncodingOf(req), type, body, false)) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(*z, type);
      return;
    }
  }
  res.set_content(body.data(), body.size(), type);
}

// The embedded UI files never change while the program runs: each is
// compressed once, when first asked for.
std::string_view compressedAsset(const EmbeddedFile& f) {
  static std::mutex mu;
  static auto* cache = new std::map<std::string_view, std::string>();
  {
    std::lock_guard lock(mu);
    if (auto it = cache->find(f.path); it != cache->end()) return it->second;
  }
  auto z = gzipFast(f.data);
  std::lock_guard lock(mu);
  // A failure is kept as "": that file goes out as it is.
  return cache->emplace(f.path, z.ok() ? std::move(z.value) : std::string()).first->second;
}

// One connected event stream: messages wait here until its worker writes them.
struct EventClient {
  std::deque<std::string> queue;
  bool dropped = false;
};

// Fans events out to every stream. Shared with the App's sink, so a late
// event from a background task after the bridge is gone finds a closed hub.
struct EventHub {
  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<EventClient>> clients;
  bool closed = false;

  std::shared_ptr<EventClient> add() {
    std::lock_guard lock(mu);
    if (closed || clients.size() >= BrowserBridge::kMaxEventClients) return nullptr;
    clients.push_back(std::make_shared<EventClient>());
    return clients.back();
  }
  void remove(const std::shared_ptr<EventClient>& c) {
    std::lock_guard lock(mu);
    std::erase(clients, c);
  }
  void publish(const std::string& name, const ordered_json& payload) {
    std::string safeName = name;
    for (char& ch : safeName)
      if (ch == '\n' || ch == '\r') ch = ' ';
    ordered_json data = payload.is_array() ? payload : ordered_json::array({payload});
    std::string msg = "event: " + safeName + "\ndata: " + encodeJson(data, JsonStyle{.indent = 0}) + "\n\n";
    {
      std::lock_guard lock(mu);
      if (closed) return;
      for (auto& c : clients) {
        if (c->queue.size() >= kMaxQueuedEvents) c->dropped = true;
        else c->queue.push_back(msg);
      }
    }
    cv.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    cv.notify_all();
  }
  // The next text for `c`: queued messages, a comment line after `heartbeat`
  // of quiet, or nullopt once the stream should end.
  std::optional<std::string> next(const std::shared_ptr<EventClient>& c, std::chrono::milliseconds heartbeat) {
    std::unique_lock lock(mu);
    bool woke = cv.wait_for(lock, heartbeat, [&] { return closed || c->dropped || !c->queue.empty(); });
    if (closed || c->dropped) return std::nullopt;
    if (!woke) return std::string(": keep-alive\n\n");
    std::string out;
    while (!c->queue.empty()) {
      out += c->queue.front();
      c->queue.pop_front();
    }
    return out;
  }
  std::size_t size() const {
    std::lock_guard lock(mu);
    return clients.size();
  }
};

}  // namespace

struct BrowserBridge::Impl {
  Impl(App& app, std::string tok, BrowserOptions opts)
      : table(app, opts.readyTimeout), token(std::move(tok)), options(opts), hub(std::make_shared<EventHub>()) {}

  MethodTable table;
  std::string token;
  BrowserOptions options;
  std::shared_ptr<EventHub> hub;
  WideServer server;
  std::thread thread;
  std::atomic<int> port{0};
  std::atomic<bool> stopping{false};
  std::mutex lifeMu;  // start and stop

  std::string cookieName() const { return "kestrova_token_" + std::to_string(port.load()); }

  bool hostAllowed(const Request& req) const {
    std::string host = req.get_header_value("Host");
    std::string p = std::to_string(port.load());
    return equalFoldAscii(host, "127.0.0.1:" + p) || equalFoldAscii(host, "localhost:" + p);
  }
  bool originAllowed(const Request& req) const {
    if (!req.has_header("Origin")) return true;
    std::string origin = req.get_header_value("Origin");
    std::string p = std::to_string(port.load());
    return equalFoldAscii(origin, "http://127.0.0.1:" + p) || equalFoldAscii(origin, "http://localhost:" + p);
  }

  // Decides whether a request may reach any handler. A page request that
  // brought the token explicitly gets the cookie for its own files.
  bool admit(const Request& req, Response& res) const {
    if (stopping.load()) return false;
    if (!hostAllowed(req) || !originAllowed(req)) return false;
    bool explicitToken = (req.has_param("token") && sameSecret(req.get_param_value("token"), token)) ||
                         (req.has_header(kTokenHeader) && sameSecret(req.get_header_value(kTokenHeader), token));
    if (explicitToken) {
      if (!isBridgePath(req.path) && req.method == "GET")
        res.set_header("Set-Cookie", cookieName() + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      return true;
    }
    // The cookie is an ambient credential: it admits only the UI's files, and
    // only for requests the browser itself says come from this page or from
    // the address bar.
    if (isBridgePath(req.path) || req.method != "GET") return false;
    std::string site = req.get_header_value("Sec-Fetch-Site");
    if (!site.empty() && site != "same-origin" && site != "none") return false;
    return sameSecret(cookieValue(req.get_header_value("Cookie"), cookieName()), token);
  }

  void serveCall(const Request& req, Response& res) {
    bool bad = false, fileBytes = false;
    std::string body = handleCallBody(table, req.body, &bad, &fileBytes);
    if (bad) {
      res.status = 400;
      sendBody(req, res, body + "\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    sendBody(req, res, body, "application/json", fileBytes);
  }

  void serveEvents(const Request& req, Response& res) {
    auto client = hub->add();
    if (!client) {
      res.status = 503;
      sendBody(req, res, "too many event streams\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    auto h = hub;
    auto heartbeat = options.heartbeat;
    res.set_chunked_content_provider(
        "text/event-stream",
        [h, client, heartbeat, first = true](std::size_t, DataSink& sink) mutable {
          std::string out;
          if (first) {
            // Sent at once so the client sees the stream open and knows its
            // subscription is in place.
            out = "retry: 2000\n: connected\n\n";
            first = false;
          } else {
            auto next = h->next(client, heartbeat);
            if (!next) {
              sink.done();
              return true;
            }
            out = std::move(*next);
          }
          return sink.write(out.data(), out.size());
        },
        [h, client](bool) { h->remove(client); });
  }


  static void serveAsset(const Request& req, Response& res) {
    const EmbeddedFile* f = findEmbedded(req.path);
    if (!f) {
      // Paths of the single-page UI itself (no file extension) get the page.
      std::string_view last(req.path);
      last = last.substr(last.find_last_of('/') + 1);
      if (last.find('.') == std::string_view::npos) f = findEmbedded("index.html");
    }
    if (!f) {
      res.status = 404;
      sendBody(req, res, "not found\n", "text/plain; charset=utf-8");
      return;
    }
    bool page = f->path == "index.html";
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", page ? "no-store" : "no-cache");
    std::string type(mimeFor(f->path));
    if (worthCompressing(type, f->data.size())) {
      res.set_header("Vary", "Accept-Encoding");
      if (acceptsGzip(acceptEncodingOf(req))) {
        std::string_view z = compressedAsset(*f);
        if (!z.empty()) {
          res.set_header("Content-Encoding", "gzip");
          res.set_content(z.data(), z.size(), type);
          return;
        }
      }
    }
    res.set_content(f->data.data(), f->data.size(), type);
  }

  void install() {
    server.new_task_queue = [] { return new ElasticPool(kWorkers, "[ERROR] Browser bridge"); };
    // Headers and body leave in separate writes; without this every answer
    // waits out the peer's delayed acknowledgement (about 40 ms a call).
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(50);
    server.set_keep_alive_timeout(2);
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
    // A larger body is refused before it is read, with the reason the
    // method table gives for one that got that far.
    server.set_payload_max_length(kMaxCallBody);
    server.set_error_handler(Server::HandlerWithResponse([](const Request& req, Response& res) {
      if (res.status != 413 || !res.body.empty()) return Server::HandlerResponse::Unhandled;
      res.set_header("Connection", "close");
      sendBody(req, res, "the request body is larger than " + std::to_string(kMaxCallBody >> 20) + " MiB\n",
               "text/plain; charset=utf-8");
      return Server::HandlerResponse::Handled;
    }));
    server.set_pre_routing_handler([this](const Request& req, Response& res) {
      stashAcceptEncoding(req);
      if (admit(req, res)) return Server::HandlerResponse::Unhandled;
      res.headers.clear();
      res.status = 403;
      res.set_header("Connection", "close");
      sendBody(req, res, "forbidden\n", "text/plain; charset=utf-8");
      return Server::HandlerResponse::Handled;
    });
    // A handler that throws must not take the worker down with it.
    auto guard = [](auto fn) {
      return [fn](const Request& req, Response& res) {
        try {
          fn(req, res);
        } catch (const std::exception& e) {
          res.status = 500;
          sendBody(req, res, std::string("internal error: ") + e.what() + "\n", "text/plain; charset=utf-8");
        }
      };
    };
    server.Post("/bridge/call", guard([this](const Request& req, Response& res) { serveCall(req, res); }));
    server.Get("/bridge/events", guard([this](const Request& req, Response& res) { serveEvents(req, res); }));
    server.Get(kLocalFileRoute, guard([](const Request& req, Response& res) { answerLocalFile(req, res); }));
    server.Get("/.*", guard([](const Request& req, Response& res) { serveAsset(req, res); }));
  }
};

BrowserBridge::BrowserBridge(App& app, std::string token, BrowserOptions options)
    : impl_(std::make_unique<Impl>(app, std::move(token), options)) {
  impl_->install();
}

BrowserBridge::~BrowserBridge() { stop(); }

EventSink BrowserBridge::eventSink() const {
  std::shared_ptr<EventHub> hub = impl_->hub;
  return [hub](const std::string& name, const ordered_json& payload) { hub->publish(name, payload); };
}

Error BrowserBridge::start(int port) {
  std::lock_guard lock(impl_->lifeMu);
  if (impl_->thread.joinable()) return Error::make("the browser bridge is already running");
  if (impl_->token.size() < 32) return Error::make("the browser bridge needs a token of at least 128 bits");
  try {
    if (port == 0) {
      int p = impl_->server.bind_to_any_port("127.0.0.1");
      if (p <= 0) return Error::make("cannot listen on 127.0.0.1");
      impl_->port = p;
      impl_->server.widenBacklog();
    } else {
      if (!impl_->server.bind_to_port("127.0.0.1", port))
        return Error::make("cannot listen on 127.0.0.1:" + std::to_string(port));
      impl_->port = port;
      impl_->server.widenBacklog();
    }
    Server* server = &impl_->server;
    impl_->thread = std::thread([server] {
      try {
        server->listen_after_bind();
      } catch (const std::exception& e) {
        logf("[ERROR] Browser bridge stopped: {}", e.what());
      }
    });
  } catch (const std::exception& e) {
    return Error::make(std::string("cannot start the browser bridge: ") + e.what());
  }
  // listen_after_bind marks the server running before its accept loop; a
  // stop() before that point would be lost.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!impl_->server.is_running()) {
    if (std::chrono::steady_clock::now() > until) return Error::make("the browser bridge did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

void BrowserBridge::stop() {
  std::lock_guard lock(impl_->lifeMu);
  impl_->stopping = true;
  impl_->hub->close();
  if (impl_->thread.joinable()) {
    // Let each stream write its last chunk before the server goes away, so
    // clients see a clean end rather than a cut connection.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (impl_->hub->size() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    impl_->server.stop();
    impl_->thread.join();
  }
}

int BrowserBridge::port() const { return impl_->port.load(); }
const std::string& BrowserBridge::token() const { return impl_->token; }
std::string BrowserBridge::url() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + impl_->token;
}
std::size_t BrowserBridge::eventClients() const { return impl_->hub->size(); }

Result<std::string> makeToken() {
  unsigned char bytes[32];
  if (auto err = platform::RandomBytes(bytes, sizeof bytes)) return err;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool isServeArg(std::string_view arg) { return arg == "--serve" || arg.rfind("--serve=", 0) == 0; }

bool parseServeArg(std::string_view arg, int* port) {
  if (arg == "--serve") {
    *port = 0;
    return true;
  }
  if (arg.rfind("--serve=", 0) != 0) return false;
  std::string_view digits = arg.substr(8);
  int p = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), p);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || p < 1 || p > 65535)
    return false;
  *port = p;
  return true;
}

int runBrowserMode(App& app, int port, const std::function<void(BrowserBridge&)>& onServing) {
  if (auto err = platform::InstallStopSignals()) {
    logf("Error: {}", err.str());
    return 1;
  }
  // The threads started from here on (server, start-up tasks) leave the stop
  // signals to the main thread, which takes them back once they exist.
  platform::StopSignalsDeferred deferred;

  auto token = makeToken();
  if (token.err) {
    logf("Error: {}", token.err.str());
    return 1;
  }
  BrowserBridge bridge(app, token.value);
  app.windowless = true;
  app.setEventSink(bridge.eventSink());
  if (auto err = bridge.start(port)) {
    logf("Error: {}", err.str());
    return 1;
  }
  auto ctx = Context::background();
  app.Startup(ctx);
  deferred.release();
  logf("[INFO] Browser mode: serving the UI on http://127.0.0.1:{}/", bridge.port());
  std::printf("%s\n", bridge.url().c_str());
  std::fflush(stdout);
  if (onServing) onServing(bridge);

  int sig = platform::WaitForStopSignal();
  logf("[INFO] Browser mode: stopping on signal {}", sig);
  bridge.stop();
  ctx->cancel();
  app.Shutdown();
  return 0;
}

int runBrowserDesktop(App& app, bool background) {
  // Later starts with "--toggle" reach this program here, as they reach the
  // window elsewhere; it lives until browser mode has ended.
  std::unique_ptr<platform::InstanceChannel> channel;
  return runBrowserMode(app, 0, [&app, background, &channel](BrowserBridge& bridge) {
    const std::string url = bridge.url();
    if (!background)
      if (auto err = platform::OpenAddress(url)) logf("[WARN] Could not open {} in the browser: {}", url, err.str());
    // As the window does: start hidden at the next login.
    if (auto err = platform::EnableLaunchAtLogin()) logf("[WARN] Could not enable launch at login: {}", err.str());
    // The hotkey thread outlives the bridge: the end of the App's context
    // (before the bridge goes) cuts its way in.
    struct Target {
      std::mutex mu;
      App* app = nullptr;
      BrowserBridge* bridge = nullptr;
    };
    auto target = std::make_shared<Target>();
    target->app = &app;
    target->bridge = &bridge;
    if (app.ctx)
      app.ctx->addHook([target] {
        std::lock_guard lock(target->mu);
        target->app = nullptr;
        target->bridge = nullptr;
      });
    // The launcher in the page that is open, or the address again in
    // launcher form when none is. The page cannot be hidden from here, so a
    // toggle always shows.
    auto showLauncher = [target, url]() -> bool {
      std::lock_guard lock(target->mu);
      if (!target->app) return false;
      if (target->bridge->eventClients() > 0) {
        target->app->emit(events::kLauncherOpen);
        return true;
      }
      if (auto e = platform::OpenAddress(url + "#launcher")) {
        logf("[WARN] Could not open the launcher: {}", e.str());
        return false;
      }
      return true;
    };
    auto err = platform::RegisterLauncherHotkey([showLauncher] { (void)showLauncher(); });
    if (err) logf("[WARN] {}", err.str());
    auto listening = platform::InstanceChannel::Listen(
        platform::InstanceSocketPath(app.getDataDir()), [showLauncher](const std::string& request) -> std::string {
          if (request != "toggle") return "unknown request";
          return showLauncher() ? "shown" : "the launcher could not be shown";
        });
    if (listening.err) logf("[WARN] \"kestrova --toggle\" will not reach this program: {}", listening.err.str());
    else channel = std::move(listening.value);
  });
}

}  // namespace kestrova
