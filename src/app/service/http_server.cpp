// The local search service over cpp-httplib: routing, the cross-origin
// headers, the body cap, the worker pool and the shutdown with the context.
// The handlers (service.cpp) see only the method and the body.
#include <httplib.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/service/server_base.h"
#include "app/service/service.h"
#include "core/text.h"
#include "core/log.h"
#include "platform/net.h"

namespace kestrova {

namespace {

bool isServicePath(const std::string& path) { return path == "/api/search" || path == "/api/track"; }

// The host part of a Host header ("127.0.0.1:54123", "[::1]:54123").
std::string_view hostOf(std::string_view h) {
  if (!h.empty() && h.front() == '[') {
    auto end = h.find(']');
    return end == std::string_view::npos ? h : h.substr(0, end + 1);
  }
  auto colon = h.find(':');
  return colon == std::string_view::npos ? h : h.substr(0, colon);
}

const char* statusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "404 page not found";
    case 405: return "Method not allowed";
    case 408: return "Request Timeout";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return status >= 500 ? "Internal Server Error" : "Bad Request";
  }
}

void setError(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(std::string(message) + "\n", "text/plain; charset=utf-8");
}

}  // namespace

void LocalSearchService::serve(const ContextPtr& life, const DaemonOptions& opt,
                      std::function<void(int port)> onListening) {
  ContextPtr lifeCtx = life ? life : Context::background();
  WideServer svr;
  // The workers of a burst of connections end 10 s after it: each holds its
  // stack and thread-local storage while it waits.
  svr.new_task_queue = [] {
    return new ElasticPool(kDaemonMaxWorkers, "[DAEMON ERROR]", std::chrono::seconds(10));
  };
  svr.set_keep_alive_max_count(kDaemonKeepAliveMaxRequests);
  svr.set_keep_alive_timeout(kDaemonKeepAliveSeconds);
  // Local clients send their few hundred bytes at once; a peer that stalls
  // longer than this is dropped, which also bounds the shutdown.
  svr.set_read_timeout(2, 0);
  svr.set_write_timeout(2, 0);
  svr.set_payload_max_length(kDaemonMaxBody);
  svr.set_tcp_nodelay(true);
  // The library's default asks for SO_REUSEPORT, with which a second instance
  // would bind the same port and share the traffic instead of failing.
  svr.set_socket_options([](socket_t sock) { platform::AllowAddressReuse(sock); });

  auto setCors = [&opt](httplib::Response& res) {
    res.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Content-Type");
    if (!opt.allowedOrigin.empty()) res.set_header("Access-Control-Allow-Origin", opt.allowedOrigin);
  };
  auto apply = [](const DaemonReply& r, httplib::Response& res) {
    res.status = r.status;
    if (r.isError) {
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_content(r.body, r.contentType);
    } else if (!r.body.empty()) {
      res.set_content(r.body, r.contentType);
    }
  };
  // A browser page reaching this port under another host name (DNS
  // rebinding) or posting from an origin that is not admitted is turned away.
  auto admitted = [&opt](const httplib::Request& req, bool post) -> const char* {
    if (req.has_header("Host") && !isLoopbackHost(hostOf(req.get_header_value("Host"))))
      return "forbidden host";
    if (post && req.has_header("Origin") &&
        (opt.allowedOrigin.empty() || req.get_header_value("Origin") != opt.allowedOrigin))
      return "origin not allowed";
    return nullptr;
  };
  // Each request searches on a context of its own, ended only with the
  // service: requests from other clients and the UI's searches never cancel it.
  auto handle = [this, &lifeCtx](const std::string& path, std::string_view method, std::string_view body) {
    return path == "/api/search" ? handleSearch(method, body, Context::withCancel(lifeCtx))
                                 : handleTrack(method, body);
  };

  const std::string paths = "/api/search|/api/track";
  // OPTIONS (200, no body) and every method but POST (405) on the two paths.
  auto bodiless = [&](const httplib::Request& req, httplib::Response& res) {
    setCors(res);
    if (const char* why = admitted(req, false)) return setError(res, 403, why);
    apply(handle(req.path, req.method, {}), res);
  };
  auto notFound = [](const httplib::Request&, httplib::Response& res) {
    setError(res, 404, "404 page not found");
  };

  svr.Options(paths, bodiless);  // the handlers answer OPTIONS with 200 and no body
  svr.Get(paths, bodiless);      // GET and HEAD
  svr.Put(paths, bodiless);
  svr.Patch(paths, bodiless);
  svr.Delete(paths, bodiless);
  svr.Post(paths, [&](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& read) {
    setCors(res);
    std::string body;
    bool tooLarge = false;
    bool complete = read([&](const char* data, size_t len) {
      if (body.size() + len > kDaemonMaxBody) {
        tooLarge = true;
        return false;
      }
      body.append(data, len);
      return true;
    });
    if (!complete) {
      // What is left of the body is not read: the connection cannot carry
      // another request.
      res.set_header("Connection", "close");
      if (tooLarge || res.status == 413)
        return setError(res, 413, "request body larger than " + std::to_string(kDaemonMaxBody) + " bytes");
      return setError(res, 400, "could not read the request body");
    }
    if (const char* why = admitted(req, true)) return setError(res, 403, why);
    apply(handle(req.path, req.method, body), res);
  });
  const std::string any = ".*";
  svr.Options(any, notFound);
  svr.Get(any, notFound);
  svr.Put(any, notFound);
  svr.Patch(any, notFound);
  svr.Delete(any, notFound);
  svr.Post(any, notFound);
  // Methods the router has no table for (TRACE, CONNECT...).
  svr.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    static const char* known[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
    for (const char* m : known)
      if (req.method == m) return httplib::Server::HandlerResponse::Unhandled;
    res.set_header("Connection", "close");
    if (isServicePath(req.path)) bodiless(req, res);
    else notFound(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // Answers the library makes itself (413 for a declared length over the cap,
  // 400 for a request it cannot parse) get the same text form.
  svr.set_error_handler(httplib::Server::HandlerWithResponse(
      [&](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (isServicePath(req.path)) setCors(res);
    if (res.status == 413)
      setError(res, 413, "request body larger than " + std::to_string(kDaemonMaxBody) + " bytes");
    else
      setError(res, res.status, statusText(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "internal error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    logf("[DAEMON ERROR] request failed: {}", what);
    setError(res, 500, what);
  });

  auto address = [&](int port) { return opt.host + ":" + std::to_string(port); };
  if (opt.port != 0) logf("[DAEMON] Starting background HTTP server on http://{}\n", address(opt.port));
  errno = 0;
  int port = opt.port;
  bool bound = false;
  if (opt.port == 0) {
    port = svr.bind_to_any_port(opt.host);
    bound = port > 0;
  } else {
    bound = svr.bind_to_port(opt.host, opt.port);
  }
  if (!bound) {
    int e = errno;
    logf("[DAEMON ERROR] HTTP server failed: {}\n",
         fmt::format("listen tcp {}: bind: {}", address(opt.port),
                     e ? errnoText(e) : std::string("could not bind")));
    return;
  }
  if (opt.port == 0) logf("[DAEMON] Starting background HTTP server on http://{}\n", address(port));
  svr.widenBacklog();

  // Ends the server with the context: stop accepting, let running requests
  // finish, and report after at most 2 seconds.
  std::mutex mu;
  std::condition_variable cv;
  bool served = false;
  auto ended = Context::withCancel(lifeCtx);  // also cancelled when serving ends by itself
  std::thread watcher([&] {
    ended->wait();
    if (!lifeCtx->done()) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool stopped = false;
    std::unique_lock lock(mu);
    while (!served && std::chrono::steady_clock::now() < deadline) {
      // stop() acts only on a running server; listening may be a moment away.
      if (!stopped && svr.is_running()) {
        svr.stop();
        stopped = true;
      }
      cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return served; });
    }
    if (!served && !stopped) {
      lock.unlock();
      svr.stop();
    }
    logf("[DAEMON] Background HTTP server shut down.");
  });

  if (onListening) onListening(port);
  bool ok = lifeCtx->done() || svr.listen_after_bind();
  {
    std::lock_guard lock(mu);
    served = true;
  }
  cv.notify_all();
  if (!ok && !lifeCtx->done()) logf("[DAEMON ERROR] HTTP server failed: {}\n", "the server stopped accepting connections");
  ended->cancel();
  watcher.join();
}

void LocalSearchService::start(ContextPtr ctx, DaemonOptions options) {
  task_ = std::jthread([this, ctx = std::move(ctx), options = std::move(options)](std::stop_token stop) {
    auto life = Context::withCancel(ctx);
    std::stop_callback onStop(stop, [life] { life->cancel(); });
    serve(life, options);
  });
}

void LocalSearchService::stop() {
  task_.request_stop();
  if (task_.joinable()) task_.join();
}

}  // namespace kestrova
