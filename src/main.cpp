// Entry point: "search <root> <query> [keyword]" runs one search without a
// window; "--serve[=PORT]" runs browser mode; "--toggle" asks the window
// already running to show or hide its launcher and ends; "--version" prints
// "kestrova <version>" and ends; every other form
// runs the window (hidden after start-up with "--background" as the first
// argument).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/update/release.h"
#include "core/log.h"
#include "indexer/cache_manager.h"
#include "platform/folders.h"
#include "platform/instance.h"
#include "model/limits.h"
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
  if (auto err = checkQueryLength(query)) {
    logf("Error searching files: {}", err.str());
    return 1;
  }
  App app;
  app.IsCLI = true;
  // While the searched drive is scanned for the first time, a terminal shows
  // how far the scan is; the line is rewritten in place.
  const bool terminal = platform::StderrIsTerminal();
  bool progressShown = false;
  if (terminal)
    app.scanProgressObserver = [&progressShown](const std::string& drive, std::int64_t files) {
      std::fprintf(stderr, "\rIndexing %s: %lld files found\x1b[K", drive.c_str(),
                   static_cast<long long>(files));
      std::fflush(stderr);
      progressShown = true;
    };
  auto ctx = Context::background();
  app.Startup(ctx);
  // A search never answers from a half-built index: the first scan of the
  // drive that holds the root is finished first.
  app.cacheManager->waitForPath(*ctx, root);
  if (progressShown) std::fputs("\n", stderr);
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

// For desktops where Alt+U cannot be grabbed: the user binds this command to
// a key in the desktop's settings. Exit status 0 once the window has done it.
int runToggle() {
  auto answer = platform::AskRunningInstance(platform::InstanceSocketPath(platform::DataDir()), "toggle");
  if (answer.err) {
    logf("[ERROR] Could not toggle the launcher: {}", answer.err.str());
    return 1;
  }
  if (answer.value != "shown" && answer.value != "hidden") {
    logf("[ERROR] Could not toggle the launcher: the window answered \"{}\"", answer.value);
    return 1;
  }
  logf("[INFO] Launcher {}.", answer.value);
  return 0;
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
  if (first == "--toggle") return runToggle();
  if (first == "--version") {
    std::printf("kestrova %s\n", kCurrentVersion);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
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
