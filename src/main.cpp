// Entry point: "search <root> <query> [keyword]" runs one search without a
// window; every other form runs the window (hidden after start-up with
// "--background" as the first argument).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "core/log.h"
#include "shell/browser.h"
#ifndef _WIN32
#include "shell/gtk/window.h"
#endif

using namespace kestrova;

namespace {

int runSearch(int argc, char** argv) {
  if (argc < 4) {
    logf("Usage: {} search <root> <query> [keyword]", argv[0]);
    return 1;
  }
  std::string root = argv[2], query = argv[3], keyword = argc > 4 ? argv[4] : "";
  App app;
  app.IsCLI = true;
  auto ctx = Context::background();
  app.Startup(ctx);
  auto res = app.SearchFiles(root, query, keyword, false);
  int status = 0;
  if (res.err) {
    logf("Error searching files: {}", res.err.str());
    status = 1;
  } else {
    logf("Found {} files.", res.value.size());
  }
  // The background tasks Startup began end with the process: nothing waits
  // for a scan or the service to wind down. SQLite rolls back an unfinished
  // batch at the next open.
  ctx->cancel();
  std::fflush(stderr);
  std::_Exit(status);
}

int runWindow(bool background) {
  App app;
#ifdef _WIN32
  // No web view here: the window is the default browser.
  return runBrowserDesktop(app, background);
#else
  if (auto err = gtkshell::runWindowShell(app, background)) {
    logf("Error: {}", err.str());
    return 1;
  }
  return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::string first = argc > 1 ? argv[1] : "";
  if (argc > 1 && first == "search") return runSearch(argc, argv);
  if (isServeArg(first)) {  // browser mode: "--serve" or "--serve=PORT"
    int port = 0;
    if (!parseServeArg(first, &port)) {
      logf("Usage: {} --serve[=PORT] (PORT from 1 to 65535)", argv[0]);
      return 1;
    }
    App app;
    return runBrowserMode(app, port);
  }
  return runWindow(first == "--background");
}
