// Browser mode: the same App without the window, its UI and bridge served
// over HTTP on 127.0.0.1 for people on machines without a display and for the
// end-to-end tests.
//
// Protocol (other local tools speak it too; keep it stable):
//   GET  /                  the embedded UI (index.html); other paths are its
//                           files; a path without a file extension that names
//                           no file answers index.html too
//   POST /bridge/call       body {"method": NAME, "args": [...]} -> 200
//                           {"result": V} or 200 {"error": TEXT}; 400 for a
//                           body that is not such an object
//   GET  /bridge/events     Server-Sent Events, one message per emitted event:
//                           "event: NAME" and "data: [payload...]"; comment
//                           lines keep the stream alive
//   GET  /bridge/file?path=ABS   a local regular file by absolute path, with
//                           its Content-Type and byte ranges (media, PDFs);
//                           the rules are shell/local_file.h's, shared with
//                           the window
// Every request needs the token, as the `token` query parameter or the
// X-Kestrova-Token header; a page loaded with it also gets an HttpOnly,
// SameSite=Strict cookie that admits the UI's own files (never /bridge/...).
// The Host header must be 127.0.0.1:PORT or localhost:PORT and an Origin
// header, when present, http://127.0.0.1:PORT or http://localhost:PORT.
// Anything else answers 403 before any handler runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "core/error.h"
#include "shell/method_table.h"

namespace kestrova {

struct BrowserOptions {
  // How often an idle event stream gets a comment line; a client that went
  // away is noticed at the latest on the second one after it left.
  std::chrono::milliseconds heartbeat{std::chrono::seconds(10)};
  std::chrono::milliseconds readyTimeout = MethodTable::kDefaultReadyTimeout;
};

class BrowserBridge {
 public:
  // At most this many event streams at once, so calls always find a worker.
  static constexpr std::size_t kMaxEventClients = 16;

  BrowserBridge(App& app, std::string token, BrowserOptions options = {});
  ~BrowserBridge();  // stops
  BrowserBridge(const BrowserBridge&) = delete;
  BrowserBridge& operator=(const BrowserBridge&) = delete;

  // The sink to install on the App (before Startup): every event goes to all
  // connected event streams. It stays safe to call after the bridge is gone.
  EventSink eventSink() const;

  // Listens on 127.0.0.1:`port` (0: a free port) and serves on a thread of
  // its own; answers once requests are accepted.
  Error start(int port);
  // Ends every event stream, stops accepting and waits for the server thread.
  void stop();

  int port() const;
  const std::string& token() const;
  // http://127.0.0.1:PORT/?token=TOKEN
  std::string url() const;
  // Event streams connected now.
  std::size_t eventClients() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// 32 random bytes from the kernel as 64 hex digits.
Result<std::string> makeToken();

// Reads "--serve" (port 0, a free one) or "--serve=PORT" (1..65535). Answers
// false for anything else, including a bad port.
bool parseServeArg(std::string_view arg, int* port);
// True when `arg` starts the browser-mode form at all ("--serve" or "--serve=...").
bool isServeArg(std::string_view arg);

// The whole browser mode: Startup without the window-only steps, the bridge
// on 127.0.0.1:`port`, the address line on standard output once ready, then
// serving until SIGINT, SIGTERM or SIGHUP, and Shutdown. Answers the exit status.
// `onServing`, when given, runs once the address is out (the desktop form
// below hangs its own steps there).
int runBrowserMode(App& app, int port, const std::function<void(BrowserBridge&)>& onServing = {});

// The desktop program where there is no web view (Windows): browser mode on a
// free port whose address opens in the default browser (not with
// `background`), and Alt+U shows the launcher: the open pages turn into it,
// and with no page open the address opens again as "#launcher".
int runBrowserDesktop(App& app, bool background);

}  // namespace kestrova
