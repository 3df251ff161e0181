#include "shell/media_server.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "core/log.h"
#include "shell/browser.h"
#include "shell/file_route.h"

namespace kestrova {

struct MediaServer::Impl {
  httplib::Server server;
  std::string token;
  int port = 0;
  std::thread thread;
};

namespace {

// Compares without an early exit, so timing does not tell how much matched.
bool sameToken(const std::string& given, const std::string& token) {
  // An empty token matches nothing; otherwise a request without the parameter, which reads as "",
  // would equal it.
  if (given.size() != token.size() || token.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

}  // namespace

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<MediaServer>> MediaServer::Start() {
  auto token = makeToken();
  if (token.err) return token.err;
  auto impl = std::make_unique<Impl>();
  impl->token = token.value;
  httplib::Server& svr = impl->server;
  svr.set_keep_alive_timeout(5);
  svr.set_read_timeout(5, 0);
  // The handler keeps a reference to this string. It stays valid because Impl lives on the heap
  // and only the pointer to it moves into the MediaServer.
  const std::string& secret = impl->token;
  svr.Get("/media", [&secret](const httplib::Request& req, httplib::Response& res) {
    if (!sameToken(req.get_param_value("token"), secret)) {
      res.status = 403;
      res.set_content("forbidden\n", "text/plain; charset=utf-8");
      return;
    }
    answerLocalFile(req, res);
  });
  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // Bodies already set, such as the 403 text above, are kept; an unknown address gets "404" as
    // its text.
    if (res.body.empty()) res.set_content(std::to_string(res.status) + "\n", "text/plain; charset=utf-8");
  });
  try {
    // Binding happens on the calling thread, so a failure can be returned to the caller and the
    // port is known before the server thread exists.
    impl->port = svr.bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) return Error::make("cannot listen on 127.0.0.1");
    httplib::Server* server = &svr;
    impl->thread = std::thread([server] {
      // An exception leaving a thread's function would end the whole process, so it is logged here
      // instead.
      try {
        server->listen_after_bind();
      } catch (const std::exception& e) {
        logf("[ERROR] Media server stopped: {}", e.what());
      }
    });
  } catch (const std::exception& e) {
    return Error::make(std::string("cannot start the media server: ") + e.what());
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!svr.is_running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::make_unique<MediaServer>(std::move(impl));
}

MediaServer::~MediaServer() {
  // stop makes the listen call return; joining first would wait forever.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string MediaServer::base() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/media?token=" + impl_->token + "&path=";
}

int MediaServer::port() const { return impl_->port; }

}  // namespace kestrova
